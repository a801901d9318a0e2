// The -j re-run: every track's [do]...[loop] played until the longest track ends.
#pragma once
#include <cstdint>

namespace melkon {

struct Conversion;

// The unroll count and fade-out delay that make a section from do_clock to
// loop_clock last until longest, given the first pass's count l0 and delay d0.
struct UnrollPlan {
    int32_t loop_count;
    int32_t fade_delay;  // what is left over: the fade-out starts that much later
};
UnrollPlan plan_unroll(int32_t do_clock, int32_t loop_clock, int32_t longest, int32_t l0, int32_t d0);

// After the first pass and its synchronisation: when some track has a
// [do]...[loop] section, converts every track again with its own unroll count
// and fade-out delay, replacing the first pass's chunks and records, and
// synchronises again.
void auto_unroll_rerun(Conversion& conv);

}  // namespace melkon
