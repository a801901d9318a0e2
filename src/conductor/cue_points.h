// Cuts the spans marked by cue points out of the finished chunks.
#pragma once

namespace melkon {

struct Conversion;

void process_cue_points(Conversion& conv);

}  // namespace melkon
