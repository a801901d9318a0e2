// Modulation and bend settings: the commands that set up the pitch LFO, the
// controller LFO, portamento and automatic bends, detune and the three note
// envelopes. They fill the track's records, which the note engine reads at
// every note; a few write an event at once (the detuned pitch bend, the
// modulation or controller value that switches an LFO off).
#include "run/conversion.h"
#include "notes/effects.h"
#include "text/catalogue.h"
#include "track/commands.h"
#include "writers/writers.h"

namespace melkon {

namespace {

// Operand readers. The interpreter has checked that the fixed operands lie
// inside the image; the readers stay inside it regardless and give 0xFF past
// its end, the byte that ends every track.
uint8_t next_byte(Track& tr) {
    const Bytes& img = tr.conv.image;
    int64_t p = tr.st.pos++;
    return p >= 0 && p < static_cast<int64_t>(img.size()) ? img[static_cast<size_t>(p)] : 0xFF;
}

uint16_t next_word(Track& tr) {
    uint16_t hi = next_byte(tr);
    return static_cast<uint16_t>((hi << 8) | next_byte(tr));
}

void skip(Track& tr, int n) { tr.st.pos += n; }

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

void set_waveforms(Track& tr) {
    TrackState& s = tr.st;
    uint8_t a = next_byte(tr), b = next_byte(tr);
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

void set_modes(Track& tr) {
    TrackState& s = tr.st;
    uint8_t a = next_byte(tr), b = next_byte(tr);
    if (a != 0xFF) s.pitch_lfo.mode = a;
    if (b != 0xFF) s.amplitude_lfo.mode = b;
    // A software LFO and an envelope on the same depth exclude each other.
    if (s.pitch_lfo.mode != 0) s.step_tables.pitch_count = 0;
    if (s.amplitude_lfo.mode != 0) s.step_tables.amplitude_count = 0;
}

void set_controller_lfo(Track& tr) {
    AmplitudeLfo& a = tr.st.amplitude_lfo;
    uint8_t c = next_byte(tr), level = next_byte(tr), center = next_byte(tr);
    if (c != 0xFF) a.controller = c;
    if (level != 0xFF) a.level = level;
    if (center != 0xFF) a.center = center;
    tr.st.effect_flags |= effect_amplitude_lfo;
}

void set_sync(Track& tr) {
    uint8_t a = next_byte(tr), b = next_byte(tr);
    if (a != 0xFF) tr.st.pitch_lfo.sync = a;
    if (b != 0xFF) tr.st.amplitude_lfo.sync = b;
}

void set_envelope_controller(Track& tr) {
    TrackState& s = tr.st;
    uint8_t c = next_byte(tr);
    if (c != 0xFF) s.amplitude_lfo.controller = c;
    s.amplitude_lfo.level = 0;
    s.amplitude_lfo.center = 0;
    s.step_tables.amplitude_count = 1;
}

void set_controller_depth(Track& tr) {
    TrackState& s = tr.st;
    s.amplitude_lfo.depth = static_cast<int8_t>(next_byte(tr));
    reset_amplitude_lfo(tr, s.amplitude_lfo.level, s.tie_pending);
    s.step_tables.amplitude_count = 0;
    s.effect_flags |= effect_amplitude_lfo;
}

void switch_pitch_lfo(Track& tr) {
    TrackState& s = tr.st;
    if (next_byte(tr) == 0) {
        send_modulation(tr, 0);
        s.step_tables.pitch_count = 0;
        s.pitch_lfo.depth = 0;
        s.effect_flags &= static_cast<uint8_t>(~effect_pitch_lfo);
    } else {
        s.effect_flags |= effect_pitch_lfo;
    }
    reset_pitch_lfo(tr, s.tie_pending);
    s.vibrato_bend = 0;
}

void switch_controller_lfo(Track& tr) {
    TrackState& s = tr.st;
    AmplitudeLfo& a = s.amplitude_lfo;
    if (next_byte(tr) == 0) {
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
}

void switch_auto_bend(Track& tr) {
    TrackState& s = tr.st;
    if (next_byte(tr) == 0) {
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
}

void switch_pressure(Track& tr) {
    TrackState& s = tr.st;
    // The sense is inverted: 0 switches the pressure envelope on.
    if (next_byte(tr) != 0) {
        s.step_tables.pressure_count = 0;
        s.effect_flags &= static_cast<uint8_t>(~effect_pressure);
    } else {
        s.effect_flags |= effect_pressure;
    }
}

void set_legato(Track& tr) {
    TrackState& s = tr.st;
    s.legato = next_byte(tr);
    if (s.legato == 0) s.legato_bend = 0;
}

void set_effect_flags(Track& tr) {
    TrackState& s = tr.st;
    s.effect_flags = next_byte(tr);
    if (s.effect_flags & effect_auto_bend) s.bend_settings = s.auto_bend_saved;
}

void set_speeds(Track& tr) {
    uint16_t w1 = next_word(tr), w2 = next_word(tr);
    if (w1 != 0) tr.st.pitch_lfo.speed = static_cast<int16_t>(w1);
    if (w2 != 0) tr.st.amplitude_lfo.speed = static_cast<int16_t>(w2);
}

void set_delays(Track& tr) {
    uint16_t w1 = next_word(tr), w2 = next_word(tr);
    if (w1 != 0xFFFF) tr.st.pitch_lfo.delay = w1;
    if (w2 != 0xFFFF) tr.st.amplitude_lfo.delay = w2;
}

void bend_by(Track& tr, int sign) {
    TrackState& s = tr.st;
    int32_t w = next_word(tr);
    s.bend_offset = static_cast<int16_t>(s.bend_offset + sign * w);  // 16-bit wrap
    send_pitch_bend(tr);
}

void set_detune(Track& tr) {
    TrackState& s = tr.st;
    skip(tr, 2);
    s.bend_offset = static_cast<int16_t>(next_word(tr));
    s.glide_bend = 0;
    send_pitch_bend(tr);
    s.bend_settings.mode = 0;
    s.effect_flags &= static_cast<uint8_t>(~effect_auto_bend);
}

void set_auto_bend(Track& tr) {
    TrackState& s = tr.st;
    skip(tr, 4);
    BendSettings b;
    b.speed = static_cast<int16_t>(next_word(tr));  // start offset
    b.fraction = next_word(tr);                     // distance
    b.delay = next_word(tr);
    int8_t m = static_cast<int8_t>(next_byte(tr));
    b.mode = static_cast<int8_t>(2 * m);  // low byte: 1 gives +2, -1 gives -2
    s.bend_settings = b;
    s.auto_bend_saved = b;
    s.glide_applied = 0;
    s.effect_flags |= effect_auto_bend;
}

void read_table(Track& tr, std::array<int16_t, 9>& table) {
    uint8_t bytes[8];
    for (uint8_t& b : bytes) b = next_byte(tr);
    load_step_table(bytes, table);
}

void load_pressure(Track& tr) {
    StepTables& t = tr.st.step_tables;
    read_table(tr, t.pressure);
    t.pressure_count = count_load(t.pressure_count);
    tr.st.effect_flags |= effect_pressure;
}

// What every load of the pitch envelope does after the table itself.
void pitch_envelope_loaded(Track& tr) {
    TrackState& s = tr.st;
    s.step_tables.pitch_count = count_load(s.step_tables.pitch_count);
    s.pitch_lfo.depth = 0;
    reset_pitch_lfo(tr, s.tie_pending);
    s.effect_flags |= effect_pitch_lfo;
}

void load_pitch(Track& tr) {
    read_table(tr, tr.st.step_tables.pitch);
    pitch_envelope_loaded(tr);
}

void load_pitch_masked(Track& tr) {
    uint8_t mask = next_byte(tr);
    std::array<int16_t, 8> v{};
    for (int16_t& x : v) x = static_cast<int16_t>(next_word(tr));
    load_masked_table(mask, v, tr.st.step_tables.pitch);
    pitch_envelope_loaded(tr);
}

void load_amplitude(Track& tr) {
    TrackState& s = tr.st;
    read_table(tr, s.step_tables.amplitude);
    s.step_tables.amplitude_count = count_load(s.step_tables.amplitude_count);
    s.amplitude_lfo.depth = -128;  // 0x80: the envelope, not the LFO, drives the controller
    reset_amplitude_lfo(tr, s.amplitude_lfo.level, s.tie_pending);
    s.effect_flags |= effect_amplitude_lfo;
}

void load_amplitude_masked(Track& tr) {
    TrackState& s = tr.st;
    uint8_t mask = next_byte(tr);
    std::array<int16_t, 8> v{};
    for (int16_t& x : v) x = static_cast<int8_t>(next_byte(tr));  // sign-extended
    load_masked_table(mask, v, s.step_tables.amplitude);
    reset_amplitude_lfo(tr, s.amplitude_lfo.level, s.tie_pending);
    s.step_tables.amplitude_count = count_load(s.step_tables.amplitude_count);
    s.amplitude_lfo.depth = -128;
    s.effect_flags |= effect_amplitude_lfo;
}

void set_pitch_depth(Track& tr) {
    TrackState& s = tr.st;
    s.pitch_lfo.depth = static_cast<int16_t>(next_word(tr));
    s.step_tables.pitch_count = 0;
    reset_pitch_lfo(tr, s.tie_pending);
    s.effect_flags |= effect_pitch_lfo;
}

}  // namespace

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

void modulation_command(Track& tr, uint8_t code) {
    switch (code) {
    case 0x96: bend_by(tr, +1); break;
    case 0x97: bend_by(tr, -1); break;
    case 0x98: set_waveforms(tr); break;
    case 0x99: set_modes(tr); break;
    case 0x9A: set_controller_lfo(tr); break;
    case 0x9C: set_sync(tr); break;
    case 0xA4: set_envelope_controller(tr); break;
    case 0xAE: set_controller_depth(tr); break;
    case 0xBB: switch_pitch_lfo(tr); break;
    case 0xBC: switch_controller_lfo(tr); break;
    case 0xBD: switch_auto_bend(tr); break;
    case 0xBE: switch_pressure(tr); break;
    case 0xC5: set_legato(tr); break;
    case 0xC7: set_effect_flags(tr); break;
    case 0xD1: set_detune(tr); break;
    case 0xD6: set_speeds(tr); break;
    case 0xE1: set_auto_bend(tr); break;
    case 0xE3: load_pressure(tr); break;
    case 0xE4: load_pitch(tr); break;
    case 0xE5: load_amplitude(tr); break;
    case 0xE6: set_pitch_depth(tr); break;
    case 0xE8: set_delays(tr); break;
    case 0xEE: load_pitch_masked(tr); break;
    case 0xEF: load_amplitude_masked(tr); break;
    default: break;
    }
}

}  // namespace melkon
