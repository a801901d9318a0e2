// -k: the endless [do]...[loop] section played once and marked with the loop
// points that game engines and looping players read.
#pragma once
#include <cstdint>

#include "smf/smf.h"

namespace melkon {

struct Conversion;

// Before the tracks are converted: with -k the section is played once
// without a fade-out, whatever -l, -f and -j asked for (a warning says so).
void apply_loop_switch(Conversion& conv);

// After synchronisation and the tempo merge: when every track that has a
// section reaches [do] at one time and [loop] at one time, a control change
// 111 (value 0) goes into each such track at its [do], and Markers
// "loopStart" and "loopEnd" into the conductor track; the controller and
// "loopStart" come first among the events at their tick, "loopEnd" last
// (before End of Track). Otherwise a warning lists the tracks and their
// times, and nothing is added.
void write_loop_points(Conversion& conv);

// Puts a control change 111 on channel in front of every event at the tick
// of the section's sequencer-specific start marker (FF 7F 02 58 00): the
// last one before the first end marker (58 01). Returns false, leaving the
// chunk as it was, when the chunk holds no such marker or cannot be walked.
bool insert_loop_controller(TrackBuffer& chunk, uint8_t channel);

}  // namespace melkon
