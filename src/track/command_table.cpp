// The track command table, read like the format's reference card: one row
// per command (or run of codes), its operand bytes and its handler.
#include "track/command_table.h"

#include <algorithm>

#include "text/catalogue.h"

namespace melkon {

namespace {

struct Row {
    uint8_t first, last;
    std::string_view name;
    std::string_view operands;
    CommandHandler handler;
    uint8_t size;
    OperandKind kind = OperandKind::fixed;
};

constexpr OperandKind counted = OperandKind::counted;
constexpr OperandKind until_ff = OperandKind::until_ff;
constexpr std::string_view none = "(not a command)";

template <const text::Text& label>
constexpr CommandHandler report = reported_command<label>;

// clang-format off
constexpr Row rows[] = {
    {0x00, 0x7F, "note", "step:b gate:g", note_command, 2},                 // step, gate (0xFF = tie)
    {0x80, 0x80, "rest", "step:b gate:g", rest_command, 2},                 // step, gate
    {0x81, 0x81, none, "", not_a_command, 0},
    {0x82, 0x82, "@O", "", report<text::label_at_o>, 0},
    {0x83, 0x83, "sync wait", "", sync_wait_command, 0},       // wait for another track's signal
    {0x84, 0x84, "velocity reset", "", velocity_reset_command, 0},  // back to the base velocity
    {0x85, 0x8F, none, "", not_a_command, 0},
    {0x90, 0x90, "timer", ":w", timer_command, 2},               // word
    {0x91, 0x91, "tempo", ":w", tempo_command, 2},               // word
    {0x92, 0x92, "timer up", "by:w", timer_up_command, 2},
    {0x93, 0x93, "timer down", "by:w", timer_down_command, 2},
    {0x94, 0x94, "tempo up", "by:w", tempo_up_command, 2},
    {0x95, 0x95, "tempo down", "by:w", tempo_down_command, 2},
    {0x96, 0x96, "bend up", "by:w", bend_up_command, 2},           // word added to the bend offset
    {0x97, 0x97, "bend down", "by:w", bend_down_command, 2},
    {0x98, 0x98, "LFO waveforms", "pitch:x controller:x", lfo_waveforms_command, 2},  // pitch, controller (0xFF = keep)
    {0x99, 0x99, "LFO modes", "pitch:x controller:x", lfo_modes_command, 2},
    {0x9A, 0x9A, "controller LFO", "controller:c level:b center:b", controller_lfo_command, 3},  // controller, level, center
    {0x9B, 0x9B, "y2", "_:x _:x", report<text::label_y2>, 2},
    {0x9C, 0x9C, "LFO sync", "pitch:x controller:x", lfo_sync_command, 2},
    {0x9D, 0x9F, none, "", not_a_command, 0},
    {0xA0, 0xA0, "program", ":b", program_command, 1},           // numbers from 1
    {0xA1, 0xA1, "tone switch", "_:x", report<text::label_mxdrv>, 1},
    {0xA2, 0xA2, "ADPCM", "_:x", report<text::label_adpcm>, 1},
    {0xA3, 0xA3, "channel", "code:b", channel_command, 1},           // channel code
    {0xA4, 0xA4, "envelope controller", "controller:c", envelope_controller_command, 1},
    {0xA5, 0xA5, "y15", "_:x", report<text::label_y15>, 1},
    {0xA6, 0xA6, "fade", "speed:s", volume_fade_command, 1},          // through the volume controller
    {0xA7, 0xA7, "damper", ":b", damper_command, 1},
    {0xA8, 0xA8, "bend range", ":b", bend_range_command, 1},
    {0xA9, 0xA9, "ADPCM", "_:x", report<text::label_adpcm>, 1},
    {0xAA, 0xAA, "volume up", "by:b", volume_up_command, 1},
    {0xAB, 0xAB, "volume down", "by:b", volume_down_command, 1},
    {0xAC, 0xAC, "@R", ":b", release_value_command, 1},
    {0xAD, 0xAD, "key-on", "key:k", key_on_command, 1},             // no key-off follows
    {0xAE, 0xAE, "controller LFO depth", "depth:s", controller_depth_command, 1},
    {0xAF, 0xAF, "sync signal", "track:b", sync_signal_command, 1},   // releases another track
    {0xB0, 0xB0, "volume 0", "", volume_zero_command, 0},
    {0xB1, 0xB1, "pan left", "", pan_left_command, 0},
    {0xB2, 0xB2, "pan right", "", pan_right_command, 0},
    {0xB3, 0xB3, "pan centre", "", pan_centre_command, 0},
    {0xB4, 0xB4, "pan", ":b", pan_command, 1},
    {0xB5, 0xB5, "control change", "controller:c value:b", control_change_command, 2},  // controller, value
    {0xB6, 0xB6, "volume", "level:b", volume_set_command, 1},         // 127 - operand
    {0xB7, 0xB8, "ADPCM", "_:x", report<text::label_adpcm>, 1},
    {0xB9, 0xB9, "velocity", ":b", velocity_command, 1},         // and the base velocity
    {0xBA, 0xBA, "old switch", "_:x _:x _:x _:x _:x _:x _:x _:x", report<text::label_old_switch>, 8},
    {0xBB, 0xBB, "pitch LFO switch", "on:b", pitch_lfo_switch_command, 1},
    {0xBC, 0xBC, "controller LFO switch", "on:b", controller_lfo_switch_command, 1},
    {0xBD, 0xBD, "auto bend switch", "on:b", auto_bend_switch_command, 1},
    {0xBE, 0xBE, "pressure switch", "off:b", pressure_switch_command, 1},  // 0 = on
    {0xBF, 0xBF, "release notes", "", release_notes_command, 0},
    {0xC0, 0xC0, "score", "sub:x", score_command, 1},               // sub-command: see score_rows
    {0xC1, 0xC1, "repeat start", "mark:x passes:b", repeat_start_command, 2},  // 0xCF, passes
    {0xC2, 0xC2, "repeat end", "back:w", repeat_end_command, 2},     // offset back to the 0xCF
    {0xC3, 0xC3, "alternative ending", "ending:b skip:w", alternative_ending_command, 3},  // number, offset
    {0xC4, 0xC4, "last pass exit", "skip:w", last_pass_exit_command, 2},  // offset
    {0xC5, 0xC5, "legato", ":b", legato_command, 1},
    {0xC6, 0xC6, none, "", not_a_command, 0},
    {0xC7, 0xC7, "effect flags", "flags:x", effect_flags_command, 1},
    {0xC8, 0xC8, "pan up", "by:b", pan_up_command, 1},
    {0xC9, 0xC9, "pan down", "by:b", pan_down_command, 1},
    {0xCA, 0xCA, "velocity up", "by:b", velocity_up_command, 1},
    {0xCB, 0xCB, "velocity down", "by:b", velocity_down_command, 1},
    {0xCC, 0xCC, "exclusive fade", "speed:s", exclusive_fade_command, 1},
    {0xCD, 0xCD, "held key-on", "key:k", held_key_on_command, 1},
    {0xCE, 0xCE, "J", "_:x", report<text::label_j>, 1},
    {0xCF, 0xCF, "repeat mark", "", report<text::label_cf>, 0},  // a stray second byte of a repeat start
    {0xD0, 0xD0, "wait", "step:b _:x", wait_command, 2},                 // step, unused byte
    {0xD1, 0xD1, "detune", "_:x _:x bend:S", detune_command, 4},             // 2 unused bytes, signed word
    {0xD2, 0xD2, "NRPN", "msb:x lsb:x data_msb:x data_lsb:x", nrpn_command, 4},                 // MSB, LSB, data MSB, LSB (0xFF = skip)
    {0xD3, 0xD3, "bank", "msb:x lsb:x", bank_command, 2},                 // MSB, LSB (0xFF = skip)
    {0xD4, 0xD4, none, "", not_a_command, 0},
    {0xD5, 0xD5, "?m,n", "_:x _:x", report<text::label_qmn>, 2},
    {0xD6, 0xD6, "LFO speeds", "pitch:S controller:S", lfo_speeds_command, 4},     // word, word
    {0xD7, 0xD8, "?m,n", "_:x _:x", report<text::label_qmn>, 2},
    {0xD9, 0xD9, "note velocity", ":b", note_velocity_command, 1},  // the velocity only
    {0xDA, 0xDA, "base velocity up", "by:b", base_velocity_up_command, 1},
    {0xDB, 0xDB, "base velocity down", "by:b", base_velocity_down_command, 1},
    {0xDC, 0xDF, none, "", not_a_command, 0},
    {0xE0, 0xE0, "portamento note", "key:k step:w gate:w delay:w speed:S fraction:b mode:s", portamento_note_command, 11},  // key, step, gate, delay, speed, fraction, mode
    {0xE1, 0xE1, "auto bend", "_:x _:x _:x _:x start:S distance:w delay:w mode:s", auto_bend_command, 11},      // 4 unused bytes, start, distance, delay, mode
    {0xE2, 0xE2, "chord", "step:w gate:w strum:b keys:k8", chord_command, 13},              // step, gate, strum, 8 keys
    {0xE3, 0xE3, "pressure envelope", "levels:b8", pressure_envelope_command, 8},
    {0xE4, 0xE4, "pitch envelope", "levels:b8", pitch_envelope_command, 8},
    {0xE5, 0xE5, "amplitude envelope", "levels:b8", amplitude_envelope_command, 8},
    {0xE6, 0xE6, "pitch LFO depth", "depth:S", pitch_depth_command, 2},
    {0xE7, 0xE7, none, "", not_a_command, 0},
    {0xE8, 0xE8, "LFO delays", "pitch:w controller:w", lfo_delays_command, 4},     // word, word
    {0xE9, 0xE9, "old @S", "_:x", report<text::label_old_s>, 1},
    {0xEA, 0xEA, "exclusive", "data:x*", exclusive_command, 0, until_ff},   // data up to 0xFF
    {0xEB, 0xEB, "exclusive header", "maker:x device:x model:x", sysex_header_command, 3},  // maker, device, model
    {0xEC, 0xEC, "MIDI data", "count:w data:x*", midi_data_command, 2, counted},    // word n, n bytes
    {0xED, 0xED, "effect sends", "reverb:x chorus:x effect4:x", effect_send_command, 3},  // reverb, chorus, effect 4 (0xFF = skip)
    {0xEE, 0xEE, "masked pitch envelope", "mask:x values:S8", masked_pitch_envelope_command, 17},  // mask, 8 words
    {0xEF, 0xEF, "masked amplitude envelope", "mask:x values:s8", masked_amplitude_envelope_command, 9},  // mask, 8 bytes
    {0xF0, 0xF0, "no operation", "", no_operation, 0},
    {0xF1, 0xF1, "skipped block", "count:w", skip_block_command, 2, counted},  // word n, n bytes
    {0xF2, 0xFB, none, "", not_a_command, 0},
    {0xFC, 0xFC, "key-off", "key:k velocity:b", key_off_command, 2},           // key, velocity
    {0xFD, 0xFD, "key-on velocity", "key:k velocity:b", key_on_velocity_command, 2},  // key, velocity
    {0xFE, 0xFE, "long note", "key:t step:w gate:w", long_note_command, 5},       // key, step word, gate word
    {0xFF, 0xFF, "end", "", no_operation, 0},                  // the end of the track (never dispatched)
};

constexpr std::array<ScoreEntry, score_sub_commands> score_rows{{
    {"reserved", reserved_sub_command},   // 0x00
    {"reserved", reserved_sub_command},   // 0x01
    {"reserved", reserved_sub_command},   // 0x02
    {"[d.c.]", da_capo_command},          // 0x03: back to the start, once
    {"[$]", segno_command},               // 0x04: the segno
    {"[d.s.]", dal_segno_command},        // 0x05: back to the segno, once
    {"[coda]", coda_command},             // 0x06
    {"[tocoda]", to_coda_command},        // 0x07
    {"[fine]", fine_command},             // 0x08
    {"[do]", do_command},                 // 0x09
    {"[loop]", loop_command},             // 0x0A
    {"[!]", cue_once_command},            // 0x0B
    {"[@]", cue_pair_command},            // 0x0C
    {"[]", empty_sub_command},            // 0x0D-0xFF
}};
// clang-format on

constexpr std::array<CommandEntry, 256> build_table() {
    std::array<CommandEntry, 256> t{};
    for (const Row& r : rows)
        for (int c = r.first; c <= r.last; ++c) t[static_cast<size_t>(c)] = {r.name, r.operands, r.handler, r.size, r.kind};
    return t;
}

constexpr bool covers_every_code() {
    int next = 0;
    for (const Row& r : rows) {
        if (r.first != next || r.last < r.first) return false;
        next = r.last + 1;
    }
    return next == 256;
}
static_assert(covers_every_code(), "the rows must cover 0x00-0xFF in order, once each");

constexpr std::array<CommandEntry, 256> table = build_table();

constexpr std::array<Dispatch, 256> build_dispatch() {
    std::array<Dispatch, 256> t{};
    for (size_t c = 0; c < 256; ++c) t[c] = {table[c].handler, table[c].size, table[c].kind};
    return t;
}

constexpr std::array<Dispatch, 256> dispatch = build_dispatch();

}  // namespace

const std::array<CommandEntry, 256>& command_table() { return table; }

const std::array<Dispatch, 256>& dispatch_table() { return dispatch; }

const std::array<ScoreEntry, score_sub_commands>& score_table() { return score_rows; }

int64_t operands_end(const Conversion& conv, int64_t pos, uint8_t fixed, OperandKind kind) {
    const Image& img = conv.image;
    const int64_t size = static_cast<int64_t>(img.size());
    switch (kind) {
    case OperandKind::fixed:
        return pos + fixed <= size ? pos + fixed : -1;
    case OperandKind::counted: {
        if (pos + 2 > size) return -1;
        const int64_t end = pos + 2 + read_be16(img.data() + pos);
        return end <= size ? end : -1;
    }
    case OperandKind::until_ff: {
        // The bytes of the input itself, without the four 0xFF bytes after it.
        const int64_t limit = (conv.image_size > 0 && conv.image_size <= size) ? conv.image_size
                                                                               : std::max<int64_t>(size - 4, 0);
        for (int64_t q = pos; q < limit; ++q)
            if (img[static_cast<size_t>(q)] == 0xFF) return q + 1;
        return -1;
    }
    }
    return -1;
}

}  // namespace melkon
