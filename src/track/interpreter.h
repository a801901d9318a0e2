// Turns one ZMD track's command stream into one MIDI track.
#pragma once
#include <cstdint>

#include "smf/smf.h"
#include "run/track_state.h"

namespace melkon {

struct Conversion;

// Converts the track that starts at args.start; returns the finished chunk.
// read_pos receives the offset where interpretation stopped; do_clock and
// loop_clock the clocks of [do] and the first arrival at [loop] (0 if none).
TrackBuffer convert_track(Conversion& conv, const TrackArgs& args, int64_t& read_pos, int32_t& do_clock,
                          int32_t& loop_clock);

// Key-offs for everything the track still sounds (0xBF and the end of a
// track inside a tie).
void release_notes(Track& tr);

}  // namespace melkon
