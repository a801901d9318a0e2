// Controller effects: the LFO that moves one controller (expression unless
// the track picks another), the three note envelopes (pitch-LFO depth or
// modulation, the LFO controller or its depth, channel pressure) and the
// fade of the channel's loudness.
#include <array>
#include <type_traits>

#include "run/conversion.h"
#include "notes/effects.h"
#include "notes/note_engine.h"
#include "writers/writers.h"

namespace melkon {

namespace {

constexpr int8_t depth_off = -128;  // 0x80: no controller LFO

// Every controller value goes out as a data byte: values the data pushes
// outside 0-127 are limited to it.
void send_controller(Track& tr, uint8_t controller, int32_t v) {
    send_controller_cached(tr, controller, data_byte(v));
}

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

void envelope_turnover(Track& tr) {
    // An envelope that played in this span rests in the next one of a tie chain.
    auto& e = tr.conv.env.env_state;
    static_assert(std::tuple_size_v<std::remove_reference_t<decltype(e)>> == 3, "one state for each envelope");
    e[0] = static_cast<int8_t>(-e[0]);
    e[1] = static_cast<int8_t>(-e[1]);
    e[2] = static_cast<int8_t>(-e[2]);
}

void reset_amplitude_lfo(Track& tr, uint8_t level, uint8_t tied) {
    AmplitudeLfoState& a = tr.conv.alfo;
    restart_alfo(a);
    a.alfo_level = data_byte(level);
    if (tied == 0) tr.conv.notes.keyon_seen = 0;
    a.alfo_clock = tr.conv.notes.note_clock;
}

// --- fades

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
    if (f.fade_target == FadeTarget::volume) {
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
