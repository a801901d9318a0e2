// Fuzz target: the payload is the ZMD file itself.
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const melkon::fuzz::FuzzInput in = melkon::fuzz::parse_input(data, size);
    melkon::fuzz::run_and_check(in, in.payload);
    return 0;
}
