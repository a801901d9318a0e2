// The effect steps that play_note and render_span run at their places:
// pitch effects (portamento, automatic bend, pitch LFO) and controller
// effects (controller LFO, envelopes, fades). The steps of one tick are
// written here as the music has them, one tick at a time; the tick loop
// runs most ticks of a note through a faster form of the same steps
// (notes/fast_ticks.h), which must write the same events.
#pragma once
#include <algorithm>
#include <climits>
#include <cstdint>

#include "run/waveform.h"
#include "notes/note_engine.h"
#include "notes/note_event.h"
#include "run/wrap.h"
#include "run/track_state.h"
#include "writers/writers.h"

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

// --- pitch effects (pitch_effects.cpp), in the order a note event runs them
void pitch_delay_rebase(Track& tr, NoteEvent& ev);       // as the event starts
void pitch_setup(Track& tr, NoteEvent& ev);              // at every event: depth and waveform
void portamento_travel(Track& tr, NoteEvent& ev);        // at every event: the glide's whole semitones
void pitch_lfo_align(Track& tr, NoteEvent& ev);          // at every note: the LFO's clock
void modulation_delay_rebase(Track& tr, NoteEvent& ev);  // at a tie's continuation
void pitch_lfo_note_reset(Track& tr, NoteEvent& ev);     // at a new note or rest
void modulation_restart(Track& tr, NoteEvent& ev);       // at a new note
void auto_bend_setup(Track& tr, NoteEvent& ev);          // once the keys are settled, before the first span
void record_pitch_depth(Track& tr, NoteEvent& ev);       // at the end of every event but a wait
// The restart the pitch-LFO commands ask for.
void reset_pitch_lfo(Track& tr, uint8_t tied);

// --- controller effects (controller_effects.cpp)
void controller_setup(Track& tr, NoteEvent& ev);         // at every event: waveform, envelope points
void amplitude_lfo_align(Track& tr, NoteEvent& ev);      // at every note: the LFO's clock
void amplitude_lfo_note_reset(Track& tr, NoteEvent& ev); // at a new note
void controller_start_value(Track& tr, NoteEvent& ev);   // at a new note
void envelope_note_end(Track& tr, NoteEvent& ev);        // after the last tick of a note
void envelope_turnover(Track& tr);                       // after a span's last tick
// The restart the controller-LFO commands ask for.
void reset_amplitude_lfo(Track& tr, uint8_t level, uint8_t tied);
// One tick of the fade (it writes through the track).
void fade_tick(Track& tr);

// --- the steps of render_span, which run at every tick of a span. They
// work on the span (Span), which holds the event's settings and the state
// they change: render_span takes that state from the run and the track when
// the span starts (span_take) and gives it back when it ends
// (span_give_back). Between the two nothing may read or change it elsewhere.

// Bend units of the pitch LFO: mode 1 scales 64 to 682, about a semitone.
inline int32_t scaled(int32_t v, uint8_t mode) { return mode == 1 ? v * 1067 / 100 : v; }

// How each LFO runs for an event: 0 not at all, -1 as its delay step only
// (mode 0: the sound module does the work), +1 rendered here. A pitch depth
// of 0 or less and a controller depth of 0x80 are no LFO.
inline int8_t pitch_lfo_run(const TrackState& s, const PitchLfo& l) {
    if (l.depth <= 0 || !(s.effect_flags & effect_pitch_lfo)) return 0;
    return l.mode == 0 ? -1 : 1;
}
inline int8_t amplitude_lfo_run(const TrackState& s, const AmplitudeLfo& l) {
    if (l.depth == -128 || !(s.effect_flags & effect_amplitude_lfo)) return 0;
    return l.mode == 0 ? -1 : 1;
}

// The three envelopes of a note.
inline constexpr size_t env_pitch = 0, env_amplitude = 1, env_pressure = 2;

inline void span_take(Track& tr, NoteEvent& ev, Span& sp) {
    const TrackState& s = tr.st;
    Conversion& conv = tr.conv;
    sp.keys_sound = s.new_keys[0] != 0x80;
    sp.fading = s.fade.fade_dir != 0;
    sp.keyon_status = static_cast<uint8_t>(0x90 | (s.channel & 0x0F));
    sp.velocity = data_byte(s.velocity);
    sp.bend = ev.bend;
    sp.pitch_lfo = ev.pitch_lfo;
    sp.amplitude_lfo = ev.amplitude_lfo;
    sp.pitch_speed = lfo_speed(ev.pitch_lfo.speed);
    sp.amplitude_speed = lfo_speed(ev.amplitude_lfo.speed);
    sp.pitch_waveform = user_waveform(conv, ev.pitch_lfo.waveform);
    sp.amplitude_waveform = user_waveform(conv, ev.amplitude_lfo.waveform);

    // Pitch effects.
    sp.interval = tr.args.bend_interval;
    sp.pitch_depth = ev.pitch_lfo.depth;
    sp.pitch_amplitude = scaled(sp.pitch_depth, ev.pitch_lfo.mode);
    sp.pitch_delay = ev.pitch_lfo.delay;
    sp.plfo_run = pitch_lfo_run(s, ev.pitch_lfo);
    // Controller effects; a depth of 0x80 is no controller LFO.
    sp.amplitude_depth = ev.amplitude_lfo.depth;
    sp.amplitude_delay = ev.amplitude_lfo.delay;
    sp.env_index = 0;
    sp.env_at = ev.env_ticks[0];
    // Which envelopes take their points stays so for the whole span: only
    // the points themselves change the states, and from 0 or 1 to 1.
    const StepTables& tab = s.step_tables;
    const EnvelopeState& e = conv.env;
    const bool pitch_points = tab.pitch_count != 0 && e.env_state[env_pitch] >= 0 && (s.effect_flags & effect_pitch_lfo);
    const bool amplitude_points =
        tab.amplitude_count != 0 && e.env_state[env_amplitude] >= 0 && (s.effect_flags & effect_amplitude_lfo);
    sp.pressure_sends = tab.pressure_count != 0 && e.env_state[env_pressure] >= 0 && (s.effect_flags & effect_pressure);
    sp.points_in_stretch = !pitch_points && !amplitude_points;
    sp.pressure_status = static_cast<uint8_t>(0xD0 | (s.channel & 0x0F));
    sp.pressure_table = tab.pressure.data();
    sp.env = &conv.env;
    sp.env_ticks = ev.env_ticks.data();
    sp.alfo_run = amplitude_lfo_run(s, ev.amplitude_lfo);

    sp.plfo = conv.plfo;
    sp.alfo = conv.alfo;
    sp.bend_offset = s.bend_offset;
    sp.glide_bend = s.glide_bend;
    sp.legato_bend = s.legato_bend;
    sp.vibrato_bend = s.vibrato_bend;
    sp.glide_acc = ev.glide_acc;
    sp.since_keyon = conv.notes.since_keyon;
    sp.keyon_seen = conv.notes.keyon_seen;
    sp.w.take(tr);
}

inline void span_give_back(Track& tr, NoteEvent& ev, Span& sp) {
    TrackState& s = tr.st;
    Conversion& conv = tr.conv;
    conv.plfo = sp.plfo;
    conv.alfo = sp.alfo;
    s.glide_bend = sp.glide_bend;
    s.vibrato_bend = sp.vibrato_bend;
    ev.glide_acc = sp.glide_acc;
    conv.notes.since_keyon = sp.since_keyon;
    conv.notes.keyon_seen = sp.keyon_seen;
    sp.w.give_back(tr);
}

// The clocks the effects keep run on by n ticks.
inline void pass_clocks(Span& sp, uint32_t n) {
    sp.plfo.plfo_clock = wrap_add(sp.plfo.plfo_clock, n);
    sp.alfo.alfo_clock = wrap_add(sp.alfo.alfo_clock, n);
    sp.since_keyon = wrap_add(sp.since_keyon, n);
}

// The channel's bend from the span's bend components.
[[gnu::always_inline]] inline void span_pitch_bend(Span& sp) {
    sp.w.pitch_bend(bend_sum(sp.bend_offset, sp.glide_bend, sp.legato_bend, sp.vibrato_bend));
}

// --- pitch effects

// One glide tick: the bend goes out every interval-th call, with the glide's
// value before this tick's move; then glide_bend moves by the event's slope
// and its fraction. Interval 0 only restarts the count.
[[gnu::always_inline]] inline void glide_tick(Span& sp, int32_t interval) {
    int8_t& count = sp.plfo.glide_counter;
    if (interval == 0) {
        count = 0;
        return;
    }
    count = static_cast<int8_t>(count + 1);
    if (count >= interval) {
        span_pitch_bend(sp);
        count = 0;
    }
    sp.glide_bend = static_cast<int16_t>(sp.glide_bend + sp.bend.speed);
    sp.glide_acc += sp.bend.fraction;
    if (sp.glide_acc > 255) {
        sp.glide_acc -= 256;
        sp.glide_bend = static_cast<int16_t>(sp.glide_bend + sp.bend.mode);
    }
}

// Portamento or automatic bend, from its delay on.
inline void glide_step(Span& sp, int32_t t) {
    if (sp.bend.mode == 0 || sp.bend.delay > t) return;
    if (sp.bend.delay == t) {
        sp.glide_acc = 0;
        glide_tick(sp, 0);
    }
    if (t == sp.end) sp.interval = 1;
    glide_tick(sp, sp.interval);
}

// Mode 0 leaves the vibrato to the sound module: the depth goes out as the
// modulation wheel once the delay has passed after the key-on.
inline void modulation_delay_step(Span& sp) {
    if (sp.plfo_run == -1 && sp.since_keyon == sp.pitch_delay) sp.w.modulation(sp.pitch_depth);
}

// The count of an LFO's samples: true every interval-th tick and at the
// span's last (last).
[[gnu::always_inline]] inline bool sample_due(int32_t& sample, int32_t interval, bool last) {
    sample += 1;
    if (sample >= interval || last) {
        sample = 0;
        return true;
    }
    return false;
}

// Samples a slope or point value: writes every interval-th time and at the
// span's last tick (last).
[[gnu::always_inline]] inline void sample_bend(Span& sp, bool last) {
    if (sample_due(sp.plfo.plfo_sample, sp.interval, last)) span_pitch_bend(sp);
}

[[gnu::always_inline]] inline void add_vibrato(Span& sp, int32_t v) { sp.vibrato_bend = static_cast<int16_t>(sp.vibrato_bend + v); }

// One tick of a sawtooth (0), triangle (2) or one-shot rise (3) of
// amplitude a, a quarter period `speed` ticks: the bend goes out every
// interval-th tick and at the span's last, with the vibrato before this
// tick's move; then the vibrato moves along the slope. The sawtooth rises
// from 0 to a, drops by 2a and rises again; the triangle rises to a, then
// runs down to -a and up to a by turns; the one-shot rises to a and holds.
[[gnu::always_inline]] inline void slope_lfo(Span& sp, bool last) {
    PitchLfoState& p = sp.plfo;
    const uint8_t w = sp.pitch_lfo.waveform;
    const int32_t speed = sp.pitch_speed, a = sp.pitch_amplitude;
    if (p.plfo_next == 0) {
        p.plfo_next = w == 2 ? speed : 2 * speed;
        p.plfo_slope = slope_step(0, a, p.plfo_next);
        p.plfo_acc = 0;
    }
    sample_bend(sp, last);
    if (p.plfo_phase >= p.plfo_next) {
        // The end of a segment: the next one starts.
        p.plfo_acc = 0;
        if (w == 0) {
            p.plfo_slope = slope_step(-a, a, 4 * speed);
            add_vibrato(sp, -2 * a);
            p.plfo_next = wrap_add(p.plfo_next, 4 * speed);
        } else if (w == 2) {
            p.plfo_slope = slope_step(0, -2 * a * p.plfo_slope.direction, 2 * speed);
            p.plfo_next = wrap_add(p.plfo_next, 2 * speed);
        } else {
            sp.plfo_run = 0;  // the one-shot holds its peak
            return;
        }
    }
    add_vibrato(sp, p.plfo_slope.whole);
    p.plfo_acc = static_cast<uint16_t>(p.plfo_acc + p.plfo_slope.fraction);
    if (p.plfo_acc > 255) {
        p.plfo_acc = static_cast<uint16_t>(p.plfo_acc - 256);
        add_vibrato(sp, p.plfo_slope.direction);
    }
}

// The square writes the level set at the previous switch, then switches.
inline void square_lfo(Span& sp) {
    PitchLfoState& p = sp.plfo;
    const int32_t a = sp.pitch_amplitude;
    if (p.plfo_phase < p.plfo_next) return;
    span_pitch_bend(sp);
    if (p.plfo_phase == 0 && p.plfo_next == 0) {
        add_vibrato(sp, a);
        p.plfo_index = wrap_add(p.plfo_index, 1);
    } else {
        p.plfo_index = wrap_add(p.plfo_index, 1);
        add_vibrato(sp, (p.plfo_index & 1) ? 2 * a : -2 * a);
    }
    p.plfo_next = wrap_add(p.plfo_next, 2 * sp.pitch_speed);
}

// The point after `index` of a user waveform of n points: at its end it
// stops (type 0, the LFO's run flag goes to 0), loops to its loop point
// (1) or runs back from the next-to-last point (2); other types take no
// further points.
inline void next_user_point(int32_t& index, int8_t& run, const Waveform& wf, int32_t n) {
    index += 1;
    if (index < n) return;
    if (wf.loop_type == 0)
        run = 0;
    else if (wf.loop_type == 1)
        index = waveform_loop_point(wf);
    else if (wf.loop_type == 2)
        index = 2 - index;
    else
        index = n;
}

// A user waveform plays its points as bend values, one every speed ticks;
// at its end it stops (type 0), loops to loop_point (1) or runs back (2).
// The points go forward, then back: the two moves are tested one after the
// other, so with a negative speed (the next point's tick moves back) the
// turn at the end takes its first point back at the same tick.
inline void user_lfo(Span& sp, bool last, const Waveform& wf) {
    PitchLfoState& p = sp.plfo;
    if (p.plfo_phase < p.plfo_next) return;
    const int32_t n = waveform_length(wf);
    const int32_t speed = sp.pitch_lfo.speed;  // as the data gives it
    const uint8_t mode = sp.pitch_lfo.mode;
    if (p.plfo_index >= 0) {
        if (n > p.plfo_index) {
            sp.vibrato_bend = static_cast<int16_t>(scaled(waveform_point(wf, p.plfo_index), mode));
            sample_bend(sp, last);
        }
        p.plfo_next = wrap_add(p.plfo_next, speed);
        next_user_point(p.plfo_index, sp.plfo_run, wf, n);
    }
    if (p.plfo_index < 0 && p.plfo_phase >= p.plfo_next) {
        sp.vibrato_bend = static_cast<int16_t>(scaled(waveform_point(wf, -p.plfo_index), mode));
        sample_bend(sp, last);
        p.plfo_index += 1;
        p.plfo_next = wrap_add(p.plfo_next, speed);
    }
}

inline void pitch_lfo_step(Span& sp, int32_t t) {
    if (sp.plfo_run != 1) return;
    PitchLfoState& p = sp.plfo;
    if (p.plfo_clock < sp.pitch_delay) return;  // waiting: the phase stands still
    if (p.plfo_clock == sp.pitch_delay) p.plfo_sample = 0;
    const uint8_t w = sp.pitch_lfo.waveform;
    if (w == 1) {
        square_lfo(sp);
    } else if (w <= 3) {
        slope_lfo(sp, t == sp.end);
    } else if (sp.pitch_waveform != nullptr) {
        user_lfo(sp, t == sp.end, *sp.pitch_waveform);
    }
    p.plfo_phase = wrap_add(p.plfo_phase, 1);
}

// --- controller effects

inline void restart_alfo(AmplitudeLfoState& a) {
    a.alfo_next = a.alfo_index = a.alfo_phase = 0;
    a.alfo_acc = 0;
}

// A point of a user waveform around the center: above it for a positive
// depth, mirrored below it otherwise.
inline int32_t around_center(const AmplitudeLfo& l, int8_t depth, int32_t point) {
    return depth > 0 ? l.center + point : l.center - point;
}

// The point a running user waveform stands at (a negative index runs back).
inline int32_t current_point(const Waveform& wf, int32_t index) {
    return waveform_point(wf, index < 0 ? -index : index);
}

// Every controller value goes out as a data byte: values the data pushes
// outside 0-127 are limited to it.
[[gnu::always_inline]] inline void span_controller(Span& sp, uint8_t controller, int32_t v) { sp.w.controller_cached(controller, data_byte(v)); }

// The pressure envelope's point i: channel pressure, when the value is new.
template <bool room_made = false>
[[gnu::always_inline]] inline void pressure_point(const Span& sp, HeldWriter& w, size_t i) {
    EnvelopeState& e = *sp.env;
    const int32_t value = sp.pressure_table[i];
    if (value == e.last_pressure) return;
    w.emit2<room_made>(sp.pressure_status, data_byte(value));
    e.last_pressure = value;
    e.env_state[env_pressure] = 1;
}

inline void next_envelope_point(Span& sp) {
    sp.env_index += 1;
    if (sp.env_index < 8) sp.env_at = sp.env_ticks[sp.env_index];
}

// An envelope point: the pitch envelope sets the pitch LFO's depth (or the
// modulation wheel), the amplitude envelope the controller LFO's depth (or
// the controller), the pressure envelope writes channel pressure.
inline void envelope_point(Track& tr, Span& sp, int32_t t) {
    const size_t i = static_cast<size_t>(sp.env_index);
    const TrackState& s = tr.st;
    const StepTables& tab = s.step_tables;
    EnvelopeState& e = tr.conv.env;

    if (tab.pitch_count != 0 && e.env_state[env_pitch] >= 0 && (s.effect_flags & effect_pitch_lfo)) {
        if (sp.pitch_lfo.mode == 0) {
            sp.w.modulation(tab.pitch[i]);
        } else {
            sp.pitch_depth = tab.pitch[i];
            sp.pitch_amplitude = scaled(sp.pitch_depth, sp.pitch_lfo.mode);
            sp.pitch_delay = t;
            if (sp.pitch_lfo.sync == 0) {
                PitchLfoState& p = sp.plfo;
                p.plfo_next = p.plfo_index = p.plfo_phase = 0;
                p.plfo_acc = 0;
                sp.vibrato_bend = 0;
                p.plfo_clock = 0;
            }
        }
        e.env_state[env_pitch] = 1;
    }
    if (tab.amplitude_count != 0 && e.env_state[env_amplitude] >= 0 && (s.effect_flags & effect_amplitude_lfo)) {
        uint8_t low = static_cast<uint8_t>(tab.amplitude[i] & 0xFF);
        if (sp.amplitude_lfo.mode == 0) {
            // The point itself is the controller value: limited to 0-127.
            span_controller(sp, sp.amplitude_lfo.controller, tab.amplitude[i]);
        } else {
            sp.amplitude_depth = static_cast<int8_t>(low);
            sp.amplitude_delay = t;
            if (sp.amplitude_lfo.sync == 0) {
                restart_alfo(sp.alfo);
                sp.alfo.alfo_clock = 0;
            }
        }
        e.env_state[env_amplitude] = 1;
    }
    if (sp.pressure_sends) pressure_point(sp, sp.w, i);
    next_envelope_point(sp);
}

inline void envelope_step(Track& tr, Span& sp, int32_t t) {
    if (sp.env_index < 0 || sp.env_index >= 8 || t != sp.env_at) return;
    envelope_point(tr, sp, t);
}

inline void controller_delay_step(Span& sp, int32_t t) {
    if (sp.alfo_run == -1 && t == sp.amplitude_delay)
        sp.w.controller_cached(sp.amplitude_lfo.controller, data_byte(sp.amplitude_depth));
}

// Sends the level every interval-th time and at the span's last tick (last).
// Only a software LFO (mode other than 0) samples its level.
[[gnu::always_inline]] inline void sample_level(Span& sp, bool last) {
    if (sample_due(sp.alfo.alfo_sample, sp.interval, last))
        span_controller(sp, sp.amplitude_lfo.controller, sp.alfo.alfo_level);
}

// One tick of a sawtooth (0), triangle (2) or one-shot (3) of the
// controller LFO, which falls from the center by the depth (a negative
// depth rises from center + depth): the level goes out every interval-th
// tick and at the span's last, before this tick's move; then the level
// moves along the slope, kept a data byte.
[[gnu::always_inline]] inline void slope_alfo(Span& sp, bool last) {
    AmplitudeLfoState& a = sp.alfo;
    const AmplitudeLfo& l = sp.amplitude_lfo;
    const int32_t depth = sp.amplitude_depth, speed = sp.amplitude_speed;
    if (a.alfo_next == 0) {
        a.alfo_next = l.waveform == 2 ? 2 * speed : 4 * speed;
        a.alfo_acc = 0;
        if (depth > 0) {
            a.alfo_slope = slope_step(l.level, l.level - depth, a.alfo_next);
            a.alfo_level = data_byte(l.center);
        } else {
            a.alfo_slope = slope_step(l.level + depth, l.level - 1, a.alfo_next);
            a.alfo_level = data_byte(l.center + depth);
        }
    }
    sample_level(sp, last);
    if (a.alfo_phase >= a.alfo_next) {
        // The end of a segment: the sawtooth jumps back, the triangle turns.
        a.alfo_acc = 0;
        if (l.waveform == 0) {
            a.alfo_level = data_byte(a.alfo_level + depth);
            a.alfo_next = wrap_add(a.alfo_next, 4 * speed);
        } else if (l.waveform == 2) {
            a.alfo_slope.whole = static_cast<int16_t>(-a.alfo_slope.whole);
            a.alfo_slope.direction = -a.alfo_slope.direction;
            a.alfo_next = wrap_add(a.alfo_next, 2 * speed);
        } else {
            sp.alfo_run = 0;  // the one-shot holds
            return;
        }
    }
    int32_t v = a.alfo_level + a.alfo_slope.whole;
    a.alfo_acc = static_cast<uint16_t>(a.alfo_acc + a.alfo_slope.fraction);
    if (a.alfo_acc > 255) {
        a.alfo_acc = static_cast<uint16_t>(a.alfo_acc - 256);
        v += a.alfo_slope.direction;
    }
    a.alfo_level = data_byte(v);
}

// The square alternates between its start value and that value + depth.
inline void square_alfo(Span& sp) {
    AmplitudeLfoState& a = sp.alfo;
    int64_t switch_at = int64_t{2} * sp.amplitude_speed * a.alfo_index;
    if (switch_at > a.alfo_phase) return;
    span_controller(sp, sp.amplitude_lfo.controller, a.alfo_level);
    a.alfo_index = wrap_add(a.alfo_index, 1);
    int32_t depth = sp.amplitude_depth;
    a.alfo_level = data_byte((a.alfo_index & 1) ? a.alfo_level + depth : a.alfo_level - depth);
}

// A user waveform: the value sent at a point is the one computed at the
// point before.
inline void user_alfo(Span& sp, bool last, const Waveform& wf) {
    AmplitudeLfoState& a = sp.alfo;
    const AmplitudeLfo& l = sp.amplitude_lfo;
    if (a.alfo_phase < a.alfo_next) return;
    const int32_t n = waveform_length(wf);
    const int32_t speed = sp.amplitude_speed;
    if (a.alfo_index >= 0) {
        if (n > a.alfo_index) {
            sample_level(sp, last);
            a.alfo_level = data_byte(around_center(l, sp.amplitude_depth, waveform_point(wf, a.alfo_index)));
        }
        a.alfo_next = wrap_add(a.alfo_next, speed);
        next_user_point(a.alfo_index, sp.alfo_run, wf, n);
    } else {
        sample_level(sp, last);
        a.alfo_level = data_byte(around_center(l, sp.amplitude_depth, waveform_point(wf, -a.alfo_index)));
        a.alfo_index += 1;
        a.alfo_next = wrap_add(a.alfo_next, speed);
    }
}

inline void amplitude_lfo_step(Span& sp, int32_t t) {
    if (sp.alfo_run != 1) return;
    AmplitudeLfoState& a = sp.alfo;
    const AmplitudeLfo& l = sp.amplitude_lfo;
    if (a.alfo_clock < sp.amplitude_delay) {
        span_controller(sp, l.controller, l.center);
        return;
    }
    const Waveform* wf = sp.amplitude_waveform;
    if (a.alfo_clock == sp.amplitude_delay) {
        a.alfo_sample = 0;
        if (wf) a.alfo_level = data_byte(around_center(l, sp.amplitude_depth, current_point(*wf, a.alfo_index)));
    }
    if (l.waveform == 1)
        square_alfo(sp);
    else if (l.waveform <= 3)
        slope_alfo(sp, t == sp.end);
    else if (wf)
        user_alfo(sp, t == sp.end, *wf);
    a.alfo_phase = wrap_add(a.alfo_phase, 1);
}

// Fade step; true when a fade-out reached 0 and the span must stop (the
// caller then adds the rest of the span to the pending delta). The fade
// writes through the track: the span's writer is given back around it.
inline bool fade_step(Track& tr, Span& sp) {
    if (!sp.fading) return false;
    sp.w.give_back(tr);
    fade_tick(tr);
    sp.w.take(tr);
    const Fade& f = tr.st.fade;
    return f.fade_level <= 0 && f.fade_dir == -1;
}

}  // namespace melkon
