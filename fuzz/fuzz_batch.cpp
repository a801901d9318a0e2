// Fuzz target: several structured payloads converted as one batch of the
// command line, side by side on threads, each file in a conversion of its
// own. Built with ThreadSanitizer as well (see fuzz/README.md).
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const melkon::fuzz::FuzzInput in = melkon::fuzz::parse_input(data, size);
    melkon::fuzz::run_batch_and_check(in, melkon::fuzz::parse_batch(in.payload));
    return 0;
}
