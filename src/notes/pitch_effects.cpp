// Pitch effects: portamento, automatic bend and the pitch LFO.
// Placeholder steps until the effects land.
#include "driver/conversion.h"
#include "notes/effects.h"

namespace melkon {

void pitch_delay_rebase(Track&, NoteEvent&) {}
void pitch_setup(Track&, NoteEvent&) {}
void portamento_travel(Track&, NoteEvent&) {}
void pitch_lfo_align(Track&, NoteEvent&) {}
void modulation_delay_rebase(Track&, NoteEvent&) {}
void pitch_lfo_note_reset(Track&, NoteEvent&) {}
void modulation_restart(Track&, NoteEvent&) {}
void auto_bend_setup(Track&, NoteEvent&) {}
void record_pitch_depth(Track&, NoteEvent&) {}
void pitch_span_start(Track&, NoteEvent&, Span&) {}
void glide_step(Track&, NoteEvent&, Span&, int32_t) {}
void modulation_delay_step(Track&, NoteEvent&, Span&, int32_t) {}
void pitch_lfo_step(Track&, NoteEvent&, Span&, int32_t) {}
void reset_pitch_lfo(Track&, uint8_t) {}

}  // namespace melkon
