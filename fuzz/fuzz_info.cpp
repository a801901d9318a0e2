// Fuzz target: the structured payload through the summary (--info), the
// JSON summary (--json) and the listing of the commands (--list), which
// read every track as a conversion does and print what they found.
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const melkon::fuzz::FuzzInput in = melkon::fuzz::parse_input(data, size);
    melkon::fuzz::run_info_and_check(in, melkon::fuzz::build_zmd(melkon::fuzz::parse_structured(in.payload)));
    return 0;
}
