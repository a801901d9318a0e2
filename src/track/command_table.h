// The track command table: for every command byte its name, its handler and
// the operand bytes that follow it; the table of the sub-commands of 0xC0;
// and the handlers, grouped by the file that implements them.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "run/conversion.h"
#include "run/operand_reader.h"
#include "run/track_state.h"
#include "text/catalogue.h"

namespace melkon {

// A handler runs with st.pos already past the command's operands and reads
// them from op. Only the jumps (and 0xEC, which may take the 0xF7 that
// follows its data) set st.pos themselves.
using CommandHandler = void (*)(Track& tr, OperandReader& op);

// How the operand bytes of a command are measured.
enum class OperandKind : uint8_t {
    fixed,     // exactly `size` bytes
    counted,   // a word n, then n bytes (`size` is 2, the word)
    until_ff,  // data bytes up to and including the next 0xFF
};

struct CommandEntry {
    std::string_view name;  // as a listing of the track shows it
    // The operands as a listing shows them: "label:form" for each, in order.
    // Forms: b byte, s signed byte, w word, S signed word, x byte in hex,
    // k key (a note name), t key or 0xD0 (a tie), g gate (0xFF: a tie), c
    // controller; a count after
    // the form repeats it, "*" takes the rest of the data.
    std::string_view operands;
    CommandHandler handler;
    uint8_t size;           // fixed operand bytes (for counted: the count word)
    OperandKind kind;
};

// The 256 entries, indexed by command byte.
const std::array<CommandEntry, 256>& command_table();

// What the interpreter's loop reads of an entry, from the same rows, in 16
// bytes an entry.
struct Dispatch {
    CommandHandler handler;
    uint8_t size;
    OperandKind kind;
};
const std::array<Dispatch, 256>& dispatch_table();

// The offset just past the operands of a command whose operands start at pos
// (just past its byte), or -1 when they do not lie inside the image (or, for
// exclusive data, when the data ends before the message's own 0xFF).
int64_t operands_end(const Conversion& conv, int64_t pos, uint8_t size, OperandKind kind);
inline int64_t operands_end(const Conversion& conv, int64_t pos, const CommandEntry& e) {
    return operands_end(conv, pos, e.size, e.kind);
}
// The same for the interpreter's loop, with the commands of fixed length
// (all but three) inline.
inline int64_t operands_end(const Conversion& conv, int64_t pos, const Dispatch& e) {
    if (e.kind == OperandKind::fixed) return pos + e.size <= static_cast<int64_t>(conv.image.size()) ? pos + e.size : -1;
    return operands_end(conv, pos, e.size, e.kind);
}

// The sub-commands of 0xC0 (jumps, [do], [loop], cue markers), indexed by the
// operand byte; 0x0D-0xFF share the last entry.
struct ScoreEntry {
    std::string_view name;
    void (*handler)(Track& tr);
};
inline constexpr int score_sub_commands = 14;
const std::array<ScoreEntry, score_sub_commands>& score_table();
inline const ScoreEntry& score_entry(uint8_t sub) { return score_table()[sub < 13 ? sub : 13]; }

// --- interpreter.cpp: notes, records for the passes across tracks, reports
void note_command(Track& tr, OperandReader& op);            // 0x00-0x7F key, step, gate
void rest_command(Track& tr, OperandReader& op);            // 0x80
void wait_command(Track& tr, OperandReader& op);            // 0xD0
void portamento_note_command(Track& tr, OperandReader& op); // 0xE0
void chord_command(Track& tr, OperandReader& op);           // 0xE2
void long_note_command(Track& tr, OperandReader& op);       // 0xFE
void release_value_command(Track& tr, OperandReader& op);   // 0xAC @R
void release_notes_command(Track& tr, OperandReader& op);   // 0xBF
void sync_wait_command(Track& tr, OperandReader& op);       // 0x83
void sync_signal_command(Track& tr, OperandReader& op);     // 0xAF
void timer_command(Track& tr, OperandReader& op);           // 0x90
void tempo_command(Track& tr, OperandReader& op);           // 0x91
void timer_up_command(Track& tr, OperandReader& op);        // 0x92
void timer_down_command(Track& tr, OperandReader& op);      // 0x93
void tempo_up_command(Track& tr, OperandReader& op);        // 0x94
void tempo_down_command(Track& tr, OperandReader& op);      // 0x95
void not_a_command(Track& tr, OperandReader& op);           // "[%x]"
void no_operation(Track& tr, OperandReader& op);            // 0xF0 (and the end byte 0xFF)
void skip_block_command(Track& tr, OperandReader& op);      // 0xF1
// Driver features a MIDI file cannot express: the operands are passed over
// and the label goes to the progress line.
void report_command(Track& tr, OperandReader& op, const text::Text& label);
template <const text::Text& label>
void reported_command(Track& tr, OperandReader& op) {
    report_command(tr, op, label);
}

// --- controller_commands.cpp
void velocity_reset_command(Track& tr, OperandReader& op);  // 0x84
void program_command(Track& tr, OperandReader& op);         // 0xA0
void channel_command(Track& tr, OperandReader& op);         // 0xA3
void volume_fade_command(Track& tr, OperandReader& op);     // 0xA6
void exclusive_fade_command(Track& tr, OperandReader& op);  // 0xCC
void damper_command(Track& tr, OperandReader& op);          // 0xA7
void bend_range_command(Track& tr, OperandReader& op);      // 0xA8
void volume_up_command(Track& tr, OperandReader& op);       // 0xAA
void volume_down_command(Track& tr, OperandReader& op);     // 0xAB
void volume_zero_command(Track& tr, OperandReader& op);     // 0xB0
void volume_set_command(Track& tr, OperandReader& op);      // 0xB6
void pan_left_command(Track& tr, OperandReader& op);        // 0xB1
void pan_right_command(Track& tr, OperandReader& op);       // 0xB2
void pan_centre_command(Track& tr, OperandReader& op);      // 0xB3
void pan_command(Track& tr, OperandReader& op);             // 0xB4
void pan_up_command(Track& tr, OperandReader& op);          // 0xC8
void pan_down_command(Track& tr, OperandReader& op);        // 0xC9
void control_change_command(Track& tr, OperandReader& op);  // 0xB5
void velocity_command(Track& tr, OperandReader& op);        // 0xB9
void velocity_up_command(Track& tr, OperandReader& op);     // 0xCA
void velocity_down_command(Track& tr, OperandReader& op);   // 0xCB
void note_velocity_command(Track& tr, OperandReader& op);   // 0xD9
void base_velocity_up_command(Track& tr, OperandReader& op);    // 0xDA
void base_velocity_down_command(Track& tr, OperandReader& op);  // 0xDB
void key_on_command(Track& tr, OperandReader& op);          // 0xAD
void held_key_on_command(Track& tr, OperandReader& op);     // 0xCD
void key_off_command(Track& tr, OperandReader& op);         // 0xFC
void key_on_velocity_command(Track& tr, OperandReader& op); // 0xFD
void nrpn_command(Track& tr, OperandReader& op);            // 0xD2
void bank_command(Track& tr, OperandReader& op);            // 0xD3
void effect_send_command(Track& tr, OperandReader& op);     // 0xED
void sysex_header_command(Track& tr, OperandReader& op);    // 0xEB
void exclusive_command(Track& tr, OperandReader& op);       // 0xEA
void midi_data_command(Track& tr, OperandReader& op);       // 0xEC

// --- modulation_commands.cpp
void bend_up_command(Track& tr, OperandReader& op);              // 0x96
void bend_down_command(Track& tr, OperandReader& op);            // 0x97
void lfo_waveforms_command(Track& tr, OperandReader& op);        // 0x98
void lfo_modes_command(Track& tr, OperandReader& op);            // 0x99
void controller_lfo_command(Track& tr, OperandReader& op);       // 0x9A
void lfo_sync_command(Track& tr, OperandReader& op);             // 0x9C
void envelope_controller_command(Track& tr, OperandReader& op);  // 0xA4
void controller_depth_command(Track& tr, OperandReader& op);     // 0xAE
void pitch_lfo_switch_command(Track& tr, OperandReader& op);     // 0xBB
void controller_lfo_switch_command(Track& tr, OperandReader& op);  // 0xBC
void auto_bend_switch_command(Track& tr, OperandReader& op);     // 0xBD
void pressure_switch_command(Track& tr, OperandReader& op);      // 0xBE
void legato_command(Track& tr, OperandReader& op);               // 0xC5
void effect_flags_command(Track& tr, OperandReader& op);         // 0xC7
void detune_command(Track& tr, OperandReader& op);               // 0xD1
void lfo_speeds_command(Track& tr, OperandReader& op);           // 0xD6
void auto_bend_command(Track& tr, OperandReader& op);            // 0xE1
void pressure_envelope_command(Track& tr, OperandReader& op);    // 0xE3
void pitch_envelope_command(Track& tr, OperandReader& op);       // 0xE4
void amplitude_envelope_command(Track& tr, OperandReader& op);   // 0xE5
void pitch_depth_command(Track& tr, OperandReader& op);          // 0xE6
void lfo_delays_command(Track& tr, OperandReader& op);           // 0xE8
void masked_pitch_envelope_command(Track& tr, OperandReader& op);      // 0xEE
void masked_amplitude_envelope_command(Track& tr, OperandReader& op);  // 0xEF

// --- score_commands.cpp
void score_command(Track& tr, OperandReader& op);          // 0xC0 and its sub-command
void repeat_start_command(Track& tr, OperandReader& op);   // 0xC1
void repeat_end_command(Track& tr, OperandReader& op);     // 0xC2
void alternative_ending_command(Track& tr, OperandReader& op);  // 0xC3
void last_pass_exit_command(Track& tr, OperandReader& op); // 0xC4
void reserved_sub_command(Track& tr);   // 0xC0 0x00-0x02
void da_capo_command(Track& tr);        // 0xC0 0x03
void segno_command(Track& tr);          // 0xC0 0x04
void dal_segno_command(Track& tr);      // 0xC0 0x05
void coda_command(Track& tr);           // 0xC0 0x06
void to_coda_command(Track& tr);        // 0xC0 0x07
void fine_command(Track& tr);           // 0xC0 0x08
void do_command(Track& tr);             // 0xC0 0x09
void loop_command(Track& tr);           // 0xC0 0x0A
void cue_once_command(Track& tr);       // 0xC0 0x0B
void cue_pair_command(Track& tr);       // 0xC0 0x0C
void empty_sub_command(Track& tr);      // 0xC0 0x0D-0xFF

}  // namespace melkon
