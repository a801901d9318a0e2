// Turns one ZMD track's command stream into one MIDI track.
#pragma once
#include <cstdint>

#include "smf/smf.h"
#include "run/piece_info.h"
#include "run/track_state.h"

namespace melkon {

struct Conversion;

// A converted track: its finished chunk and the clocks of its [do] and of
// its first arrival at [loop] (0 if none).
struct ConvertedTrack {
    TrackBuffer chunk;
    int32_t do_clock = 0;
    int32_t loop_clock = 0;
    TrackInfo info;  // how it was played and what it used (not its warnings)
};

// Converts the track that starts at args.start.
ConvertedTrack convert_track(Conversion& conv, const TrackArgs& args);

// Key-offs for everything the track still sounds (0xBF and the end of a
// track inside a tie).
void release_notes(Track& tr);

}  // namespace melkon
