// The effect steps that play_note and render_span run at their places:
// pitch effects (portamento, automatic bend, pitch LFO) and controller
// effects (controller LFO, envelopes, fades). Step numbers are those of the
// note engine's procedure.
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
// The restart the pitch-LFO commands ask for.
void reset_pitch_lfo(Track& tr, uint8_t tied);

// --- controller effects (controller_effects.cpp)
void controller_setup(Track& tr, NoteEvent& ev);         // step 6
void amplitude_lfo_align(Track& tr, NoteEvent& ev);      // step 9
void amplitude_lfo_note_reset(Track& tr, NoteEvent& ev); // step 12.2
void controller_start_value(Track& tr, NoteEvent& ev);   // step 12.4
void envelope_note_end(Track& tr, NoteEvent& ev);        // step 21
void envelope_turnover(Track& tr);                       // after a span's last tick
// The restart the controller-LFO commands ask for.
void reset_amplitude_lfo(Track& tr, uint8_t level, uint8_t tied);
// One tick of the fade (it writes through the track).
void fade_tick(Track& tr);

// --- the steps of render_span. They run for every tick of every note, so
// they are inline and work on the span (Span), which holds the event's
// settings and the state they change: render_span takes that state from the
// run and the track when the span starts (span_take) and gives it back when
// it ends (span_give_back). Between the two nothing may read or change it
// elsewhere.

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

// --- the moving state of the glide and of the built-in slopes, in small
// parts: the full steps below and the loops over stretches of plain ticks
// move them with the same functions, and a loop keeps such a part in
// registers.

struct GlideRegs {
    int8_t counter;
    int16_t bend;
    int64_t acc;
};
inline GlideRegs glide_regs(const Span& sp) { return {sp.plfo.glide_counter, sp.glide_bend, sp.glide_acc}; }
inline void put_back(Span& sp, const GlideRegs& r) {
    sp.plfo.glide_counter = r.counter;
    sp.glide_bend = r.bend;
    sp.glide_acc = r.acc;
}

// One glide tick: true when the bend goes out (every interval-th call, with
// the glide's value before this tick's move); then glide_bend moves by the
// event's slope. Interval 0 only restarts the count. With `every` the caller
// knows that the count reaches the interval at this tick.
template <bool every = false>
[[gnu::always_inline]] inline bool glide_advance(GlideRegs& r, const BendSettings& b, int32_t interval) {
    if (!every && interval == 0) {
        r.counter = 0;
        return false;
    }
    bool write = every;
    if (every) {
        r.counter = 0;
    } else {
        r.counter = static_cast<int8_t>(r.counter + 1);
        if (r.counter >= interval) {
            write = true;
            r.counter = 0;
        }
    }
    r.bend = static_cast<int16_t>(r.bend + b.speed);
    r.acc += b.fraction;
    if (r.acc > 255) {
        r.acc -= 256;
        r.bend = static_cast<int16_t>(r.bend + b.mode);
    }
    return write;
}

// The count of an LFO's samples: true every interval-th tick and at the
// span's last (last); with `every` the caller knows it is true.
template <bool every>
[[gnu::always_inline]] inline bool sample_due(int32_t& sample, int32_t interval, bool last) {
    if (!every) sample += 1;
    if (every || sample >= interval || last) {
        sample = 0;
        return true;
    }
    return false;
}

// A built-in slope of the pitch LFO (sawtooth, triangle, one-shot) with the
// vibrato it moves.
struct PitchSlopeRegs {
    int32_t next, phase, sample;
    uint16_t acc;
    Slope slope;
    int8_t run;
    int16_t vibrato;
    // The slopes after a turn, by the direction before it, once worked out
    // (a loop over many ticks turns many times with the same amplitude and
    // speed; each slope takes two divisions).
    Slope turn[2] = {};
    bool turn_known[2] = {false, false};
};
inline PitchSlopeRegs pitch_slope_regs(const Span& sp) {
    const PitchLfoState& p = sp.plfo;
    return {p.plfo_next, p.plfo_phase, p.plfo_sample, p.plfo_acc, p.plfo_slope, sp.plfo_run, sp.vibrato_bend};
}

// The slope after a turn of the sawtooth (0) or the triangle (2).
inline Slope turn_slope(PitchSlopeRegs& r, uint8_t w, int32_t speed, int32_t a) {
    const size_t k = r.slope.direction > 0 ? 1 : 0;
    if (!r.turn_known[k]) {
        r.turn[k] = w == 0 ? slope_step(-a, a, 4 * speed) : slope_step(0, -2 * a * r.slope.direction, 2 * speed);
        r.turn_known[k] = true;
    }
    return r.turn[k];
}
inline void put_back(Span& sp, const PitchSlopeRegs& r) {
    PitchLfoState& p = sp.plfo;
    p.plfo_next = r.next;
    p.plfo_phase = r.phase;
    p.plfo_sample = r.sample;
    p.plfo_acc = r.acc;
    p.plfo_slope = r.slope;
    sp.plfo_run = r.run;
    sp.vibrato_bend = r.vibrato;
}

// A built-in slope of the controller LFO with the level it sends.
struct LevelSlopeRegs {
    int32_t next, phase, sample;
    uint16_t acc;
    Slope slope;
    int8_t run;
    uint8_t level;
};
inline LevelSlopeRegs level_slope_regs(const Span& sp) {
    const AmplitudeLfoState& a = sp.alfo;
    return {a.alfo_next, a.alfo_phase, a.alfo_sample, a.alfo_acc, a.alfo_slope, sp.alfo_run, a.alfo_level};
}
inline void put_back(Span& sp, const LevelSlopeRegs& r) {
    AmplitudeLfoState& a = sp.alfo;
    a.alfo_next = r.next;
    a.alfo_phase = r.phase;
    a.alfo_sample = r.sample;
    a.alfo_acc = r.acc;
    a.alfo_slope = r.slope;
    sp.alfo_run = r.run;
    a.alfo_level = r.level;
}

// One glide tick: writes the bend every interval-th call (interval 0 only
// restarts the count), then moves glide_bend by the event's slope.
[[gnu::always_inline]] inline void glide_tick(Span& sp, int32_t interval) {
    GlideRegs r = glide_regs(sp);
    if (glide_advance(r, sp.bend, interval)) span_pitch_bend(sp);
    put_back(sp, r);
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

// Samples a slope or point value: writes every interval-th time and at the
// span's last tick (last).
[[gnu::always_inline]] inline void sample_bend(Span& sp, bool last) {
    if (sample_due<false>(sp.plfo.plfo_sample, sp.interval, last)) span_pitch_bend(sp);
}

[[gnu::always_inline]] inline void add_vibrato(Span& sp, int32_t v) { sp.vibrato_bend = static_cast<int16_t>(sp.vibrato_bend + v); }

// One tick of a sawtooth (0), triangle (2) or one-shot rise (3) of
// amplitude a, speed ticks a quarter period: true when the bend goes out
// (every interval-th tick and at the span's last, with the vibrato before
// this tick's move); then the vibrato moves. The phase is the caller's to
// advance.
template <bool every = false>
[[gnu::always_inline]] inline bool pitch_slope_advance(PitchSlopeRegs& r, uint8_t w, int32_t speed, int32_t a,
                                                       int32_t interval, bool last) {
    if (r.next == 0) {
        r.next = w == 2 ? speed : 2 * speed;
        r.slope = slope_step(0, a, r.next);
        r.acc = 0;
    }
    const bool write = sample_due<every>(r.sample, interval, last);
    if (r.phase >= r.next) {
        r.acc = 0;
        if (w == 0) {
            r.slope = turn_slope(r, w, speed, a);
            r.vibrato = static_cast<int16_t>(r.vibrato - 2 * a);
            r.next = wrap_add(r.next, 4 * speed);
        } else if (w == 2) {
            r.slope = turn_slope(r, w, speed, a);
            r.next = wrap_add(r.next, 2 * speed);
        } else {
            r.run = 0;  // the one-shot holds its peak
            return write;
        }
    }
    // The carry of the fraction comes as good as at random: it is added
    // without a branch (the vibrato, unlike the level below, is not limited,
    // so this keeps its chain from tick to tick short).
    r.acc = static_cast<uint16_t>(r.acc + r.slope.fraction);
    const int32_t carry = -static_cast<int32_t>(r.acc > 255);  // all ones on a carry
    r.acc = static_cast<uint16_t>(r.acc - (carry & 256));
    r.vibrato = static_cast<int16_t>(r.vibrato + r.slope.whole + (carry & r.slope.direction));
    return write;
}

// Sawtooth (0), triangle (2) and one-shot rise (3).
[[gnu::always_inline]] inline void slope_lfo(Span& sp, bool last) {
    PitchSlopeRegs r = pitch_slope_regs(sp);
    if (pitch_slope_advance(r, sp.pitch_lfo.waveform, sp.pitch_speed, sp.pitch_amplitude, sp.interval, last))
        span_pitch_bend(sp);
    put_back(sp, r);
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
    if (sample_due<false>(sp.alfo.alfo_sample, sp.interval, last))
        span_controller(sp, sp.amplitude_lfo.controller, sp.alfo.alfo_level);
}

// One tick of a sawtooth (0), triangle (2) or one-shot (3) of the
// controller LFO l, which falls from the center by the depth (a negative
// depth rises from center + depth): true when the level goes out (every
// interval-th tick and at the span's last), the level sent in `sent`; then
// the level moves. The phase is the caller's to advance.
template <bool every = false>
[[gnu::always_inline]] inline bool level_slope_advance(LevelSlopeRegs& r, const AmplitudeLfo& l, int32_t depth,
                                                       int32_t speed, int32_t interval, bool last, uint8_t& sent) {
    if (r.next == 0) {
        r.next = l.waveform == 2 ? 2 * speed : 4 * speed;
        r.acc = 0;
        if (depth > 0) {
            r.slope = slope_step(l.level, l.level - depth, r.next);
            r.level = data_byte(l.center);
        } else {
            r.slope = slope_step(l.level + depth, l.level - 1, r.next);
            r.level = data_byte(l.center + depth);
        }
    }
    const bool write = sample_due<every>(r.sample, interval, last);
    if (write) sent = r.level;
    if (r.phase >= r.next) {
        r.acc = 0;
        if (l.waveform == 0) {
            r.level = data_byte(r.level + depth);
            r.next = wrap_add(r.next, 4 * speed);
        } else if (l.waveform == 2) {
            r.slope.whole = static_cast<int16_t>(-r.slope.whole);
            r.slope.direction = -r.slope.direction;
            r.next = wrap_add(r.next, 2 * speed);
        } else {
            r.run = 0;  // the one-shot holds
            return write;
        }
    }
    int32_t v = r.level + r.slope.whole;
    r.acc = static_cast<uint16_t>(r.acc + r.slope.fraction);
    if (r.acc > 255) {
        r.acc = static_cast<uint16_t>(r.acc - 256);
        v += r.slope.direction;
    }
    r.level = data_byte(v);
    return write;
}

// Sawtooth (0), triangle (2) and one-shot (3).
[[gnu::always_inline]] inline void slope_alfo(Span& sp, bool last) {
    LevelSlopeRegs r = level_slope_regs(sp);
    uint8_t sent = 0;
    if (level_slope_advance(r, sp.amplitude_lfo, sp.amplitude_depth, sp.amplitude_speed, sp.interval, last, sent))
        span_controller(sp, sp.amplitude_lfo.controller, sent);
    put_back(sp, r);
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

// --- stretches of plain ticks
//
// Most ticks of a note only move the running effects: no key goes on and no
// envelope point or delay of a modulation-wheel or controller step falls on
// them. A stretch of such ticks runs with the tests that cannot change
// inside it made once: at its first tick a glide or an LFO may start (its
// delay ends there), at its last the span may end.

// Ticks until a counter that goes up by one each tick reaches `to`.
inline uint32_t ticks_until(int32_t from, int32_t to) {
    return static_cast<uint32_t>(to) - static_cast<uint32_t>(from);
}

// What runs in a stretch: the glide, the pitch LFO (a built-in slope) and
// the controller LFO (-1 waiting: it sends its center; +1 a built-in slope),
// which of them start at the first tick, and whether the last tick is the
// span's last.
struct PlainTicks {
    int32_t first = 0;  // the stretch's first tick
    uint32_t n = 0;
    bool glide = false, glide_starts = false;
    bool pitch = false, pitch_starts = false;
    int8_t amplitude = 0;
    bool amplitude_starts = false;
    bool ends_span = false;
};

// Ticks a one-shot slope runs before the tick at which its phase reaches
// its end (0 while it has not started or has ended).
inline uint32_t one_shot_ticks(int32_t phase, int32_t next) {
    return next == 0 || phase >= next ? 0 : ticks_until(phase, next);
}

// The stretch of plain ticks from tick t on, the span having `left` ticks
// from t to its end, once the key-ons and the envelope point of tick t have
// been played; n = 0 when the rest of tick t needs the full steps (as with
// a fade, or an LFO other than a built-in slope).
inline PlainTicks plain_stretch(const Span& sp, int32_t t, uint32_t left) {
    PlainTicks p;
    if (sp.fading) return p;
    uint32_t n = left;
    if (sp.keys_sound) {
        // The next key-on or envelope point ends the stretch before its tick.
        const int32_t next = wrap_add(t, 1);
        if (sp.do_keyon) n = static_cast<uint32_t>(std::min<uint64_t>(n, ticks_until(next, sp.next_keyon) + uint64_t{1}));
        if (sp.env_index >= 0 && sp.env_index < 8 && !sp.points_in_stretch)
            n = static_cast<uint32_t>(std::min<uint64_t>(n, ticks_until(next, sp.env_at) + uint64_t{1}));
    }
    // The signed comparisons with the delays hold until a clock wraps.
    n = std::min(n, ticks_until(t, INT32_MIN));
    if (sp.bend.mode != 0) {
        if (sp.bend.delay > t) {
            n = std::min(n, ticks_until(t, sp.bend.delay));
        } else {
            p.glide = true;
            p.glide_starts = sp.bend.delay == t;
        }
    }
    if (sp.keyon_seen != 0) {
        if (sp.plfo_run == -1) n = std::min(n, ticks_until(sp.since_keyon, sp.pitch_delay));
        if (sp.alfo_run == -1) n = std::min(n, ticks_until(t, sp.amplitude_delay));
        if (sp.plfo_run == 1) {
            const int32_t c = sp.plfo.plfo_clock;
            if (c < sp.pitch_delay) {
                n = std::min(n, ticks_until(c, sp.pitch_delay));
            } else {
                const uint8_t w = sp.pitch_lfo.waveform;
                if (w == 1 || w > 3) return PlainTicks{};
                n = std::min(n, ticks_until(c, INT32_MIN));
                p.pitch = true;
                p.pitch_starts = c == sp.pitch_delay;
                // The one-shot stops at the end of its rise: that tick is a full one.
                if (w == 3) n = std::min(n, one_shot_ticks(sp.plfo.plfo_phase, sp.plfo.plfo_next));
            }
        }
        if (sp.alfo_run == 1) {
            const int32_t c = sp.alfo.alfo_clock;
            if (c < sp.amplitude_delay) {
                n = std::min(n, ticks_until(c, sp.amplitude_delay));
                p.amplitude = -1;
            } else {
                const uint8_t w = sp.amplitude_lfo.waveform;
                if (w == 1 || w > 3) return PlainTicks{};
                n = std::min(n, ticks_until(c, INT32_MIN));
                p.amplitude = 1;
                p.amplitude_starts = c == sp.amplitude_delay;
                if (w == 3) n = std::min(n, one_shot_ticks(sp.alfo.alfo_phase, sp.alfo.alfo_next));
            }
        }
    }
    p.first = t;
    p.n = n;
    p.ends_span = n == left;
    return p;
}

// Ticks of a stretch run in blocks of at most this many: each effect runs
// over the block on its own, keeping its few values in registers, and
// leaves what it sends in a table; a last loop then writes the events of
// the block in their order.
inline constexpr uint32_t plain_block_ticks = 256;
// The most a plain tick writes: two bends and a controller, each of at most
// a 4-byte delta, a status and two data bytes.
inline constexpr size_t plain_tick_bytes = 3 * 7 + 6;  // and the pressure of an envelope point

// The stretch-relative tick of the envelope point a stretch of n ticks
// from tick `first` plays next: the point env_index, if its tick lies after
// tick `after` (the point of the first tick was played before the stretch)
// and inside the stretch; n when there is none.
inline uint32_t next_point_in(const Span& sp, int32_t first, uint32_t after, uint32_t n) {
    if (!sp.keys_sound || !sp.points_in_stretch || sp.env_index < 0 || sp.env_index >= 8) return n;
    const uint32_t d = ticks_until(first, sp.env_at);
    return d > after && d < n ? d : n;
}

// What the effects of a block send at each of its ticks: the glide's bend
// (before the glide moves), the pitch LFO's bend (after the glide moved,
// before the vibrato moves) and the controller LFO's level.
struct PlainBlock {
    // The tables of values have room for a group of 8 past the block (see
    // linear_run).
    int16_t glide[plain_block_ticks + 8];    // glide_bend at the start of each tick, and after the last
    int16_t vibrato[plain_block_ticks + 8];  // vibrato_bend likewise
    bool glide_sends[plain_block_ticks];
    bool pitch_sends[plain_block_ticks];
    int16_t level[plain_block_ticks + 8];  // the controller value sent, -1 none
    // Where every tick sends: the two bends of each tick as the channel
    // takes them (limited to 14 bits) and their data bytes, low first.
    int16_t bend1[plain_block_ticks], bend2[plain_block_ticks];
    uint16_t data1[plain_block_ticks], data2[plain_block_ticks];
};

// The bends of ticks 0..n-1 of a block where every tick sends, with their
// data bytes: worked out for the whole block at once (the compiler runs
// these loops on many ticks in one step), so that the loop that writes the
// events only compares and stores.
template <bool glide, bool pitch>
[[gnu::always_inline]] inline void block_bends(PlainBlock& b, uint32_t n, int32_t still, int16_t held_glide,
                                               int16_t held_vibrato, bool opm_mode) {
    // The loops run over groups of 8 ticks, which the compiler turns into
    // one step each; the values past the block's end that the last group
    // reads are set to 0 first, and what it writes there is not read.
    const uint32_t groups = (n + 7) / 8;
    for (uint32_t j = 1; j < 8; ++j) {
        if (glide) b.glide[n + j] = 0;
        if (pitch) b.vibrato[n + j] = 0;
    }
    // The bend's sum in 16 bits, the components that stand still added once.
    const uint16_t base = static_cast<uint16_t>(still);
    const auto sum = [base](int16_t g, int16_t v) {
        return bend_limited(static_cast<int16_t>(static_cast<uint16_t>(base + static_cast<uint16_t>(g) + static_cast<uint16_t>(v))));
    };
    // (g++ at -O2 runs a loop side by side only when it needs no remainder:
    // the groups show it that it does not.)
    for (uint32_t g8 = 0; g8 < groups; ++g8) {
        for (uint32_t j = 0; j < 8; ++j) {
            const uint32_t k = g8 * 8 + j;
            const int16_t v = pitch ? b.vibrato[k] : held_vibrato;
            if (glide) b.bend1[k] = sum(b.glide[k], v);
            if (pitch) b.bend2[k] = sum(glide ? b.glide[k + 1] : held_glide, v);
        }
    }
    const auto data = [&](auto channel) {
        for (uint32_t g8 = 0; g8 < groups; ++g8) {
            for (uint32_t j = 0; j < 8; ++j) {
                const uint32_t k = g8 * 8 + j;
                if (glide) b.data1[k] = bend_data(channel(b.bend1[k]));
                if (pitch) b.data2[k] = bend_data(channel(b.bend2[k]));
            }
        }
    };
    if (!opm_mode) data([](int16_t v) { return v; });
    else data([](int16_t v) { return static_cast<int16_t>(fm_bend(v)); });
}

// Writes the events of ticks from..to-1 of a block where every tick sends
// (see block_bends), into room already made: what HeldWriter::pitch_bend
// and controller_cached write, the bends already limited and their data
// bytes worked out.
template <bool glide, bool pitch, int amplitude>
[[gnu::always_inline]] inline void write_every_ticks(HeldWriter& w, const PlainBlock& b, uint32_t from, uint32_t to,
                                                     uint8_t controller) {
    // The writer's state in locals: a store through a byte pointer could
    // otherwise change any of it, and the loop would reload it after every
    // event.
    uint8_t* at = w.out.at;
    int32_t delta = w.out.delta;
    uint8_t last_status = w.out.rs.last_status;
    const bool always = w.out.rs.status_mode == 0xFF;
    int16_t last_bend = w.cache.last_bend;
    uint8_t last_value = w.cache.last_controller_value;
    const uint8_t bend_status = w.bend_status, controller_status = w.controller_status;
    // Data bytes keep their low 7 bits, as HeldWriter::emit3 keeps them (the
    // data may name a controller above 127; the bends' are 7 bits already).
    const uint16_t control = controller & 0x7F;
    for (uint32_t k = from; k < to; ++k) {
        if (glide) {
            if (b.bend1[k] != last_bend) put_event3(at, delta, last_status, always, bend_status, b.data1[k]);
            last_bend = b.bend1[k];
        }
        if (pitch) {
            if (b.bend2[k] != last_bend) put_event3(at, delta, last_status, always, bend_status, b.data2[k]);
            last_bend = b.bend2[k];
        }
        if (amplitude != 0) {
            const uint8_t value = static_cast<uint8_t>(b.level[k]);
            if (value != last_value)
                put_event3(at, delta, last_status, always, controller_status,
                           static_cast<uint16_t>(control | (value & 0x7F) << 8));
            last_value = value;
        }
        delta = wrap_add(delta, 1);
    }
    w.out.at = at;
    w.out.delta = delta;
    w.out.rs.last_status = last_status;
    w.cache.last_bend = last_bend;
    w.cache.last_controller_value = last_value;
}

// A value that moves by `step` at every tick and by `carry` more whenever
// its fraction (acc, 0-255) runs past 255 as `fraction` (0-256) is added:
// the glide, and a built-in slope between its turns. Over `len` ticks the
// value before each tick's move goes to out[0..len-1], and value and acc
// are left as after the last tick. The carries up to tick k are those of
// acc + k * fraction over 256, so the ticks are worked out in groups of 8
// side by side (the compiler runs a group in one step); the last group may
// write up to 7 entries past out[len-1].
inline bool linear_fits(int64_t acc, int32_t fraction) { return acc >= 0 && acc <= 255 && fraction >= 0 && fraction <= 256; }
[[gnu::always_inline]] inline void linear_run(int16_t* out, uint32_t len, int16_t& value, int32_t& acc, int16_t step,
                                              int32_t fraction, int16_t carry) {
    // In 16 bits, where the value wraps; a group's fractions stay below 2,048.
    uint16_t lane_fraction[8], lane_step[8];
    for (size_t j = 0; j < 8; ++j) {
        lane_fraction[j] = static_cast<uint16_t>(j * static_cast<uint32_t>(fraction));
        lane_step[j] = static_cast<uint16_t>(j * static_cast<uint16_t>(step));
    }
    const uint16_t group_step = static_cast<uint16_t>(8 * static_cast<uint16_t>(step));
    const uint16_t group_fraction = static_cast<uint16_t>(8 * fraction);
    const uint16_t c = static_cast<uint16_t>(carry);
    uint16_t v = static_cast<uint16_t>(value), t = static_cast<uint16_t>(acc);
    for (int16_t* const end = out + len; out < end; out += 8) {
        for (size_t j = 0; j < 8; ++j)
            out[j] = static_cast<int16_t>(
                static_cast<uint16_t>(v + lane_step[j] + c * static_cast<uint16_t>((t + lane_fraction[j]) >> 8)));
        t = static_cast<uint16_t>(t + group_fraction);
        v = static_cast<uint16_t>(v + group_step + c * static_cast<uint16_t>(t >> 8));
        t &= 255;
    }
    const uint32_t total = static_cast<uint32_t>(acc) + len * static_cast<uint32_t>(fraction);
    value = static_cast<int16_t>(static_cast<uint16_t>(value) + static_cast<uint16_t>(len * static_cast<uint16_t>(step)) +
                                 c * static_cast<uint16_t>(total >> 8));
    acc = static_cast<int32_t>(total & 255);
}

// Ticks from..to-1 of a block for each effect (at_end: the span's last
// tick; the glide is given interval 1 there): what they send goes to the
// block's tables.
template <bool every>
[[gnu::always_inline]] inline void glide_ticks(GlideRegs& r, const BendSettings& bend, int32_t interval, PlainBlock& b,
                                               uint32_t from, uint32_t to) {
    if (every && to > from && linear_fits(r.acc, bend.fraction)) {
        // The count stands at 0 after every tick.
        int32_t acc = static_cast<int32_t>(r.acc);
        linear_run(b.glide + from, to - from, r.bend, acc, bend.speed, bend.fraction, bend.mode);
        r.acc = acc;
        r.counter = 0;
        return;
    }
    for (uint32_t k = from; k < to; ++k) {
        b.glide[k] = r.bend;
        const bool sends = glide_advance<every>(r, bend, interval);
        if (!every) b.glide_sends[k] = sends;
    }
}
// The ticks of a built-in slope (PitchSlopeRegs or LevelSlopeRegs) from
// now until its next turn or `left` ticks, where every tick sends and the
// value moves as linear_run moves it: 0 when it cannot run that way.
template <class Regs>
[[gnu::always_inline]] inline uint32_t slope_run_ticks(const Regs& r, uint32_t left) {
    if (r.next == 0 || r.phase >= r.next || !linear_fits(r.acc, r.slope.fraction)) return 0;
    return std::min(left, ticks_until(r.phase, r.next));
}
// Runs those len ticks, the values before each tick's move into out.
template <class Regs>
[[gnu::always_inline]] inline void slope_run(Regs& r, int16_t* out, uint32_t len, int16_t& value) {
    int32_t acc = r.acc;
    linear_run(out, len, value, acc, r.slope.whole, r.slope.fraction, static_cast<int16_t>(r.slope.direction));
    r.acc = static_cast<uint16_t>(acc);
    r.sample = 0;
    r.phase = wrap_add(r.phase, len);
}

template <bool every, bool at_end>
[[gnu::always_inline]] inline void pitch_slope_ticks(PitchSlopeRegs& r, uint8_t w, int32_t speed, int32_t a,
                                                     int32_t interval, PlainBlock& b, uint32_t from, uint32_t to) {
    for (uint32_t k = from; k < to;) {
        // Ticks before the next turn move the vibrato alike.
        if (const uint32_t len = every ? slope_run_ticks(r, to - k) : 0) {
            slope_run(r, b.vibrato + k, len, r.vibrato);
            k += len;
            continue;
        }
        b.vibrato[k] = r.vibrato;
        const bool sends = pitch_slope_advance<every>(r, w, speed, a, interval, at_end);
        if (!every) b.pitch_sends[k] = sends;
        r.phase = wrap_add(r.phase, 1);
        ++k;
    }
}
template <bool every, bool at_end>
[[gnu::always_inline]] inline void level_slope_ticks(LevelSlopeRegs& r, const AmplitudeLfo& l, int32_t depth,
                                                     int32_t speed, int32_t interval, PlainBlock& b, uint32_t from,
                                                     uint32_t to) {
    uint8_t sent = 0;
    for (uint32_t k = from; k < to;) {
        // Ticks before the next turn move the level alike, as long as it
        // stays a data byte. Its moves all go one way (the whole step of a
        // level's slope, below 256, has the sign of the slope or is 0), so
        // that holds when the level after them is one.
        if (const uint32_t len = every && r.level <= 127 ? slope_run_ticks(r, to - k) : 0) {
            const int32_t end = r.level + static_cast<int32_t>(len) * r.slope.whole +
                                r.slope.direction * static_cast<int32_t>((r.acc + len * static_cast<uint32_t>(r.slope.fraction)) >> 8);
            if (end >= 0 && end <= 127) {
                int16_t level = r.level;
                slope_run(r, b.level + k, len, level);
                r.level = static_cast<uint8_t>(level);
                k += len;
                continue;
            }
        }
        const bool sends = level_slope_advance<every>(r, l, depth, speed, interval, at_end, sent);
        b.level[k] = every || sends ? sent : -1;
        r.phase = wrap_add(r.phase, 1);
        ++k;
    }
}

// The n ticks of a block (the last of them the span's last when `last`),
// from tick `base` of stretch p on; `point` is the stretch-relative tick of
// the next envelope point to play (p.n for none).
//
// With `every`, each effect sends at every tick of the block (interval 1,
// counts that reach it at once): the tables of which tick sends are left out.
template <bool glide, bool pitch, int amplitude, bool every>
[[gnu::always_inline]] inline void plain_block(Span& sp, PlainBlock& b, uint32_t n, bool last, const PlainTicks& p,
                                               uint32_t base, uint32_t& point) {
    // The block's last tick is the span's last when `last` (end).
    const uint32_t end = last ? n - 1 : n;
    // The interval of the block's ticks (the glide sets it to 1 at the
    // span's last tick, where every effect sends anyway).
    const int32_t interval = sp.interval;
    if (glide) {
        GlideRegs r = glide_regs(sp);
        // Copies: the tables could otherwise share memory with the span.
        const BendSettings bend = sp.bend;
        glide_ticks<every>(r, bend, interval, b, 0, end);
        if (last) {
            sp.interval = 1;  // the glide's last tick sends its bend
            glide_ticks<every>(r, bend, 1, b, end, n);
        }
        b.glide[n] = r.bend;
        put_back(sp, r);
    }
    if (pitch) {
        PitchSlopeRegs r = pitch_slope_regs(sp);
        const uint8_t w = sp.pitch_lfo.waveform;
        const int32_t speed = sp.pitch_speed, a = sp.pitch_amplitude;
        pitch_slope_ticks<every, false>(r, w, speed, a, interval, b, 0, end);
        if (last) pitch_slope_ticks<every, true>(r, w, speed, a, interval, b, end, n);
        b.vibrato[n] = r.vibrato;
        put_back(sp, r);
    }
    if (amplitude < 0) {
        // Waiting for its delay, the controller LFO sends its center.
        const int16_t center = data_byte(sp.amplitude_lfo.center);
        for (uint32_t k = 0; k < n; ++k) b.level[k] = center;
    } else if (amplitude > 0) {
        LevelSlopeRegs r = level_slope_regs(sp);
        const AmplitudeLfo l = sp.amplitude_lfo;
        const int32_t depth = sp.amplitude_depth, speed = sp.amplitude_speed;
        level_slope_ticks<every, false>(r, l, depth, speed, interval, b, 0, end);
        if (last) level_slope_ticks<every, true>(r, l, depth, speed, interval, b, end, n);
        put_back(sp, r);
    }

    // The events of the block, tick by tick in the order of the steps, into
    // room made for the most they can take.
    sp.w.out.room(plain_tick_bytes * n);
    HeldWriter w = sp.w;
    const int32_t still = int32_t{sp.bend_offset} + sp.legato_bend;
    const int16_t held_glide = sp.glide_bend, held_vibrato = sp.vibrato_bend;
    const uint8_t controller = sp.amplitude_lfo.controller;
    uint32_t point_k = point - base;  // block-relative; n or more: not in this block
    if (every && (glide || pitch)) {
        block_bends<glide, pitch>(b, n, still, held_glide, held_vibrato, w.opm_mode);
        for (uint32_t k = 0;;) {
            const uint32_t stop = std::min(point_k, n);
            write_every_ticks<glide, pitch, amplitude>(w, b, k, stop, controller);
            k = stop;
            if (k >= n) break;
            // An envelope point that writes nothing but pressure, before the
            // tick's effects.
            if (sp.pressure_sends) pressure_point<true>(sp, w, static_cast<size_t>(sp.env_index));
            next_envelope_point(sp);
            point = next_point_in(sp, p.first, base + k, p.n);
            point_k = point - base;
        }
        sp.w = w;
        return;
    }
    for (uint32_t k = 0; k < n; ++k) {
        if (k == point_k) {
            // An envelope point that writes nothing but pressure, before the
            // tick's effects.
            if (sp.pressure_sends) pressure_point<true>(sp, w, static_cast<size_t>(sp.env_index));
            next_envelope_point(sp);
            point = next_point_in(sp, p.first, base + k, p.n);
            point_k = point - base;
        }
        const int16_t v = pitch ? b.vibrato[k] : held_vibrato;
        // The bend's sum in 16 bits, the components that stand still added once.
        if (glide && (every || b.glide_sends[k])) w.pitch_bend<true>(static_cast<int16_t>(still + b.glide[k] + v));
        if (pitch && (every || b.pitch_sends[k]))
            w.pitch_bend<true>(static_cast<int16_t>(still + (glide ? b.glide[k + 1] : held_glide) + v));
        if (amplitude != 0 && (every || b.level[k] >= 0)) w.controller_cached<true>(controller, static_cast<uint8_t>(b.level[k]));
        w.out.delta = wrap_add(w.out.delta, 1);
    }
    sp.w = w;
}

// Runs the ticks of stretch p on the span.
template <bool glide, bool pitch, int amplitude>
void plain_ticks(Span& sp, const PlainTicks& p) {
    // What the first tick's glide and LFO steps do when their delay ends.
    if (glide && p.glide_starts) {
        sp.glide_acc = 0;
        glide_tick(sp, 0);
    }
    if (pitch && p.pitch_starts) sp.plfo.plfo_sample = 0;
    if (amplitude > 0 && p.amplitude_starts) sp.alfo.alfo_sample = 0;
    PlainBlock b;
    uint32_t point = next_point_in(sp, p.first, 0, p.n);
    for (uint32_t done = 0; done < p.n;) {
        const uint32_t n = std::min(p.n - done, plain_block_ticks);
        const bool last = p.ends_span && done + n == p.n;
        // Every tick sends when the interval is 1 and each count reaches it
        // at its next tick (it is 0 again after it).
        const bool every = sp.interval == 1 && (!glide || (sp.plfo.glide_counter >= 0 && sp.plfo.glide_counter < 127)) &&
                           (!pitch || (sp.plfo.plfo_sample >= 0 && sp.plfo.plfo_sample < INT32_MAX)) &&
                           (amplitude <= 0 || (sp.alfo.alfo_sample >= 0 && sp.alfo.alfo_sample < INT32_MAX));
        if (every) plain_block<glide, pitch, amplitude, true>(sp, b, n, last, p, done, point);
        else plain_block<glide, pitch, amplitude, false>(sp, b, n, last, p, done, point);
        done += n;
    }
    // Nothing in the stretch reads the clocks: they move once.
    pass_clocks(sp, p.n);
}

template <bool glide, bool pitch>
void plain_ticks(Span& sp, const PlainTicks& p) {
    if (p.amplitude < 0) plain_ticks<glide, pitch, -1>(sp, p);
    else if (p.amplitude > 0) plain_ticks<glide, pitch, 1>(sp, p);
    else plain_ticks<glide, pitch, 0>(sp, p);
}

// Runs the p.n ticks of stretch p on sp.
inline void run_plain_ticks(Span& sp, const PlainTicks& p) {
    if (p.glide) {
        if (p.pitch) plain_ticks<true, true>(sp, p);
        else plain_ticks<true, false>(sp, p);
    } else {
        if (p.pitch) plain_ticks<false, true>(sp, p);
        else plain_ticks<false, false>(sp, p);
    }
}

}  // namespace melkon
