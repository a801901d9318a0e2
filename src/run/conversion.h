// The state of one conversion from a ZMD image to a Standard MIDI File. The
// object owns every buffer, table and piece of running state of the run, so
// several conversions can run in one process, one after another or side by
// side. The steps that work on it live in driver/ (program.h).
#pragma once
#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "run/chunk_sink.h"
#include "run/console.h"
#include "run/controller_cache.h"
#include "run/effect_state.h"
#include "run/image.h"
#include "run/memory_files.h"
#include "run/note_state.h"
#include "run/options.h"
#include "run/piece_info.h"
#include "run/records.h"
#include "run/repeat.h"
#include "run/signature_list.h"
#include "run/waveform.h"
#include "smf/smf.h"

namespace melkon {

inline constexpr int max_tracks = 78;

// Bounds on what the data can make one run do.
struct Limits {
    int64_t max_chunk_bytes = int64_t{1} << 30;  // one chunk may not grow past this
    int64_t max_track_commands = int64_t{1} << 24;  // commands one track may interpret
    int64_t max_track_ticks = int64_t{1} << 24;     // ticks one track may play (two days at 120 bpm)
    int64_t max_image_bytes = int64_t{1} << 30;  // the input may not be larger than this
    int64_t map_input_bytes = int64_t{1} << 20;  // an input file this large is mapped, not copied
    // A chunk written to the file while it is built goes out each time it
    // holds this many bytes, and its memory takes the next ones.
    int64_t write_window_bytes = int64_t{256} << 10;
    int64_t max_file_bytes = int64_t{1} << 30;   // all chunks together may not grow past this
    int64_t max_run_commands = int64_t{1} << 24;  // commands all tracks of the run may interpret
    int64_t max_listed_commands = int64_t{1} << 20;  // --list: commands listed (and first visits kept) in a run
    int64_t max_run_ticks = int64_t{1} << 25;     // ticks all tracks of the run may play
    // A track whose jumps keep it this many commands at one clock, or that
    // jumps back this often, loops without end (no real piece gets near,
    // whatever its unroll count); it is cut there. A repeat of 255 passes
    // that takes no time reaches the first only with some 256 commands in
    // each pass.
    int32_t max_idle_commands = int32_t{1} << 16;
    int32_t max_loop_backs = int32_t{1} << 16;
    // The MIDI data of all tracks together, at the default two passes of
    // [do]...[loop]: some eight times the largest piece of real music with
    // every effect writing at every tick. A track that takes the data past
    // it is cut; -l with more passes raises it in proportion.
    int64_t max_midi_bytes = int64_t{1} << 26;
};

// The bound on the MIDI data of all tracks for this run's -l count.
inline int64_t midi_bytes_bound(const Limits& l, int32_t loop_count) {
    if (loop_count <= 2) return l.max_midi_bytes;
    if (l.max_midi_bytes > INT64_MAX / loop_count) return INT64_MAX;
    return l.max_midi_bytes * loop_count / 2;
}

struct Conversion {
    Console con;
    Options opt;
    Limits limits;
    // When set, the run reads its files from here and writes the MIDI file
    // here instead of to disk; the caller owns the files.
    MemoryFiles* memory = nullptr;

    Image image;                          // the input, followed by four 0xFF bytes
    int64_t image_size = 0;               // bytes of the input itself
    std::vector<TrackBuffer> chunks;      // 0 = conductor, t = ZMD track t
    int32_t track_count = 0;              // n
    std::vector<int64_t> track_start, track_end;  // per ZMD track 1..n
    std::vector<uint8_t> channel_code;
    std::vector<int32_t> do_clock, loop_clock;
    std::array<std::string, 80> track_names;
    SignatureList signatures;
    std::string copyright_text;
    TempoRecords tempo_records;
    SyncRecords sync_records;
    CueRecords cue_records;
    std::vector<LoopSection> loop_sections;  // -k: the [do]...[loop] section of each track that has one
    int32_t timebase = 192;
    int32_t initial_delay = 0;
    int64_t common_end = 8;               // offset of the common section's 0xFF
    std::array<bool, 256> channel_setup_flags{};  // per channel number
    WaveformTable waveforms;
    int64_t run_commands = 0;             // commands interpreted so far, all tracks and passes
    int64_t run_ticks = 0;                // ticks played so far, all tracks and passes

    // Where finished track chunks go (none: they stay in `chunks`), and the
    // memory of one written out, which the next track's chunk reuses.
    ChunkSink* sink = nullptr;
    ChunkBytes spare_chunk;

    // Running state of the track being written.
    RunningStatus rs;
    ControllerCache cache;
    bool opm_mode = false;
    // The tick loop's fast form (notes/fast_ticks.h): plain spans, the idle
    // end of a span and stretches of plain ticks in blocks. Off, every tick
    // runs the effect steps one by one; the output is the same either way
    // (the tests run both).
    bool fast_ticks = true;
    // Note-engine state, shared by all tracks and never reset between them.
    NoteEngineState notes;
    PitchLfoState plfo;
    AmplitudeLfoState alfo;
    EnvelopeState env;

    PieceInfo info;  // the figures of --info and --list
};

}  // namespace melkon
