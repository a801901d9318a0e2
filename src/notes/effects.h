// The effect steps that play_note and render_span run at their places:
// pitch effects (portamento, automatic bend, pitch LFO) and controller
// effects (controller LFO, envelopes, fades). Step numbers are those of the
// note engine's procedure.
#pragma once
#include <cstdint>

#include "conductor/waveform.h"
#include "notes/note_event.h"
#include "smf/wrap.h"
#include "track/track_state.h"
#include "track/writers.h"

namespace melkon {

// --- helpers shared by both LFOs
// Ticks per quarter period (per point of a user waveform); data that gives 0
// or less runs the LFO at its fastest, 1 tick.
inline int32_t lfo_speed(int16_t speed) { return speed > 0 ? speed : 1; }
// The user waveform of that number, or null for the built-in shapes.
const Waveform* user_waveform(const Conversion& conv, uint8_t number);
// Points that can be read: the registered length, bounded by the points held.
int32_t waveform_length(const Waveform& w);
// Point i (0 <= i < waveform_length), else 0.
int32_t waveform_point(const Waveform& w, int32_t i);
// Where a looping waveform goes on, kept inside its points.
int32_t waveform_loop_point(const Waveform& w);
// Limits a controller value to a MIDI data byte.
inline uint8_t data_byte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 127 ? 127 : v); }

// --- pitch effects (pitch_effects.cpp)
void pitch_delay_rebase(Track& tr, NoteEvent& ev);       // step 1
void pitch_setup(Track& tr, NoteEvent& ev);              // step 5
void portamento_travel(Track& tr, NoteEvent& ev);        // step 7
void pitch_lfo_align(Track& tr, NoteEvent& ev);          // step 9
void modulation_delay_rebase(Track& tr, NoteEvent& ev);  // step 11.2
void pitch_lfo_note_reset(Track& tr, NoteEvent& ev);     // step 12.2
void modulation_restart(Track& tr, NoteEvent& ev);       // step 12.4
void auto_bend_setup(Track& tr, NoteEvent& ev);          // step 13
void record_pitch_depth(Track& tr, NoteEvent& ev);       // step 22
void pitch_span_start(Track& tr, NoteEvent& ev, Span& sp);
// Per-tick steps: glide_step, modulation_delay_step and pitch_lfo_step below.
void glide_run(Track& tr, NoteEvent& ev, Span& sp, int32_t t);
void pitch_lfo_run(Track& tr, NoteEvent& ev, Span& sp, int32_t t);
// One glide tick: writes the bend every interval-th call (interval 0 only
// restarts the count), then moves glide_bend by the event's slope.
void glide_tick(Track& tr, NoteEvent& ev, int32_t interval);
// The restart the pitch-LFO commands ask for.
void reset_pitch_lfo(Track& tr, uint8_t tied);

// --- controller effects (controller_effects.cpp)
void controller_setup(Track& tr, NoteEvent& ev);         // step 6
void amplitude_lfo_align(Track& tr, NoteEvent& ev);      // step 9
void amplitude_lfo_note_reset(Track& tr, NoteEvent& ev); // step 12.2
void controller_start_value(Track& tr, NoteEvent& ev);   // step 12.4
void envelope_note_end(Track& tr, NoteEvent& ev);        // step 21
void controller_span_start(Track& tr, NoteEvent& ev, Span& sp);
// Per-tick steps: envelope_step, controller_delay_step, amplitude_lfo_step
// and fade_step below.
void envelope_run(Track& tr, NoteEvent& ev, Span& sp, int32_t t);
void amplitude_lfo_run(Track& tr, NoteEvent& ev, Span& sp, int32_t t);
bool fade_run(Track& tr, NoteEvent& ev, Span& sp, int32_t t);
void envelope_turnover(Track& tr);                       // after a span's last tick
// The restart the controller-LFO commands ask for.
void reset_amplitude_lfo(Track& tr, uint8_t level, uint8_t tied);
// One tick of the fade.
void fade_tick(Track& tr);

// --- the steps render_span runs for every tick. Most ticks of most notes
// have an effect idle; its test stays here, inline, and only a running
// effect costs a call.

inline void glide_step(Track& tr, NoteEvent& ev, Span& sp, int32_t t) {
    if (ev.bend.mode == 0 || ev.bend.delay > t) return;
    glide_run(tr, ev, sp, t);
}

inline void modulation_delay_step(Track& tr, NoteEvent&, Span& sp, int32_t) {
    // Mode 0 leaves the vibrato to the sound module: the depth goes out as
    // the modulation wheel once the delay has passed after the key-on.
    if (sp.plfo_run == -1 && tr.conv.notes.since_keyon == sp.pitch_delay) send_modulation(tr, sp.pitch_depth);
}

inline void pitch_lfo_step(Track& tr, NoteEvent& ev, Span& sp, int32_t t) {
    if (sp.plfo_run == 1) pitch_lfo_run(tr, ev, sp, t);
}

inline void envelope_step(Track& tr, NoteEvent& ev, Span& sp, int32_t t) {
    if (sp.env_index < 0 || sp.env_index >= 8 || t != ev.env_ticks[static_cast<size_t>(sp.env_index)]) return;
    envelope_run(tr, ev, sp, t);
}

inline void controller_delay_step(Track& tr, NoteEvent& ev, Span& sp, int32_t t) {
    if (sp.alfo_run == -1 && t == sp.amplitude_delay)
        send_controller_cached(tr, ev.amplitude_lfo.controller, data_byte(sp.amplitude_depth));
}

inline void amplitude_lfo_step(Track& tr, NoteEvent& ev, Span& sp, int32_t t) {
    if (sp.alfo_run == 1) amplitude_lfo_run(tr, ev, sp, t);
}

// Fade step; true when a fade-out reached 0 and the span must stop (the
// caller then adds the rest of the span to pending_delta).
inline bool fade_step(Track& tr, NoteEvent& ev, Span& sp, int32_t t) {
    return tr.st.fade.fade_dir != 0 && fade_run(tr, ev, sp, t);
}

}  // namespace melkon
