// Records that tracks leave for the passes that work across tracks.
#pragma once
#include <cstdint>
#include <vector>

namespace melkon {

// What a tempo or OPM-timer command sets: a tempo in quarter notes per
// minute or a timer setting, as a value of its own or as a change of the
// one in force.
enum class TempoKind : uint8_t { tempo, tempo_change, timer, timer_change };

// A tempo or OPM-timer command; merged into the conductor track later.
struct TempoRecord {
    int32_t value;   // the operand (0-65535); a change that lowers is negative
    int32_t clock;   // absolute tick of the command in its track
    TempoKind kind;
    int32_t track;   // 0-based track index
    int32_t order;   // commands since the clock last advanced
};

enum class SyncKind : uint8_t {
    wait,    // the track stands still until another track signals it
    signal,  // the track releases another track's wait
};

// A wait's release clock until a signal releases it, and for good when
// nothing does.
inline constexpr int32_t never_released = -1;

// A wait for a signal, or a signal.
struct SyncRecord {
    SyncKind kind;
    int32_t track;     // the 0-based track that holds the command
    int32_t clock;     // absolute tick of the command in its track
    int32_t order;     // commands since the clock last advanced
    int32_t target = 0;    // signal: the 0-based track it releases (0-255)
    int32_t position = 0;  // wait: chunk offset of the delta time of the event after it
    int32_t pending = 0;   // wait: ticks pending at the wait, which that delta time gets back
    int32_t release = never_released;  // wait: the clock at which the track goes on
};

enum class CueKind : uint8_t {
    used,  // the marker ended or opened a cut span
    once,  // "[!]": a span of its own track
    pair,  // "[@]": with the next "[@]", a span of every track
};

// A cue marker.
struct CueRecord {
    int32_t clock;
    int32_t track;
    CueKind kind;
};

// A wait that the track left at a clock of 0 or more; a clock that wrapped
// below 0 counts as no release.
inline bool released(const SyncRecord& w) { return w.kind == SyncKind::wait && w.release >= 0; }

using TempoRecords = std::vector<TempoRecord>;
using SyncRecords = std::vector<SyncRecord>;
using CueRecords = std::vector<CueRecord>;

}  // namespace melkon
