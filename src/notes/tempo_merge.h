// Merges the tempo records of all tracks into the conductor track.
#pragma once

namespace melkon {

struct Conversion;

void merge_tempo_map(Conversion& conv);

}  // namespace melkon
