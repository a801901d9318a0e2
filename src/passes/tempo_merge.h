// Merges the tempo records of all tracks into the conductor track.
#pragma once
#include <cstdint>
#include <vector>

#include "smf/smf.h"
#include "run/records.h"

namespace melkon {

struct Console;
struct Conversion;

// Turns every tempo record into a Set Tempo event and inserts it into track 0
// at the record's time, moved by the delay its track spent at waits before
// it. The records are left sorted by that time. A record whose tempo or timer
// setting has no microseconds value writes nothing (the tempo in force stays).
void merge_tempo_map(Conversion& conv);

// The time of each record in the finished chunks: its clock moved by the
// delay its track spent at waits before it (a 32-bit sum: wraps).
std::vector<int32_t> synced_clocks(const TempoRecords& recs, const SyncRecords& sync);

// A meta event for the conductor track at an absolute tick.
struct ConductorEvent {
    int32_t time;        // a time before the start counts as 0
    Bytes body;          // status byte and data, without the delta time
    bool first = false;  // before the events already at its time, not after them
};

// Inserts the events, sorted by time, into track 0 the way Set Tempo events
// go in: after every event at or before their time (before every event at
// their time when `first`), before End of Track.
void insert_conductor_events(Conversion& conv, const std::vector<ConductorEvent>& events);

}  // namespace melkon
