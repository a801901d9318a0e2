// Merges the tempo records of all tracks into the conductor track.
#pragma once
#include <cstdint>

namespace melkon {

struct Console;
struct Conversion;

// Bytes of the conductor-track event whose status byte is at p, after its
// delta time; negative for End of Track. Channel events and stray system
// bytes, which the conductor track never holds, are reported on the
// diagnostics stream. An event whose size cannot be read before end gives a
// size that reaches past end.
int64_t event_size(const uint8_t* p, const uint8_t* end, const Console& con);

// Turns every tempo record into a Set Tempo event and inserts it into track 0
// at the record's time, moved by the delay its track spent at waits before
// it. The records are left sorted by that time. A record whose tempo or timer
// setting has no microseconds value writes nothing (the tempo in force stays).
void merge_tempo_map(Conversion& conv);

}  // namespace melkon
