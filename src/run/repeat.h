// Repeat levels and score-jump markers of the track being converted.
#pragma once
#include <cstdint>
#include <vector>

namespace melkon {

// Open repeat levels beyond this many are not music but runaway data (a
// repeat start that is met again and again without its end); the track is
// cut there rather than letting the stack grow without bound.
inline constexpr int32_t max_repeat_depth = 65536;

struct RepeatState {
    std::vector<int32_t> repeat_count;  // per open level: passes completed
    std::vector<int32_t> repeat_total;  // per open level: passes asked for
    int32_t repeat_depth = 0;           // open levels; the innermost is repeat_depth - 1
    int64_t do_pos = 0;                 // just after [do]; 0 = none yet
    int32_t do_order = 0;               // commands since the clock last advanced, at the last [do]
    uint8_t do_channel = 0;             // the track's channel at the last [do]
    int32_t loop_pass = 0;              // arrivals at [loop]; -1024 once a fade-out started
    bool dc_done = false;               // [d.c.] has jumped (it jumps once per track)
    bool ds_done = false;               // [d.s.] has jumped
    int64_t segno_pos = -1;             // just after [$]; -1 = none
    int64_t coda_pos = -1;              // where [tocoda] goes; -1 = none
    int32_t loop_backs = 0;             // jumps backward so far
};

// A [do]...[loop] section as the track met it: the last [do] before the
// first arrival at [loop], and that arrival.
struct LoopSection {
    int32_t track;       // 0-based track index
    int32_t do_clock;    // tick of [do] in the track, before synchronisation
    int32_t do_order;    // commands since the clock last advanced, at [do]
    int32_t loop_clock;  // tick of the first arrival at [loop]
    int32_t loop_order;
    uint8_t channel;     // the track's channel at [do]
};

}  // namespace melkon
