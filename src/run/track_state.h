// The state of one track while it is converted, and the context every
// command handler receives.
#pragma once
#include <array>
#include <cstdint>
#include <climits>
#include <string>
#include <vector>

#include "smf/smf.h"
#include "run/modulation.h"
#include "run/repeat.h"

namespace melkon {

struct Conversion;

// Up to 8 keys ended by 0xFF; 0x80 in byte 0 of new_keys is a rest.
using KeyList = std::array<uint8_t, 9>;
inline constexpr KeyList empty_keys{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// What a fade moves: the volume controller, or the master volume by an
// exclusive message (model 0x16 counts its full level as 100, others as 128).
enum class FadeTarget : uint8_t { volume, exclusive_model_16, exclusive };

// Fade-in or fade-out of the channel's loudness.
struct Fade {
    uint8_t fade_rate = 0;     // added to fade_acc at every step
    int16_t fade_level = 128;  // 128 = full
    int16_t fade_acc = 0;      // carries at 256
    int32_t fade_wait = 0;     // steps before the level moves
    int8_t fade_dir = 0;       // 0 none, +1 in, -1 out
    FadeTarget fade_target = FadeTarget::volume;
};

// What the driver hands to one track's conversion.
struct TrackArgs {
    int64_t start = 0;          // offset of the first command
    int64_t end = 0;            // end bound (next track's start)
    int32_t track_index = 0;    // 0-based
    uint8_t channel_code = 9;
    int32_t init_codes = -1;
    int32_t unroll = 2;         // [do]...[loop] passes
    int32_t keyoff_mode = 0;
    int32_t initial_delay = 0;
    int32_t fade_speed = 10;
    int32_t fade_delay = 0;
    int32_t bend_interval = 1;
    bool running_status = true;
    std::string name;           // may be empty
    bool fm_tracks = false;
    int64_t output_bound = INT64_MAX;  // bytes the MIDI data of all tracks may reach
    int64_t output_room = INT64_MAX;   // bytes this track's chunk may reach within it
};

struct TrackState {
    int64_t pos = 0;        // next command byte
    int64_t start_pos = 0;  // first command ([d.c.] target)
    int64_t end_pos = 0;    // interpretation stops here
    int32_t clock = 0;      // absolute tick
    int32_t pending_delta = 0;  // ticks since the last event written
    int32_t order = 0;      // commands since the clock last advanced
    int32_t channel = 0;    // low nibble of every status byte
    uint16_t step = 0, gate = 0;  // gate 0xFFFF = tie
    KeyList new_keys = empty_keys;
    KeyList last_keys = empty_keys;
    KeyList held_keys = empty_keys;
    uint8_t tie_pending = 0;
    int16_t velocity = 127, base_velocity = 127;
    int16_t volume = 100;
    int32_t pan = 64;
    uint8_t release_value = 0;    // operand of the last @R
    uint8_t keyoff_suppress = 0;  // nonzero: no key-offs
    int16_t bend_offset = 0, glide_bend = 0, legato_bend = 0, vibrato_bend = 0;
    uint8_t glide_applied = 0, legato = 0, effect_flags = 0;
    PitchLfo pitch_lfo;
    AmplitudeLfo amplitude_lfo;
    BendSettings bend_settings;
    BendSettings auto_bend_saved;
    StepTables step_tables;
    Fade fade;
    std::array<uint8_t, 4> sysex_header{0x41, 0x10, 0x42, 0x12};
    uint8_t raw_status = 0;
    int32_t raw_count = 0;
    Bytes raw_buffer;             // MIDI data of 0xEC in progress
    RepeatState repeat;
    int32_t do_clock = 0;         // clock at the last [do]; copied out at the track's end
    int32_t loop_clock = 0;       // clock at the first arrival at [loop]; copied out likewise
    bool faded_out = false;       // the main loop ended because a fade-out reached 0
    bool stopped = false;         // a handler ended the track (bad data, runaway loop)
    int64_t ticks_played = 0;     // steps of all note commands so far, without wrap-around
    uint8_t effects_used = 0;     // TrackEffect bits, for the summary of the piece
    int32_t cue_markers = 0;      // [!] and [@] met
    std::vector<bool> met;        // with --list: the command bytes met, from start_pos
};

// One track being converted: the run it belongs to, its arguments, its chunk
// and its state. Every command handler gets this.
struct Track {
    Conversion& conv;
    const TrackArgs& args;
    TrackBuffer& buf;
    TrackState st;
    ChunkBytes& out() { return buf.bytes; }
    // 0xFE with running status, else 0xFF.
    uint8_t status_reset_value() const { return args.running_status ? 0xFE : 0xFF; }
};

}  // namespace melkon
