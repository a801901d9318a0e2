// One conversion from a ZMD image to a Standard MIDI File. The object owns
// every buffer, table and piece of running state of the run, so several
// conversions can run one after another in one process.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "conductor/signature.h"
#include "conductor/waveform.h"
#include "driver/files.h"
#include "driver/options.h"
#include "notes/effect_state.h"
#include "notes/note_state.h"
#include "smf/console.h"
#include "smf/smf.h"
#include "track/controller_cache.h"
#include "track/records.h"
#include "track/repeat.h"

namespace melkon {

inline constexpr int max_tracks = 78;

// Bounds on what the data can make one run do.
struct Limits {
    int64_t max_chunk_bytes = int64_t{1} << 30;  // one chunk may not grow past this
    int64_t max_track_commands = int64_t{1} << 24;  // commands one track may interpret
    int64_t max_track_ticks = int64_t{1} << 24;     // ticks one track may play (two days at 120 bpm)
    int64_t max_image_bytes = int64_t{1} << 30;  // the input may not be larger than this
    int64_t max_file_bytes = int64_t{1} << 30;   // all chunks together may not grow past this
    int64_t max_run_commands = int64_t{1} << 24;  // commands all tracks of the run may interpret
    int64_t max_run_ticks = int64_t{1} << 25;     // ticks all tracks of the run may play
    // A track whose jumps keep it this many commands at one clock, or that
    // jumps back this often, loops without end (no real piece gets near,
    // whatever its unroll count); it is cut there. A repeat of 255 passes
    // that takes no time reaches the first only with some 256 commands in
    // each pass.
    int32_t max_idle_commands = int32_t{1} << 16;
    int32_t max_loop_backs = int32_t{1} << 16;
};

struct Conversion {
    Console con;
    Options opt;
    Limits limits;

    Bytes image;                          // the input, followed by four 0xFF bytes
    int64_t image_size = 0;               // bytes of the input itself
    std::vector<TrackBuffer> chunks;      // 0 = conductor, t = ZMD track t
    std::vector<int32_t> chunk_size;      // per chunk, length field + 8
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

    // Running state of the track being written.
    RunningStatus rs;
    ControllerCache cache;
    bool opm_mode = false;
    // Note-engine state, shared by all tracks and never reset between them.
    NoteEngineState notes;
    PitchLfoState plfo;
    AmplitudeLfoState alfo;
    EnvelopeState env;

    // Runs the whole program on the arguments (argv without the program name);
    // returns the exit code. Output files are written only on success.
    int run(const std::vector<std::string>& args);

    // The steps of the run, for tests that start part-way.
    void convert_loaded_image();   // from the header check to the finished chunks
    std::array<uint8_t, 14> midi_header() const;  // the MThd of the finished chunks
    Bytes midi_file() const;       // MThd plus every chunk
    // The written file as pieces: the header (kept in mthd), then each chunk.
    FilePieces file_pieces();
    std::array<uint8_t, 14> mthd{};
};

// Converts ZMD track t (1-based) with the current Options into chunk t.
void convert_one_track(Conversion& conv, int32_t t);
// Converts every track in table order, with cleared channel-set-up flags.
void convert_all_tracks(Conversion& conv);

}  // namespace melkon
