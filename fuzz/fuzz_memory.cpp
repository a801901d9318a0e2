// Fuzz target: the in-memory entry point that the browser page calls. The
// music data, its signature file and its dump file are handed over by name
// (or the music through standard input), nothing is read from or written to
// the disk, and the answer is checked: a valid MIDI file on success, none on
// failure.
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    melkon::fuzz::run_memory_and_check(melkon::fuzz::parse_input(data, size));
    return 0;
}
