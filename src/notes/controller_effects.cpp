// Controller effects: the controller LFO, the note envelopes and fades.
// Placeholder steps until the effects land.
#include "driver/conversion.h"
#include "notes/effects.h"

namespace melkon {

void controller_setup(Track&, NoteEvent&) {}
void amplitude_lfo_align(Track&, NoteEvent&) {}
void amplitude_lfo_note_reset(Track&, NoteEvent&) {}
void controller_start_value(Track&, NoteEvent&) {}
void envelope_note_end(Track&, NoteEvent&) {}
void controller_span_start(Track&, NoteEvent&, Span&) {}
void envelope_step(Track&, NoteEvent&, Span&, int32_t) {}
void controller_delay_step(Track&, NoteEvent&, Span&, int32_t) {}
void amplitude_lfo_step(Track&, NoteEvent&, Span&, int32_t) {}
bool fade_step(Track&, NoteEvent&, Span&, int32_t) { return false; }
void envelope_turnover(Track&) {}
void reset_amplitude_lfo(Track&, uint8_t, uint8_t) {}
void fade_tick(Track&) {}

}  // namespace melkon
