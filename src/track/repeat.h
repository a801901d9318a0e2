// Repeat levels and score-jump markers of the track being converted.
#pragma once
#include <cstdint>
#include <vector>

namespace melkon {

struct RepeatState {
    std::vector<int32_t> repeat_count;  // per open level: passes completed
    std::vector<int32_t> repeat_total;  // per open level: passes asked for
    int32_t repeat_depth = 0;           // open levels
    int64_t do_pos = 0;                 // just after [do]; 0 = none yet
    int32_t loop_pass = 0;              // arrivals at [loop]; -1024 once a fade-out started
    bool dc_done = false;
    bool ds_done = false;
    int64_t segno_pos = -1;
    int64_t coda_pos = -1;
};

}  // namespace melkon
