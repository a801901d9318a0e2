// The track command table: for every command byte its handler and the
// operand bytes that follow it, and the handlers of the interpreter itself
// and of the controller commands.
#pragma once
#include <array>
#include <cstdint>

#include "run/conversion.h"
#include "run/track_state.h"

namespace melkon {

// A handler runs with st.pos just past the command byte and leaves it past
// the operands; code is the command byte.
using CommandHandler = void (*)(Track& tr, uint8_t code);

// How the operand bytes of a command are measured.
enum class Operands : uint8_t {
    fixed,     // exactly `size` bytes
    counted,   // a word n, then n bytes (`size` is 2, the word)
    until_ff,  // data bytes up to and including the next 0xFF
};

struct CommandEntry {
    CommandHandler handler;
    uint8_t size;  // fixed operand bytes (for counted: the count word)
    Operands kind;
};

// The 256 entries, indexed by command byte.
const std::array<CommandEntry, 256>& command_table();

// Operand readers. The main loop has checked that the code's operands lie
// inside the image, so the handlers read them without further checks.
inline uint8_t operand_byte(Track& tr) { return tr.conv.image[static_cast<size_t>(tr.st.pos++)]; }
inline uint16_t operand_word(Track& tr) {
    uint16_t v = read_be16(tr.conv.image.data() + tr.st.pos);
    tr.st.pos += 2;
    return v;
}

// --- interpreter.cpp
void note_command(Track& tr, uint8_t code);       // 0x00-0x80, 0xD0, 0xE0, 0xE2, 0xFE
void release_value_command(Track& tr, uint8_t);   // 0xAC @R
void release_notes_command(Track& tr, uint8_t);   // 0xBF
void sync_wait_command(Track& tr, uint8_t);       // 0x83
void sync_signal_command(Track& tr, uint8_t);     // 0xAF
void tempo_command(Track& tr, uint8_t code);      // 0x90-0x95
void reported_command(Track& tr, uint8_t code);   // driver features MIDI cannot express
void not_a_command(Track& tr, uint8_t code);      // "[%x]"
void no_operation(Track& tr, uint8_t code);       // 0xF0 (and the end byte 0xFF)
void skip_block_command(Track& tr, uint8_t);      // 0xF1

// --- controller_commands.cpp
void velocity_reset_command(Track& tr, uint8_t);  // 0x84
void program_command(Track& tr, uint8_t);         // 0xA0
void channel_command(Track& tr, uint8_t);         // 0xA3
void fade_command(Track& tr, uint8_t code);       // 0xA6, 0xCC
void damper_command(Track& tr, uint8_t);          // 0xA7
void bend_range_command(Track& tr, uint8_t);      // 0xA8
void volume_command(Track& tr, uint8_t code);     // 0xAA, 0xAB, 0xB0, 0xB6
void pan_command(Track& tr, uint8_t code);        // 0xB1-0xB4, 0xC8, 0xC9
void control_change_command(Track& tr, uint8_t);  // 0xB5
void velocity_command(Track& tr, uint8_t code);   // 0xB9, 0xCA, 0xCB, 0xD9, 0xDA, 0xDB
void key_on_command(Track& tr, uint8_t);          // 0xAD
void held_key_on_command(Track& tr, uint8_t);     // 0xCD
void key_command(Track& tr, uint8_t code);        // 0xFC, 0xFD
void nrpn_command(Track& tr, uint8_t);            // 0xD2
void bank_command(Track& tr, uint8_t);            // 0xD3
void effect_send_command(Track& tr, uint8_t);     // 0xED
void sysex_header_command(Track& tr, uint8_t);    // 0xEB
void exclusive_command(Track& tr, uint8_t);       // 0xEA
void midi_data_command(Track& tr, uint8_t);       // 0xEC

}  // namespace melkon
