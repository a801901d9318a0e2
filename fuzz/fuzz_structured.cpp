// Fuzz target: the payload is laid out into a ZMD file with a valid header,
// common section and track table, so that the fuzzer spends its time in the
// track interpreter, the note engine and the passes across tracks.
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const melkon::fuzz::FuzzInput in = melkon::fuzz::parse_input(data, size);
    melkon::fuzz::run_and_check(in, melkon::fuzz::build_zmd(melkon::fuzz::parse_structured(in.payload)));
    return 0;
}
