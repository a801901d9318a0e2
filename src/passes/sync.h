// Aligns tracks that wait for another track's signal.
#pragma once

namespace melkon {

struct Conversion;

// Replays the waits and signals of all tracks in time order. Every wait that
// a signal releases has the delta time of the event after it lengthened by
// the time the track stood still, and its `release` set to the clock at which
// the track resumed. A wait that nothing releases gets back the time that was
// pending before it (the track plays on as if it did not wait), `release`
// never_released and a warning. The edited chunks are rebuilt in one pass each; their length
// fields and the `position` of their waits follow.
void resolve_sync(Conversion& conv);

}  // namespace melkon
