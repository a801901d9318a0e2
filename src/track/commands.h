// Command handlers of the track command table, grouped by the module that
// implements them. Each is entered with st.pos just past the command byte;
// the interpreter has checked that the fixed operands of the code lie inside
// the image. A handler reads its operands at st.pos and leaves st.pos just
// past them (or at a jump target).
#pragma once
#include <cstdint>

#include "run/track_state.h"

namespace melkon {

// Modulation and bend settings (modulation_commands.cpp): 0x96-0x9A, 0x9C,
// 0xA4, 0xAE, 0xBB-0xBE, 0xC5, 0xC7, 0xD1, 0xD6, 0xE1, 0xE3-0xE6, 0xE8, 0xEE, 0xEF.
void modulation_command(Track& tr, uint8_t code);

// Score structure (score_commands.cpp): 0xC0 with its sub-commands (jumps,
// [do], [loop], cue markers), 0xC1-0xC4.
void score_command(Track& tr, uint8_t code);

}  // namespace melkon
