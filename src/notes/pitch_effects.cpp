// Pitch effects: portamento, automatic bend and the pitch LFO. The channel's
// bend is the sum of bend_offset, glide_bend, legato_bend and vibrato_bend;
// these steps move glide_bend and vibrato_bend and decide when the sum is
// written.
#include "run/conversion.h"
#include "notes/effects.h"
#include "notes/note_engine.h"
#include "writers/writers.h"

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

void restart_plfo(PitchLfoState& p) {
    p.plfo_next = p.plfo_index = p.plfo_phase = 0;
    p.plfo_acc = 0;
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

void reset_pitch_lfo(Track& tr, uint8_t tied) {
    restart_plfo(tr.conv.plfo);
    if (tied == 0) tr.conv.notes.keyon_seen = 0;
    tr.conv.plfo.plfo_clock = tr.conv.notes.note_clock;
}

}  // namespace melkon
