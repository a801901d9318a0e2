// Cuts the spans marked by cue points out of the finished chunks.
#pragma once
#include <cstdint>

#include "smf/smf.h"

namespace melkon {

struct Conversion;
struct Console;
class Image;

// Removes the span between the first two "[@]" markers of the piece from
// every chunk, and the span from the first "[!]" marker to the next marker
// of its track (or the next unused "[@]") from that marker's own chunk.
// Times are taken after synchronisation; the records used become CueKind::used.
void process_cue_points(Conversion& conv);

// Collapses the ticks t1..t2 of one chunk into the instant t1: notes inside
// are dropped, of the control changes, program changes and pitch bends only
// the last of each kind stays, every other event stays, all at t1; what lies
// after t2 comes t2 - t1 earlier. own: the chunk holds the marker that opened
// the span (it keeps every event at t1 and drops notes at t2); in the other
// chunks a Cue Point "[@]" marks t1 when an event lies exactly there, else
// the first event after t1 is kept whatever it is. The chunk is edited in
// place (the span is read twice: once to find the last event of each kind
// and list the events that may stay, once to write); its length field is
// rewritten unless nothing was touched.
void cut_span(TrackBuffer& chunk, int32_t t1, int32_t t2, bool own, const Console& con);
// The same cut of the chunk `old` mapped from a file, built in `chunk`
// (empty when called, and which may go out to a file as it grows); the
// pages of `old` are given back as the cut passes them.
void cut_span_from(const Image& old, TrackBuffer& chunk, int32_t t1, int32_t t2, bool own, const Console& con);

}  // namespace melkon
