// The track command table, read like the format's reference card: one row
// per command (or run of codes), its operand bytes and its handler.
#include "track/command_table.h"

#include "track/commands.h"

namespace melkon {

namespace {

struct Row {
    uint8_t first, last;
    CommandHandler handler;
    uint8_t size;
    Operands kind = Operands::fixed;
};

constexpr Operands counted = Operands::counted;
constexpr Operands until_ff = Operands::until_ff;

// clang-format off
constexpr Row rows[] = {
    {0x00, 0x7F, note_command, 2},             // note: step, gate (0xFF = tie)
    {0x80, 0x80, note_command, 2},             // rest: step, gate
    {0x81, 0x81, not_a_command, 0},
    {0x82, 0x82, reported_command, 0},         // [@O]
    {0x83, 0x83, sync_wait_command, 0},        // wait for another track's signal
    {0x84, 0x84, velocity_reset_command, 0},   // velocity back to the base velocity
    {0x85, 0x8F, not_a_command, 0},
    {0x90, 0x95, tempo_command, 2},            // timer, tempo, timer +/-, tempo +/-: word
    {0x96, 0x97, modulation_command, 2},       // bend offset +/-: word
    {0x98, 0x98, modulation_command, 2},       // LFO waveforms
    {0x99, 0x99, modulation_command, 2},       // LFO modes
    {0x9A, 0x9A, modulation_command, 3},       // controller LFO: controller, level, center
    {0x9B, 0x9B, reported_command, 2},         // [y2.n]
    {0x9C, 0x9C, modulation_command, 2},       // LFO sync
    {0x9D, 0x9F, not_a_command, 0},
    {0xA0, 0xA0, program_command, 1},          // program change (numbers from 1)
    {0xA1, 0xA1, reported_command, 1},         // MXDRV-style tone switch
    {0xA2, 0xA2, reported_command, 1},         // [ADPCM]
    {0xA3, 0xA3, channel_command, 1},          // channel code
    {0xA4, 0xA4, modulation_command, 1},       // controller LFO controller
    {0xA5, 0xA5, reported_command, 1},         // [y15,n]
    {0xA6, 0xA6, fade_command, 1},             // fade through the volume controller
    {0xA7, 0xA7, damper_command, 1},           // damper pedal
    {0xA8, 0xA8, bend_range_command, 1},       // pitch-bend range
    {0xA9, 0xA9, reported_command, 1},         // [ADPCM]
    {0xAA, 0xAB, volume_command, 1},           // volume +/-
    {0xAC, 0xAC, release_value_command, 1},    // @R
    {0xAD, 0xAD, key_on_command, 1},           // key-on without key-off
    {0xAE, 0xAE, modulation_command, 1},       // controller LFO depth
    {0xAF, 0xAF, sync_signal_command, 1},      // release another track
    {0xB0, 0xB0, volume_command, 0},           // volume 0
    {0xB1, 0xB3, pan_command, 0},              // pan left, right, centre
    {0xB4, 0xB4, pan_command, 1},              // pan
    {0xB5, 0xB5, control_change_command, 2},   // any control change
    {0xB6, 0xB6, volume_command, 1},           // volume = 127 - operand
    {0xB7, 0xB8, reported_command, 1},         // [ADPCM]
    {0xB9, 0xB9, velocity_command, 1},         // velocity and base velocity
    {0xBA, 0xBA, reported_command, 8},         // old switch commands
    {0xBB, 0xBE, modulation_command, 1},       // pitch LFO, controller LFO, auto bend, pressure on/off
    {0xBF, 0xBF, release_notes_command, 0},    // release everything sounding
    {0xC0, 0xC0, score_command, 1},            // sub-command: jumps, [do], [loop], cues
    {0xC1, 0xC1, score_command, 2},            // repeat start: 0xCF, passes
    {0xC2, 0xC2, score_command, 2},            // repeat end: offset
    {0xC3, 0xC3, score_command, 3},            // alternative ending: number, offset
    {0xC4, 0xC4, score_command, 2},            // leave on the last pass: offset
    {0xC5, 0xC5, modulation_command, 1},       // legato
    {0xC6, 0xC6, not_a_command, 0},
    {0xC7, 0xC7, modulation_command, 1},       // effect flags
    {0xC8, 0xC9, pan_command, 1},              // pan right / left by
    {0xCA, 0xCB, velocity_command, 1},         // velocity +/-
    {0xCC, 0xCC, fade_command, 1},             // fade through exclusive messages
    {0xCD, 0xCD, held_key_on_command, 1},      // held key-on
    {0xCE, 0xCE, reported_command, 1},         // [J]
    {0xCF, 0xCF, reported_command, 0},         // a stray second byte of a repeat start
    {0xD0, 0xD0, note_command, 2},             // wait: step, unused byte
    {0xD1, 0xD1, modulation_command, 4},       // bend offset: 2 ignored bytes, signed word
    {0xD2, 0xD2, nrpn_command, 4},             // NRPN MSB, LSB, data MSB, LSB (0xFF = skip)
    {0xD3, 0xD3, bank_command, 2},             // bank MSB, LSB (0xFF = skip)
    {0xD4, 0xD4, not_a_command, 0},
    {0xD5, 0xD5, reported_command, 2},         // [?m,n]
    {0xD6, 0xD6, modulation_command, 4},       // LFO speeds: word, word
    {0xD7, 0xD8, reported_command, 2},         // [?m,n]
    {0xD9, 0xD9, velocity_command, 1},         // velocity only
    {0xDA, 0xDB, velocity_command, 1},         // base velocity +/-
    {0xDC, 0xDF, not_a_command, 0},
    {0xE0, 0xE0, note_command, 11},            // note with portamento
    {0xE1, 0xE1, modulation_command, 11},      // automatic bend settings
    {0xE2, 0xE2, note_command, 13},            // chord: step, gate, strum, 8 keys
    {0xE3, 0xE5, modulation_command, 8},       // pressure, pitch, amplitude envelope
    {0xE6, 0xE6, modulation_command, 2},       // pitch LFO depth
    {0xE7, 0xE7, not_a_command, 0},
    {0xE8, 0xE8, modulation_command, 4},       // LFO delays: word, word
    {0xE9, 0xE9, reported_command, 1},         // old @S
    {0xEA, 0xEA, exclusive_command, 0, until_ff},  // exclusive data up to 0xFF
    {0xEB, 0xEB, sysex_header_command, 3},     // exclusive header: maker, device, model
    {0xEC, 0xEC, midi_data_command, 2, counted},   // MIDI data: word n, n bytes
    {0xED, 0xED, effect_send_command, 3},      // reverb, chorus, effect 4 (0xFF = skip)
    {0xEE, 0xEE, modulation_command, 17},      // pitch envelope: mask, 8 words
    {0xEF, 0xEF, modulation_command, 9},       // amplitude envelope: mask, 8 bytes
    {0xF0, 0xF0, no_operation, 0},
    {0xF1, 0xF1, skip_block_command, 2, counted},  // skipped block: word n, n bytes
    {0xF2, 0xFB, not_a_command, 0},
    {0xFC, 0xFD, key_command, 2},              // key-off / key-on: key, velocity
    {0xFE, 0xFE, note_command, 5},             // long note: key, step word, gate word
    {0xFF, 0xFF, no_operation, 0},             // end of the track (never dispatched)
};
// clang-format on

constexpr std::array<CommandEntry, 256> build_table() {
    std::array<CommandEntry, 256> t{};
    for (const Row& r : rows)
        for (int c = r.first; c <= r.last; ++c) t[static_cast<size_t>(c)] = {r.handler, r.size, r.kind};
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

}  // namespace

const std::array<CommandEntry, 256>& command_table() { return table; }

}  // namespace melkon
