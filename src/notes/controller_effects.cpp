// Controller effects: the LFO that moves one controller (expression unless
// the track picks another), the three note envelopes (pitch-LFO depth or
// modulation, the LFO controller or its depth, channel pressure) and the
// fade of the channel's loudness.
#include "driver/conversion.h"
#include "notes/effects.h"
#include "notes/note_engine.h"
#include "track/writers.h"

namespace melkon {

namespace {

constexpr int8_t depth_off = -128;  // 0x80: no controller LFO
constexpr size_t env_pitch = 0, env_amplitude = 1, env_pressure = 2;

// Every controller value goes out as a data byte: values the data pushes
// outside 0-127 are limited to it.
void send_controller(Track& tr, uint8_t controller, int32_t v) {
    send_controller_cached(tr, controller, data_byte(v));
}

void restart_alfo(AmplitudeLfoState& a) {
    a.alfo_next = a.alfo_index = a.alfo_phase = 0;
    a.alfo_acc = 0;
}

// A point of a user waveform around the center: above it for a positive
// depth, mirrored below it otherwise.
int32_t around_center(const AmplitudeLfo& l, int8_t depth, int32_t point) {
    return depth > 0 ? l.center + point : l.center - point;
}

// Sends the level every interval-th time and at the span's last tick.
void sample_level(Track& tr, NoteEvent& ev, Span& sp, int32_t t) {
    AmplitudeLfoState& a = tr.conv.alfo;
    if (ev.amplitude_lfo.mode == 0) return;
    a.alfo_sample += 1;
    if (a.alfo_sample >= sp.interval || t == sp.end) {
        a.alfo_sample = 0;
        send_controller(tr, ev.amplitude_lfo.controller, a.alfo_level);
    }
}

// Sawtooth (0), triangle (2) and one-shot (3): they fall from the center by
// the depth (a negative depth rises from center + depth).
void slope_alfo(Track& tr, NoteEvent& ev, Span& sp, int32_t t) {
    AmplitudeLfoState& a = tr.conv.alfo;
    const AmplitudeLfo& l = ev.amplitude_lfo;
    int32_t depth = sp.amplitude_depth;
    int32_t speed = lfo_speed(l.speed);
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
    sample_level(tr, ev, sp, t);
    if (a.alfo_phase >= a.alfo_next) {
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
void square_alfo(Track& tr, NoteEvent& ev, Span& sp) {
    AmplitudeLfoState& a = tr.conv.alfo;
    int64_t switch_at = int64_t{2} * lfo_speed(ev.amplitude_lfo.speed) * a.alfo_index;
    if (switch_at > a.alfo_phase) return;
    send_controller(tr, ev.amplitude_lfo.controller, a.alfo_level);
    a.alfo_index = wrap_add(a.alfo_index, 1);
    int32_t depth = sp.amplitude_depth;
    a.alfo_level = data_byte((a.alfo_index & 1) ? a.alfo_level + depth : a.alfo_level - depth);
}

// A user waveform: the value sent at a point is the one computed at the
// point before.
void user_alfo(Track& tr, NoteEvent& ev, Span& sp, int32_t t, const Waveform& wf) {
    AmplitudeLfoState& a = tr.conv.alfo;
    const AmplitudeLfo& l = ev.amplitude_lfo;
    if (a.alfo_phase < a.alfo_next) return;
    int32_t n = waveform_length(wf);
    int32_t speed = lfo_speed(l.speed);
    if (a.alfo_index >= 0) {
        if (n > a.alfo_index) {
            sample_level(tr, ev, sp, t);
            a.alfo_level = data_byte(around_center(l, sp.amplitude_depth, waveform_point(wf, a.alfo_index)));
        }
        a.alfo_next = wrap_add(a.alfo_next, speed);
        a.alfo_index += 1;
        if (a.alfo_index >= n) {
            if (wf.loop_type == 0)
                sp.alfo_run = 0;
            else if (wf.loop_type == 1)
                a.alfo_index = waveform_loop_point(wf);
            else if (wf.loop_type == 2)
                a.alfo_index = 2 - a.alfo_index;
            else
                a.alfo_index = n;  // other types take no further points
        }
    } else {
        sample_level(tr, ev, sp, t);
        a.alfo_level = data_byte(around_center(l, sp.amplitude_depth, waveform_point(wf, -a.alfo_index)));
        a.alfo_index += 1;
        a.alfo_next = wrap_add(a.alfo_next, speed);
    }
}

// The point a running user waveform stands at (a negative index runs back).
int32_t current_point(const Waveform& wf, int32_t index) { return waveform_point(wf, index < 0 ? -index : index); }

}  // namespace

// --- steps of play_note

void controller_setup(Track& tr, NoteEvent& ev) {
    AmplitudeLfoState& a = tr.conv.alfo;
    const AmplitudeLfo& l = ev.amplitude_lfo;
    const int32_t note_clock = tr.conv.notes.note_clock;
    if (l.waveform != a.last_alfo_waveform) {
        restart_alfo(a);
        if (const Waveform* wf = user_waveform(tr.conv, l.waveform)) {
            int32_t p = waveform_point(*wf, 0);
            a.alfo_level = data_byte((l.depth <= 0 ? -p : p) + l.center);
        } else {
            a.alfo_level = data_byte(l.level);
        }
        a.alfo_clock = note_clock;
        a.last_alfo_waveform = l.waveform;
    }

    const StepTables& st = tr.st.step_tables;
    if (st.pitch_count == 0 && st.amplitude_count == 0 && st.pressure_count == 0) return;
    // Eight points spread over the step, the remainder carried in 1/256.
    int32_t whole = ev.step / 8;
    int32_t part = (ev.step % 8) * 64;
    int32_t acc = part;
    ev.env_ticks[0] = note_clock;
    for (size_t i = 1; i < 8; ++i) {
        ev.env_ticks[i] = wrap_add(ev.env_ticks[i - 1], whole);
        acc += part;
        if (acc > 255) {
            acc -= 256;
            ev.env_ticks[i] += 1;
        }
    }
    // A table loaded since the last note is armed for this one.
    const uint8_t counts[3] = {st.pitch_count, st.amplitude_count, st.pressure_count};
    EnvelopeState& e = tr.conv.env;
    for (size_t k = 0; k < 3; ++k) {
        if (counts[k] != e.env_seen[k]) {
            e.env_seen[k] = counts[k];
            e.env_state[k] = 0;
        }
    }
}

void amplitude_lfo_align(Track& tr, NoteEvent& ev) {
    if (ev.amplitude_lfo.sync == 0 && tr.st.new_keys[0] != 0x80) tr.conv.alfo.alfo_clock = tr.conv.notes.note_clock;
}

void amplitude_lfo_note_reset(Track& tr, NoteEvent& ev) {
    if (tr.st.new_keys[0] == 0x80 || ev.amplitude_lfo.sync != 0) return;
    restart_alfo(tr.conv.alfo);
    tr.conv.alfo.alfo_level = data_byte(ev.amplitude_lfo.level);
}

void controller_start_value(Track& tr, NoteEvent& ev) {
    const TrackState& s = tr.st;
    if (!(s.effect_flags & effect_amplitude_lfo)) return;
    const AmplitudeLfo& l = ev.amplitude_lfo;
    const AmplitudeLfoState& a = tr.conv.alfo;
    const bool envelope = s.step_tables.amplitude_count != 0;
    bool have = false;
    int32_t v = 0;
    if (l.mode == 0) {
        if (l.depth != depth_off) {
            v = l.level;
            have = true;
        } else if (envelope) {
            v = s.step_tables.amplitude[0];
            have = true;
        }
    } else if (l.depth != depth_off) {
        v = l.center;
        have = true;
        const Waveform* wf = user_waveform(tr.conv, l.waveform);
        if (l.delay == 0) {
            if (wf && a.alfo_phase == a.alfo_next) {
                v = a.alfo_level;
            } else {
                int32_t d;
                if (envelope)
                    d = s.step_tables.amplitude[0];
                else if (!wf)
                    d = l.depth;
                else
                    d = l.depth <= 0 ? -current_point(*wf, a.alfo_index) : current_point(*wf, a.alfo_index);
                if (l.waveform == 3 || wf)
                    v += d;
                else if (d < 0)
                    v -= d;
            }
        }
    }
    if (have && (l.sync == 0 || tr.conv.notes.keyon_seen == 0)) send_controller(tr, l.controller, v);
}

void envelope_note_end(Track& tr, NoteEvent&) {
    tr.conv.env.env_seen = {};
    tr.conv.env.env_state = {};
}

// --- steps of render_span

void controller_span_start(Track& tr, NoteEvent& ev, Span& sp) {
    sp.amplitude_depth = ev.amplitude_lfo.depth;
    sp.amplitude_delay = ev.amplitude_lfo.delay;
    sp.env_index = 0;
    sp.alfo_run = 0;
    if (sp.amplitude_depth != depth_off && (tr.st.effect_flags & effect_amplitude_lfo))
        sp.alfo_run = ev.amplitude_lfo.mode == 0 ? -1 : 1;
}

void envelope_run(Track& tr, NoteEvent& ev, Span& sp, int32_t t) {
    if (sp.env_index < 0 || sp.env_index >= 8) return;
    const size_t i = static_cast<size_t>(sp.env_index);
    if (t != ev.env_ticks[i]) return;
    TrackState& s = tr.st;
    const StepTables& tab = s.step_tables;
    EnvelopeState& e = tr.conv.env;

    if (tab.pitch_count != 0 && e.env_state[env_pitch] >= 0 && (s.effect_flags & effect_pitch_lfo)) {
        if (ev.pitch_lfo.mode == 0) {
            send_modulation(tr, tab.pitch[i]);
        } else {
            sp.pitch_depth = tab.pitch[i];
            sp.pitch_delay = t;
            if (ev.pitch_lfo.sync == 0) {
                PitchLfoState& p = tr.conv.plfo;
                p.plfo_next = p.plfo_index = p.plfo_phase = 0;
                p.plfo_acc = 0;
                s.vibrato_bend = 0;
                p.plfo_clock = 0;
            }
        }
        e.env_state[env_pitch] = 1;
    }
    if (tab.amplitude_count != 0 && e.env_state[env_amplitude] >= 0 && (s.effect_flags & effect_amplitude_lfo)) {
        uint8_t low = static_cast<uint8_t>(tab.amplitude[i] & 0xFF);
        if (ev.amplitude_lfo.mode == 0) {
            // The point itself is the controller value: limited to 0-127.
            send_controller(tr, ev.amplitude_lfo.controller, tab.amplitude[i]);
        } else {
            sp.amplitude_depth = static_cast<int8_t>(low);
            sp.amplitude_delay = t;
            if (ev.amplitude_lfo.sync == 0) {
                AmplitudeLfoState& a = tr.conv.alfo;
                restart_alfo(a);
                a.alfo_clock = 0;
            }
        }
        e.env_state[env_amplitude] = 1;
    }
    if (tab.pressure_count != 0 && e.env_state[env_pressure] >= 0 && (s.effect_flags & effect_pressure)) {
        int32_t value = tab.pressure[i];
        if (value != e.last_pressure) {
            emit2(tr, static_cast<uint8_t>(0xD0 | (s.channel & 0x0F)), data_byte(value));
            e.last_pressure = value;
            e.env_state[env_pressure] = 1;
        }
    }
    sp.env_index += 1;
}

void envelope_turnover(Track& tr) {
    // An envelope that played in this span rests in the next one of a tie chain.
    for (int8_t& state : tr.conv.env.env_state) state = static_cast<int8_t>(-state);
}

void amplitude_lfo_run(Track& tr, NoteEvent& ev, Span& sp, int32_t t) {
    if (sp.alfo_run != 1) return;
    AmplitudeLfoState& a = tr.conv.alfo;
    const AmplitudeLfo& l = ev.amplitude_lfo;
    if (a.alfo_clock < sp.amplitude_delay) {
        send_controller(tr, l.controller, l.center);
        return;
    }
    const Waveform* wf = user_waveform(tr.conv, l.waveform);
    if (a.alfo_clock == sp.amplitude_delay) {
        a.alfo_sample = 0;
        if (wf) a.alfo_level = data_byte(around_center(l, sp.amplitude_depth, current_point(*wf, a.alfo_index)));
    }
    if (l.waveform == 1)
        square_alfo(tr, ev, sp);
    else if (l.waveform <= 3)
        slope_alfo(tr, ev, sp, t);
    else if (wf)
        user_alfo(tr, ev, sp, t, *wf);
    a.alfo_phase = wrap_add(a.alfo_phase, 1);
}

void reset_amplitude_lfo(Track& tr, uint8_t level, uint8_t tied) {
    AmplitudeLfoState& a = tr.conv.alfo;
    restart_alfo(a);
    a.alfo_level = data_byte(level);
    if (tied == 0) tr.conv.notes.keyon_seen = 0;
    a.alfo_clock = tr.conv.notes.note_clock;
}

// --- fades

bool fade_run(Track& tr, NoteEvent&, Span& sp, int32_t) {
    Fade& f = tr.st.fade;
    if (f.fade_dir == 0) return false;
    fade_tick(tr);
    if (f.fade_level <= 0 && f.fade_dir == -1) {
        sp.stopped = true;  // faded out: the rest of the span is silence
        return true;
    }
    return false;
}

void fade_tick(Track& tr) {
    TrackState& s = tr.st;
    Fade& f = s.fade;
    if (f.fade_wait > 0) {
        f.fade_wait -= 1;
        return;
    }
    f.fade_acc = static_cast<int16_t>(f.fade_acc + f.fade_rate);
    if (f.fade_acc <= 255) return;
    f.fade_acc = static_cast<int16_t>(f.fade_acc - 256);
    f.fade_level = static_cast<int16_t>(f.fade_level + f.fade_dir);
    if (f.fade_level > 128) {
        f.fade_level = 128;
        return;
    }
    if (f.fade_target == 0) {
        // Only a track that has set its volume is faded through it.
        int32_t v = (int32_t{f.fade_level} * s.volume) >> 7;
        if (volume_was_sent(tr)) send_volume(tr, data_byte(v));
        return;
    }
    // Master volume by exclusive message; full level (128) goes out as 127.
    const auto& h = s.sysex_header;
    const uint8_t level = data_byte(f.fade_level);
    if (h[0] == 0x41 && h[2] == 0x16) {
        const uint8_t data[4] = {0x10, 0x00, 0x16, level};
        write_exclusive(tr, h.data(), data, 4, 1);
    } else if (h[0] == 0x41 && (h[2] == 0x42 || h[2] == 0x45)) {
        const uint8_t data[4] = {0x40, 0x00, 0x04, level};
        write_exclusive(tr, h.data(), data, 4, 1);
    } else if (h[0] == 0x43) {
        const uint8_t data[4] = {0x00, 0x00, 0x04, level};
        write_exclusive(tr, h.data(), data, 4, 2);
    }
}

}  // namespace melkon
