// The common command section: builds the conductor track.
#pragma once
#include <cstdint>

#include "smf/smf.h"

namespace melkon {

struct Conversion;

// Converts the common section at offset 8 into conv.chunks[0]; sets
// conv.common_end, conv.timebase, conv.initial_delay and the waveforms.
void makecommon(Conversion& conv);

// Appends a Set Tempo event for tempo (beats per minute); returns the bytes written.
int write_tempo_event(Bytes& dest, int32_t delta, int32_t tempo, bool round_tempo);

}  // namespace melkon
