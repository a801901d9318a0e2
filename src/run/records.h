// Records that tracks leave for the passes that work across tracks.
#pragma once
#include <cstdint>
#include <vector>

namespace melkon {

// A tempo or OPM-timer command; merged into the conductor track later.
struct TempoRecord {
    int32_t value;  // operand (0-65535), negated for the lowering commands
    int32_t clock;  // absolute tick of the command in its track
    int32_t kind;   // 0 tempo, 1 tempo change, 2 timer, 3 timer change
    int32_t track;  // 0-based track index
    int32_t order;  // commands since the clock last advanced
};

// A wait (position >= 0) or a signal (position < 0).
struct SyncRecord {
    int32_t position;  // wait: chunk offset of the next delta; signal: -1 - own index
    int32_t clock;
    int32_t track;     // wait: own index; signal: the track to release (0-255)
    int32_t release;   // wait: pending delta at the wait, later the resume clock; signal: -1
    int32_t order;
};

// A cue marker "[!]" (kind 1) or "[@]" (kind 2); kind 0 once used.
struct CueRecord {
    int32_t clock;
    int32_t track;
    uint8_t kind;
};

using TempoRecords = std::vector<TempoRecord>;
using SyncRecords = std::vector<SyncRecord>;
using CueRecords = std::vector<CueRecord>;

}  // namespace melkon
