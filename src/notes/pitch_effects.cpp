// Pitch effects: portamento, automatic bend and the pitch LFO. The channel's
// bend is the sum of bend_offset, glide_bend, legato_bend and vibrato_bend;
// these steps move glide_bend and vibrato_bend and decide when the sum is
// written.
#include "driver/conversion.h"
#include "notes/effects.h"
#include "notes/note_engine.h"
#include "track/writers.h"

namespace melkon {

// --- helpers shared with the controller effects

const Waveform* user_waveform(const Conversion& conv, uint8_t number) {
    if (number < 8 || number >= conv.waveforms.size()) return nullptr;
    return &conv.waveforms[number];
}

int32_t waveform_length(const Waveform& w) {
    int32_t held = static_cast<int32_t>(w.points.size());
    return w.length < 0 ? 0 : w.length < held ? w.length : held;
}

int32_t waveform_point(const Waveform& w, int32_t i) {
    return i >= 0 && i < waveform_length(w) ? w.points[static_cast<size_t>(i)] : 0;
}

int32_t waveform_loop_point(const Waveform& w) {
    int32_t n = waveform_length(w);
    if (w.loop_point < 0 || n == 0) return 0;
    return w.loop_point < n ? w.loop_point : n - 1;
}

namespace {

// Bend units of the pitch LFO: mode 1 scales 64 to 682, about a semitone.
int32_t scaled(int32_t v, uint8_t mode) { return mode == 1 ? v * 1067 / 100 : v; }

void restart_plfo(PitchLfoState& p) {
    p.plfo_next = p.plfo_index = p.plfo_phase = 0;
    p.plfo_acc = 0;
}

// Samples a slope or point value: writes every interval-th time and at the
// span's last tick.
void sample_bend(Track& tr, Span& sp, int32_t t) {
    PitchLfoState& p = tr.conv.plfo;
    p.plfo_sample += 1;
    if (p.plfo_sample >= sp.interval || t == sp.end) {
        p.plfo_sample = 0;
        send_pitch_bend(tr);
    }
}

void add_vibrato(TrackState& s, int32_t v) { s.vibrato_bend = static_cast<int16_t>(s.vibrato_bend + v); }

// Sawtooth (0), triangle (2) and one-shot rise (3).
void slope_lfo(Track& tr, NoteEvent& ev, Span& sp, int32_t t, int32_t a) {
    PitchLfoState& p = tr.conv.plfo;
    TrackState& s = tr.st;
    uint8_t w = ev.pitch_lfo.waveform;
    int32_t speed = lfo_speed(ev.pitch_lfo.speed);
    if (p.plfo_next == 0) {
        p.plfo_next = w == 2 ? speed : 2 * speed;
        p.plfo_slope = slope_step(0, a, p.plfo_next);
        p.plfo_acc = 0;
    }
    sample_bend(tr, sp, t);
    if (p.plfo_phase >= p.plfo_next) {
        p.plfo_acc = 0;
        if (w == 0) {
            p.plfo_slope = slope_step(-a, a, 4 * speed);
            add_vibrato(s, -2 * a);
            p.plfo_next = wrap_add(p.plfo_next, 4 * speed);
        } else if (w == 2) {
            p.plfo_slope = slope_step(0, -2 * a * p.plfo_slope.direction, 2 * speed);
            p.plfo_next = wrap_add(p.plfo_next, 2 * speed);
        } else {
            sp.plfo_run = 0;  // the one-shot holds its peak
            return;
        }
    }
    add_vibrato(s, p.plfo_slope.whole);
    p.plfo_acc = static_cast<uint16_t>(p.plfo_acc + p.plfo_slope.fraction);
    if (p.plfo_acc > 255) {
        p.plfo_acc = static_cast<uint16_t>(p.plfo_acc - 256);
        add_vibrato(s, p.plfo_slope.direction);
    }
}

// The square writes the level set at the previous switch, then switches.
void square_lfo(Track& tr, NoteEvent& ev, int32_t a) {
    PitchLfoState& p = tr.conv.plfo;
    if (p.plfo_phase < p.plfo_next) return;
    send_pitch_bend(tr);
    if (p.plfo_phase == 0 && p.plfo_next == 0) {
        add_vibrato(tr.st, a);
        p.plfo_index = wrap_add(p.plfo_index, 1);
    } else {
        p.plfo_index = wrap_add(p.plfo_index, 1);
        add_vibrato(tr.st, (p.plfo_index & 1) ? 2 * a : -2 * a);
    }
    p.plfo_next = wrap_add(p.plfo_next, 2 * lfo_speed(ev.pitch_lfo.speed));
}

// A user waveform plays its points as bend values, one every speed ticks;
// at its end it stops (type 0), loops to loop_point (1) or runs back (2).
void user_lfo(Track& tr, NoteEvent& ev, Span& sp, int32_t t, const Waveform& wf) {
    PitchLfoState& p = tr.conv.plfo;
    TrackState& s = tr.st;
    if (p.plfo_phase < p.plfo_next) return;
    int32_t n = waveform_length(wf);
    int32_t speed = lfo_speed(ev.pitch_lfo.speed);
    if (p.plfo_index >= 0) {
        if (n > p.plfo_index) {
            s.vibrato_bend = static_cast<int16_t>(scaled(waveform_point(wf, p.plfo_index), ev.pitch_lfo.mode));
            sample_bend(tr, sp, t);
        }
        p.plfo_next = wrap_add(p.plfo_next, speed);
        p.plfo_index += 1;
        if (p.plfo_index >= n) {
            if (wf.loop_type == 0)
                sp.plfo_run = 0;
            else if (wf.loop_type == 1)
                p.plfo_index = waveform_loop_point(wf);
            else if (wf.loop_type == 2)
                p.plfo_index = 2 - p.plfo_index;  // backwards from the next-to-last point
            else
                p.plfo_index = n;  // other types take no further points
        }
    } else {
        s.vibrato_bend = static_cast<int16_t>(scaled(waveform_point(wf, -p.plfo_index), ev.pitch_lfo.mode));
        sample_bend(tr, sp, t);
        p.plfo_index += 1;
        p.plfo_next = wrap_add(p.plfo_next, speed);
    }
}

}  // namespace

// --- steps of play_note

void pitch_delay_rebase(Track& tr, NoteEvent& ev) {
    ev.raw_bend_delay = ev.bend.delay;
    ev.bend.delay = wrap_add(ev.bend.delay, tr.conv.notes.note_clock);
}

void pitch_setup(Track& tr, NoteEvent& ev) {
    PitchLfoState& p = tr.conv.plfo;
    if (!(tr.st.effect_flags & effect_pitch_lfo)) ev.pitch_lfo.depth = 0;
    if (ev.pitch_lfo.waveform != p.last_plfo_waveform) {
        restart_plfo(p);
        tr.st.vibrato_bend = 0;
        p.plfo_clock = tr.conv.notes.note_clock;
        p.last_plfo_waveform = ev.pitch_lfo.waveform;
    }
}

void portamento_travel(Track& tr, NoteEvent& ev) {
    BendSettings& b = ev.bend;
    if (b.mode != 1 && b.mode != -1) return;
    if (b.speed == 0 && b.fraction == 0 && tr.st.tie_pending) {
        // A still portamento inside a tie slides to the new key as a legato.
        ev.legato = 1;
        b.mode = 0;
        b.speed = 0;
        b.fraction = 0;
    }
    int64_t n = int64_t{ev.step} - ev.raw_bend_delay;
    int64_t units = n * b.speed + b.mode * ((n * b.fraction) / 256);
    ev.travel = static_cast<int32_t>(units / 683);
}

void pitch_lfo_align(Track& tr, NoteEvent& ev) {
    if (ev.pitch_lfo.sync == 0 && tr.st.new_keys[0] != 0x80) tr.conv.plfo.plfo_clock = tr.conv.notes.note_clock;
}

void modulation_delay_rebase(Track& tr, NoteEvent& ev) {
    // A new depth inside a tie counts its delay from this event.
    if (ev.pitch_lfo.depth != tr.conv.plfo.last_plfo_depth) ev.pitch_lfo.delay = tr.conv.notes.note_clock;
}

void pitch_lfo_note_reset(Track& tr, NoteEvent& ev) {
    if (ev.pitch_lfo.sync != 0) return;
    restart_plfo(tr.conv.plfo);
    tr.st.vibrato_bend = 0;
}

void modulation_restart(Track& tr, NoteEvent& ev) {
    if (ev.pitch_lfo.mode == 0 && ev.pitch_lfo.depth != 0) send_modulation(tr, 0);
}

void auto_bend_setup(Track& tr, NoteEvent& ev) {
    TrackState& s = tr.st;
    BendSettings& b = ev.bend;
    if (b.mode != 2 && b.mode != -2) return;
    // Set up once per note: its tied continuations keep the running glide.
    ev.glide_done = true;
    if (s.new_keys[0] == 0x80 || s.glide_applied) {
        b.mode = 0;
        return;
    }
    int32_t n = int32_t{ev.step} - ev.raw_bend_delay;
    // The start offset replaces the detune; the distance is a signed word.
    s.bend_offset = b.speed;
    s.glide_bend = 0;
    if (n > 0) {
        Slope sl = slope_step(b.speed, b.speed + static_cast<int16_t>(b.fraction), n);
        b.speed = sl.whole;
        b.fraction = static_cast<uint16_t>(sl.fraction);
        b.mode = static_cast<int8_t>(sl.direction);
    } else {
        b.mode = 0;
    }
    // With a delay the start offset sounds before the key-on.
    if ((s.tie_pending == 0 || ev.legato != 0) && b.delay != 0) send_pitch_bend(tr);
}

void record_pitch_depth(Track& tr, NoteEvent& ev) { tr.conv.plfo.last_plfo_depth = ev.pitch_lfo.depth; }

// --- steps of render_span

void pitch_span_start(Track& tr, NoteEvent& ev, Span& sp) {
    sp.interval = tr.args.bend_interval;
    sp.pitch_depth = ev.pitch_lfo.depth;
    sp.pitch_delay = ev.pitch_lfo.delay;
    sp.plfo_run = 0;
    if (sp.pitch_depth > 0 && (tr.st.effect_flags & effect_pitch_lfo)) sp.plfo_run = ev.pitch_lfo.mode == 0 ? -1 : 1;
}

void glide_tick(Track& tr, NoteEvent& ev, int32_t interval) {
    PitchLfoState& p = tr.conv.plfo;
    TrackState& s = tr.st;
    if (interval == 0) {
        p.glide_counter = 0;
        return;
    }
    p.glide_counter = static_cast<int8_t>(p.glide_counter + 1);
    if (p.glide_counter >= interval) {
        send_pitch_bend(tr);
        p.glide_counter = 0;
    }
    s.glide_bend = static_cast<int16_t>(s.glide_bend + ev.bend.speed);
    ev.glide_acc += ev.bend.fraction;
    if (ev.glide_acc > 255) {
        ev.glide_acc -= 256;
        s.glide_bend = static_cast<int16_t>(s.glide_bend + ev.bend.mode);
    }
}

void glide_run(Track& tr, NoteEvent& ev, Span& sp, int32_t t) {
    if (ev.bend.mode == 0 || ev.bend.delay > t) return;
    if (ev.bend.delay == t) {
        ev.glide_acc = 0;
        glide_tick(tr, ev, 0);
    }
    if (t == sp.end) sp.interval = 1;
    glide_tick(tr, ev, sp.interval);
}

void pitch_lfo_run(Track& tr, NoteEvent& ev, Span& sp, int32_t t) {
    if (sp.plfo_run != 1) return;
    PitchLfoState& p = tr.conv.plfo;
    int32_t a = scaled(sp.pitch_depth, ev.pitch_lfo.mode);
    if (p.plfo_clock < sp.pitch_delay) return;  // waiting: the phase stands still
    if (p.plfo_clock == sp.pitch_delay) p.plfo_sample = 0;
    uint8_t w = ev.pitch_lfo.waveform;
    if (w == 1) {
        square_lfo(tr, ev, a);
    } else if (w <= 3) {
        slope_lfo(tr, ev, sp, t, a);
    } else if (const Waveform* wf = user_waveform(tr.conv, w)) {
        user_lfo(tr, ev, sp, t, *wf);
    }
    p.plfo_phase = wrap_add(p.plfo_phase, 1);
}

void reset_pitch_lfo(Track& tr, uint8_t tied) {
    restart_plfo(tr.conv.plfo);
    if (tied == 0) tr.conv.notes.keyon_seen = 0;
    tr.conv.plfo.plfo_clock = tr.conv.notes.note_clock;
}

}  // namespace melkon
