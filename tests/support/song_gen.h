// Generated songs of a realistic size for the batch tests, the benchmark
// and the threaded run under the sanitizer: 8 to 16 tracks of a few minutes
// each, with the pitch LFO, the controller LFO, a pressure envelope and
// automatic bends running.
#pragma once
#include <cstdint>

#include "support/zmd_builder.h"

namespace melkon::test {

// The song of one seed (the same seed, the same bytes). bars sets its
// length: 64 bars of 672 ticks, at the default tempo, play for about three
// and a half minutes.
Bytes generated_song(uint32_t seed, int bars = 64);

}  // namespace melkon::test
