// The -j re-run: every track's [do]...[loop] played until the longest track ends.
#pragma once

namespace melkon {

struct Conversion;

void auto_unroll_rerun(Conversion& conv);

}  // namespace melkon
