// The common command section: builds the conductor track.
#pragma once
#include <cstdint>
#include <string_view>

#include "smf/smf.h"

namespace melkon {

struct Conversion;

// Converts the common section at offset 8 into conv.chunks[0]; sets
// conv.common_end, conv.timebase, conv.initial_delay and the waveforms.
// A command whose operands would run past the image ends the section there,
// as if the image's end were its 0xFF.
void makecommon(Conversion& conv);

// The common-section command whose code byte is at pos (inside the data):
// its name, its fixed operand bytes, and the offset just past all its
// operands, or -1 when they run past the data. For a listing of the section.
struct CommonCommandAt {
    std::string_view name;
    int32_t fixed;
    int64_t end;
};
CommonCommandAt common_command_at(const Conversion& conv, int64_t pos);

// Microseconds per quarter note for a tempo in beats per minute (tempo > 0),
// truncated, or rounded to the nearest when round_tempo is set.
uint32_t tempo_microseconds(int32_t tempo, bool round_tempo);

// Appends a Set Tempo event (delta, FF 51 03, the low three bytes of the
// microseconds per quarter note); returns the bytes written.
int write_tempo_event(ChunkBytes& dest, int32_t delta, int32_t tempo, bool round_tempo);

}  // namespace melkon
