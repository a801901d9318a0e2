// Modulation and bend settings: the commands that set up the pitch LFO, the
// controller LFO, portamento and automatic bends, detune and the three note
// envelopes. They fill the track's records, which the note engine reads at
// every note; a few write an event at once (the detuned pitch bend, the
// modulation or controller value that switches an LFO off).
#include "run/conversion.h"
#include "notes/effects.h"
#include "text/catalogue.h"
#include "track/command_table.h"
#include "writers/writers.h"

namespace melkon {

namespace {

// A load counter that wraps from 255 goes on at 1: 0 would mean "table off"
// and silently drop the envelope after 256 loads.
uint8_t count_load(uint8_t count) {
    uint8_t next = static_cast<uint8_t>(count + 1);
    return next == 0 ? 1 : next;
}

// Built-in shapes 0-3 and user waveforms 8-31 exist; anything else becomes
// the triangle, with a note on the progress line.
void check_waveform(Track& tr, uint8_t& waveform) {
    if (waveform <= 3 || (waveform >= 8 && waveform <= 31)) return;
    print_label(tr, text::undefined_waveform);
    waveform = 2;
}

void bend_by(Track& tr, OperandReader& op, int sign) {
    TrackState& s = tr.st;
    int32_t w = op.word();
    s.bend_offset = static_cast<int16_t>(s.bend_offset + sign * w);  // 16-bit wrap
    send_pitch_bend(tr);
}

void read_table(OperandReader& op, std::array<int16_t, 9>& table) {
    uint8_t bytes[8];
    for (uint8_t& b : bytes) b = op.byte();
    load_step_table(bytes, table);
}

// What every load of the pitch envelope does after the table itself.
void pitch_envelope_loaded(Track& tr) {
    TrackState& s = tr.st;
    s.step_tables.pitch_count = count_load(s.step_tables.pitch_count);
    s.pitch_lfo.depth = 0;
    reset_pitch_lfo(tr, s.tie_pending);
    s.effect_flags |= effect_pitch_lfo;
}

// The effects in force after a command that switches them, for the
// summary of the piece: the pitch LFO and the controller LFO unless an
// envelope drives their depth.
void record_effects(TrackState& st) {
    const uint8_t f = st.effect_flags;
    const StepTables& t = st.step_tables;
    uint8_t used = 0;
    if (f & effect_pitch_lfo) used |= t.pitch_count ? uses_envelope : uses_pitch_lfo;
    if (f & effect_amplitude_lfo) used |= t.amplitude_count ? uses_envelope : uses_controller_lfo;
    if (f & effect_pressure) used |= uses_envelope;
    if (f & effect_auto_bend) used |= uses_auto_bend;
    st.effects_used |= used;
}

}  // namespace

void bend_up_command(Track& tr, OperandReader& op) { bend_by(tr, op, +1); }

void bend_down_command(Track& tr, OperandReader& op) { bend_by(tr, op, -1); }

void lfo_waveforms_command(Track& tr, OperandReader& op) {
    TrackState& s = tr.st;
    uint8_t a = op.byte(), b = op.byte();
    if (a != 0xFF) {
        s.pitch_lfo.waveform = a;
        if (s.pitch_lfo.mode == 0) s.pitch_lfo.mode = 1;
    }
    if (b != 0xFF) {
        s.amplitude_lfo.waveform = b;
        if (s.amplitude_lfo.mode == 0) s.amplitude_lfo.mode = 1;
    }
    check_waveform(tr, s.pitch_lfo.waveform);
    check_waveform(tr, s.amplitude_lfo.waveform);
}

void lfo_modes_command(Track& tr, OperandReader& op) {
    TrackState& s = tr.st;
    uint8_t a = op.byte(), b = op.byte();
    if (a != 0xFF) s.pitch_lfo.mode = a;
    if (b != 0xFF) s.amplitude_lfo.mode = b;
    // A software LFO and an envelope on the same depth exclude each other.
    if (s.pitch_lfo.mode != 0) s.step_tables.pitch_count = 0;
    if (s.amplitude_lfo.mode != 0) s.step_tables.amplitude_count = 0;
}

void controller_lfo_command(Track& tr, OperandReader& op) {
    AmplitudeLfo& a = tr.st.amplitude_lfo;
    uint8_t c = op.byte(), level = op.byte(), center = op.byte();
    if (c != 0xFF) a.controller = c;
    if (level != 0xFF) a.level = level;
    if (center != 0xFF) a.center = center;
    tr.st.effect_flags |= effect_amplitude_lfo;
    record_effects(tr.st);
}

void lfo_sync_command(Track& tr, OperandReader& op) {
    uint8_t a = op.byte(), b = op.byte();
    if (a != 0xFF) tr.st.pitch_lfo.sync = a;
    if (b != 0xFF) tr.st.amplitude_lfo.sync = b;
}

void envelope_controller_command(Track& tr, OperandReader& op) {
    TrackState& s = tr.st;
    uint8_t c = op.byte();
    if (c != 0xFF) s.amplitude_lfo.controller = c;
    s.amplitude_lfo.level = 0;
    s.amplitude_lfo.center = 0;
    s.step_tables.amplitude_count = 1;
}

void controller_depth_command(Track& tr, OperandReader& op) {
    TrackState& s = tr.st;
    s.amplitude_lfo.depth = static_cast<int8_t>(op.byte());
    reset_amplitude_lfo(tr, s.amplitude_lfo.level, s.tie_pending);
    s.step_tables.amplitude_count = 0;
    s.effect_flags |= effect_amplitude_lfo;
    record_effects(tr.st);
}

void pitch_lfo_switch_command(Track& tr, OperandReader& op) {
    TrackState& s = tr.st;
    if (op.byte() == 0) {
        send_modulation(tr, 0);
        s.step_tables.pitch_count = 0;
        s.pitch_lfo.depth = 0;
        s.effect_flags &= static_cast<uint8_t>(~effect_pitch_lfo);
    } else {
        s.effect_flags |= effect_pitch_lfo;
    }
    reset_pitch_lfo(tr, s.tie_pending);
    s.vibrato_bend = 0;
    record_effects(tr.st);
}

void controller_lfo_switch_command(Track& tr, OperandReader& op) {
    TrackState& s = tr.st;
    AmplitudeLfo& a = s.amplitude_lfo;
    if (op.byte() == 0) {
        // The controller goes back to its resting level; a level above 127
        // is sent as 127 so the data byte stays a data byte.
        send_controller_cached(tr, a.controller, data_byte(a.level));
        a.depth = static_cast<int8_t>(a.level);
        s.step_tables.amplitude_count = 0;
        s.effect_flags &= static_cast<uint8_t>(~effect_amplitude_lfo);
    } else {
        s.effect_flags |= effect_amplitude_lfo;
    }
    reset_amplitude_lfo(tr, a.level, s.tie_pending);
    record_effects(tr.st);
}

void auto_bend_switch_command(Track& tr, OperandReader& op) {
    TrackState& s = tr.st;
    if (op.byte() == 0) {
        // Inside a tie the sounding key keeps its bend; only the setting ends.
        if (s.tie_pending == 0) {
            s.glide_bend = 0;
            s.bend_offset = 0;
            send_pitch_bend(tr);
        }
        s.bend_settings.mode = 0;
        s.glide_applied = 0;
        s.effect_flags &= static_cast<uint8_t>(~effect_auto_bend);
    } else {
        s.effect_flags |= effect_auto_bend;
    }
    record_effects(tr.st);
}

void pressure_switch_command(Track& tr, OperandReader& op) {
    TrackState& s = tr.st;
    // The sense is inverted: 0 switches the pressure envelope on.
    if (op.byte() != 0) {
        s.step_tables.pressure_count = 0;
        s.effect_flags &= static_cast<uint8_t>(~effect_pressure);
    } else {
        s.effect_flags |= effect_pressure;
    }
    record_effects(tr.st);
}

void legato_command(Track& tr, OperandReader& op) {
    TrackState& s = tr.st;
    s.legato = op.byte();
    if (s.legato == 0) s.legato_bend = 0;
}

void effect_flags_command(Track& tr, OperandReader& op) {
    TrackState& s = tr.st;
    s.effect_flags = op.byte();
    if (s.effect_flags & effect_auto_bend) s.bend_settings = s.auto_bend_saved;
    record_effects(tr.st);
}

void lfo_speeds_command(Track& tr, OperandReader& op) {
    uint16_t w1 = op.word(), w2 = op.word();
    if (w1 != 0) tr.st.pitch_lfo.speed = static_cast<int16_t>(w1);
    if (w2 != 0) tr.st.amplitude_lfo.speed = static_cast<int16_t>(w2);
}

void lfo_delays_command(Track& tr, OperandReader& op) {
    uint16_t w1 = op.word(), w2 = op.word();
    if (w1 != 0xFFFF) tr.st.pitch_lfo.delay = w1;
    if (w2 != 0xFFFF) tr.st.amplitude_lfo.delay = w2;
}

void detune_command(Track& tr, OperandReader& op) {
    TrackState& s = tr.st;
    op.skip(2);
    s.bend_offset = static_cast<int16_t>(op.word());
    s.glide_bend = 0;
    send_pitch_bend(tr);
    s.bend_settings.mode = 0;
    s.effect_flags &= static_cast<uint8_t>(~effect_auto_bend);
    record_effects(tr.st);
}

void auto_bend_command(Track& tr, OperandReader& op) {
    TrackState& s = tr.st;
    op.skip(4);
    BendSettings b;
    b.speed = static_cast<int16_t>(op.word());  // start offset
    b.fraction = op.word();                     // distance
    b.delay = op.word();
    int8_t m = static_cast<int8_t>(op.byte());
    b.mode = static_cast<int8_t>(2 * m);  // low byte: 1 gives +2, -1 gives -2
    s.bend_settings = b;
    s.auto_bend_saved = b;
    s.glide_applied = 0;
    s.effect_flags |= effect_auto_bend;
    record_effects(tr.st);
}

void pressure_envelope_command(Track& tr, OperandReader& op) {
    StepTables& t = tr.st.step_tables;
    read_table(op, t.pressure);
    t.pressure_count = count_load(t.pressure_count);
    tr.st.effect_flags |= effect_pressure;
    record_effects(tr.st);
}

void pitch_envelope_command(Track& tr, OperandReader& op) {
    read_table(op, tr.st.step_tables.pitch);
    pitch_envelope_loaded(tr);
    record_effects(tr.st);
}

void masked_pitch_envelope_command(Track& tr, OperandReader& op) {
    uint8_t mask = op.byte();
    std::array<int16_t, 8> v{};
    for (int16_t& x : v) x = static_cast<int16_t>(op.word());
    load_masked_table(mask, v, tr.st.step_tables.pitch);
    pitch_envelope_loaded(tr);
    record_effects(tr.st);
}

void amplitude_envelope_command(Track& tr, OperandReader& op) {
    TrackState& s = tr.st;
    read_table(op, s.step_tables.amplitude);
    s.step_tables.amplitude_count = count_load(s.step_tables.amplitude_count);
    s.amplitude_lfo.depth = -128;  // 0x80: the envelope, not the LFO, drives the controller
    reset_amplitude_lfo(tr, s.amplitude_lfo.level, s.tie_pending);
    s.effect_flags |= effect_amplitude_lfo;
    record_effects(tr.st);
}

void masked_amplitude_envelope_command(Track& tr, OperandReader& op) {
    TrackState& s = tr.st;
    uint8_t mask = op.byte();
    std::array<int16_t, 8> v{};
    for (int16_t& x : v) x = static_cast<int8_t>(op.byte());  // sign-extended
    load_masked_table(mask, v, s.step_tables.amplitude);
    reset_amplitude_lfo(tr, s.amplitude_lfo.level, s.tie_pending);
    s.step_tables.amplitude_count = count_load(s.step_tables.amplitude_count);
    s.amplitude_lfo.depth = -128;
    s.effect_flags |= effect_amplitude_lfo;
    record_effects(tr.st);
}

void pitch_depth_command(Track& tr, OperandReader& op) {
    TrackState& s = tr.st;
    s.pitch_lfo.depth = static_cast<int16_t>(op.word());
    s.step_tables.pitch_count = 0;
    reset_pitch_lfo(tr, s.tie_pending);
    s.effect_flags |= effect_pitch_lfo;
    record_effects(tr.st);
}

int load_step_table(const uint8_t* bytes, std::array<int16_t, 9>& table) {
    for (size_t i = 0; i < 8; ++i) {
        if (bytes[i] != 0xFF)
            table[i] = bytes[i];
        else
            table[i] = i == 0 ? table[7] : table[i - 1];
    }
    return 8;
}

void load_masked_table(uint8_t mask, const std::array<int16_t, 8>& values, std::array<int16_t, 9>& table) {
    for (size_t i = 0; i < 8; ++i) {
        if (mask & (1u << i))
            table[i] = values[i];
        else
            table[i] = i == 0 ? table[7] : table[i - 1];
    }
}

}  // namespace melkon
