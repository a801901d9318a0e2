// The note and chord engine: key-ons and key-offs of notes, rests, waits,
// chords with strum, ties and bend legato, rendered tick by tick.
#pragma once
#include <array>
#include <cstdint>

#include "run/effect_state.h"
#include "notes/note_event.h"
#include "run/track_state.h"

namespace melkon {

// Plays the note command decoded into tr.st (step, gate, new_keys); the
// interpreter has already advanced the clock by the step.
void play_note(Track& tr, uint8_t strum);

// Walks ticks start..end (note_clock ticks, inclusive) of the event, writing
// the key-ons and letting the effects write their events.
void render_span(Track& tr, NoteEvent& ev, int32_t start, int32_t end, bool do_keyon, uint8_t strum);

// Key-offs (9n kk 00) for keys up to the first byte with bit 7 set, skipping
// those in exclusion (may be null); the first carries delta, the rest 0.
// Both lists are KeyLists: at most 9 bytes of each are read. Returns the
// number of key-offs written; the caller resets pending_delta.
int release_keys(Track& tr, const uint8_t* keys, const uint8_t* exclusion, int32_t delta);

// 0 when both lists hold the same keys, else 1; sorts a (and b when both
// hold the same number of keys) in place.
int keys_differ(KeyList& a, KeyList& b);
// Stable ascending insertion sort of the first n bytes.
void sort_keys(uint8_t* list, int n);

// Spreads from..to over n ticks; with n <= 0 there are no ticks to spread
// over and the slope does not move (whole 0, fraction 0).
Slope slope_step(int32_t from, int32_t to, int32_t n);

// Pitch-bend offsets for -12..+12 semitones at a range of 12 (index k = distance + 12).
extern const std::array<int16_t, 25> bend_table;

}  // namespace melkon
