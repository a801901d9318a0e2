// What a conversion learns about the piece beside the MIDI file: the figures
// that --info and --list show. Filled as the conversion runs, at the cost of
// a few stores per track or per note, never per tick or per event.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace melkon {

// How a track was played.
enum class TrackPlay : uint8_t { midi, fm, fm_skipped, sample_skipped };

// The effects a track uses: set when a command switches one on (an LFO
// whose depth an envelope drives counts as the envelope; portamento: a note
// of its own; fade: a fade or the fade-out after [loop]).
enum TrackEffect : uint8_t {
    uses_pitch_lfo = 1,
    uses_controller_lfo = 2,
    uses_envelope = 4,
    uses_portamento = 8,
    uses_auto_bend = 16,
    uses_fade = 32,
};

// A command as the interpreter first met it: where, at which clock, and the
// velocity then in force (for --list).
struct Visit {
    int64_t offset;
    int32_t clock;
    int16_t velocity;
};

struct TrackInfo {
    TrackPlay play = TrackPlay::midi;
    int32_t channel = 0;    // 1-based channel of its kind
    uint8_t effects = 0;    // TrackEffect bits
    bool has_do = false;    // met [do]
    bool has_loop = false;  // reached [loop]
    int32_t cue_markers = 0;  // [!] and [@] met
    int64_t warnings = 0;   // warnings printed while the track was converted
    std::vector<Visit> visits;  // with --list: each command's first visit, in the order met
};

struct PieceInfo {
    std::string title;                    // of the common section, code page 932
    std::vector<std::string> dump_files;  // names the common section loaded, as written there
    std::string signature_file;           // the signature file read, if any
    std::vector<TrackInfo> tracks;        // per ZMD track 1..n at index 0..n-1
};

}  // namespace melkon
