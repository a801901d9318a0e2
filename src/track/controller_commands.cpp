// Commands that set a channel parameter or send controller, exclusive and
// raw MIDI data: program, volume, panning, velocity, pedal, bend range,
// effect sends, parameters, held keys, fades.
#include <algorithm>
#include <cstdlib>

#include "run/conversion.h"
#include "text/catalogue.h"
#include "track/command_table.h"
#include "writers/writers.h"

namespace melkon {

namespace {

uint8_t status(const Track& tr, uint8_t kind) { return static_cast<uint8_t>(kind | (tr.st.channel & 0x0F)); }

int track_number(const Track& tr) { return tr.args.track_index + 1; }

// The exclusive header addresses a device of model 0x16 of manufacturer 0x41.
bool model_16(const TrackState& st) { return st.sysex_header[0] == 0x41 && st.sysex_header[2] == 0x16; }

// Velocity above 127 becomes 127 with "[U>127]", below 0 becomes 0 with "[U<0]".
void limit_velocity(Track& tr) {
    TrackState& st = tr.st;
    if (st.velocity > 127) {
        st.velocity = 127;
        print_label(tr, text::label_velocity_high);
    } else if (st.velocity < 0) {
        st.velocity = 0;
        print_label(tr, text::label_velocity_low);
    }
}

// The channel volume as the fade through the volume controller scales it.
void volume_output(Track& tr) {
    TrackState& st = tr.st;
    Fade& f = st.fade;
    if (st.volume > 127) {
        print_label(tr, text::label_volume_high);
        st.volume = 127;
    } else if (st.volume < 0) {
        st.volume = 0;
    }
    int32_t value = st.volume;
    if (f.fade_dir == 0 || f.fade_target != FadeTarget::volume) {
        f.fade_level = 128;
        f.fade_acc = 0;
    } else {
        value = data_byte((st.volume * f.fade_level) >> 7);
    }
    send_volume(tr, static_cast<int16_t>(value));
}

bool holds(const KeyList& keys, uint8_t key) {
    for (size_t i = 0; i < 8 && keys[i] != 0xFF; ++i)
        if (keys[i] == key) return true;
    return false;
}

void clear_raw(TrackState& st) {
    st.raw_count = 0;
    st.raw_buffer.clear();
}

}  // namespace

void velocity_reset_command(Track& tr, OperandReader&) { tr.st.velocity = tr.st.base_velocity; }

void program_command(Track& tr, OperandReader& op) {
    // Programs count from 1 in the music data; 0 and numbers past 128 are
    // kept to the MIDI range.
    emit2(tr, status(tr, 0xC0), data_byte(op.byte() - 1));
}

void channel_command(Track& tr, OperandReader& op) {
    // Codes 9-24 are MIDI channels 1-16; any other code keeps to the low
    // nibble, so that every later status byte stays a channel status.
    tr.st.channel = (op.byte() - 9) & 0x0F;
}

namespace {

void fade(Track& tr, OperandReader& op, FadeTarget target) {
    Fade& f = tr.st.fade;
    const int8_t x = static_cast<int8_t>(op.byte());
    f.fade_target = target;
    f.fade_level = x < 0 ? -1 : f.fade_target == FadeTarget::exclusive_model_16 ? 100 : 128;
    f.fade_dir = x < 0 ? 1 : x == 0 ? 0 : -1;
    f.fade_acc = 0;
    f.fade_rate = static_cast<uint8_t>(2 * std::abs(x));  // x = -128 gives 0
    if (x != 0) tr.st.effects_used |= uses_fade;
}

}  // namespace

void volume_fade_command(Track& tr, OperandReader& op) { fade(tr, op, FadeTarget::volume); }

void exclusive_fade_command(Track& tr, OperandReader& op) {
    fade(tr, op, model_16(tr.st) ? FadeTarget::exclusive_model_16 : FadeTarget::exclusive);
}

void damper_command(Track& tr, OperandReader& op) { emit3(tr, status(tr, 0xB0), 0x40, op.byte() != 0 ? 0x7F : 0x00); }

void bend_range_command(Track& tr, OperandReader& op) { send_bend_range(tr, op.byte()); }

// Silences the channel; the volume setting itself stays.
void volume_zero_command(Track& tr, OperandReader&) { send_volume(tr, 0); }

void volume_up_command(Track& tr, OperandReader& op) {
    tr.st.volume = static_cast<int16_t>(tr.st.volume + op.byte());
    volume_output(tr);
}

void volume_down_command(Track& tr, OperandReader& op) {
    tr.st.volume = static_cast<int16_t>(tr.st.volume - op.byte());
    volume_output(tr);
}

void volume_set_command(Track& tr, OperandReader& op) {
    tr.st.volume = static_cast<int16_t>(127 - op.byte());
    volume_output(tr);
}

namespace {

void set_pan(Track& tr, int32_t pan) {
    tr.st.pan = pan;
    send_pan(tr, pan);
}

}  // namespace

void pan_left_command(Track& tr, OperandReader&) { set_pan(tr, 0); }
void pan_right_command(Track& tr, OperandReader&) { set_pan(tr, 127); }
void pan_centre_command(Track& tr, OperandReader&) { set_pan(tr, 64); }
void pan_command(Track& tr, OperandReader& op) { set_pan(tr, data_byte(op.byte())); }
void pan_up_command(Track& tr, OperandReader& op) { set_pan(tr, std::min<int32_t>(tr.st.pan + op.byte(), 127)); }
void pan_down_command(Track& tr, OperandReader& op) { set_pan(tr, std::max<int32_t>(tr.st.pan - op.byte(), 0)); }

void control_change_command(Track& tr, OperandReader& op) {
    const uint8_t c = op.byte();
    const uint8_t v = op.byte();
    emit3(tr, status(tr, 0xB0), c, v);
}

namespace {

// A new velocity, kept to the MIDI range; `base` makes it the base velocity too.
void set_velocity(Track& tr, int32_t v, bool base) {
    TrackState& st = tr.st;
    st.velocity = static_cast<int16_t>(v);
    limit_velocity(tr);
    if (base) st.base_velocity = st.velocity;
}

}  // namespace

void velocity_command(Track& tr, OperandReader& op) { set_velocity(tr, op.byte(), true); }
void velocity_up_command(Track& tr, OperandReader& op) { set_velocity(tr, tr.st.velocity + op.byte(), true); }
void velocity_down_command(Track& tr, OperandReader& op) { set_velocity(tr, tr.st.velocity - op.byte(), true); }
// For the following notes only.
void note_velocity_command(Track& tr, OperandReader& op) { tr.st.velocity = data_byte(op.byte()); }
void base_velocity_up_command(Track& tr, OperandReader& op) {
    set_velocity(tr, tr.st.base_velocity + op.byte(), false);
}
void base_velocity_down_command(Track& tr, OperandReader& op) {
    set_velocity(tr, tr.st.base_velocity - op.byte(), false);
}

void key_on_command(Track& tr, OperandReader& op) {
    // Nothing remembers this key: no key-off follows.
    const uint8_t k = op.byte() & 0x7F;
    emit3(tr, status(tr, 0x90), k, static_cast<uint8_t>(tr.st.velocity));
}

void held_key_on_command(Track& tr, OperandReader& op) {
    TrackState& st = tr.st;
    const uint8_t k = op.byte() & 0x7F;
    // The first key of a group sounds at the current bend.
    if (st.held_keys[0] == 0xFF && st.new_keys[0] == 0xFF) send_pitch_bend(tr);
    if (holds(st.held_keys, k)) return;
    for (size_t i = 0; i < 8; ++i) {
        if (st.held_keys[i] == 0xFF) {
            st.held_keys[i] = k;
            st.held_keys[i + 1] = 0xFF;
            break;
        }
    }
    // A full list keeps its 8 keys, but the key still sounds.
    emit3(tr, status(tr, 0x90), k, static_cast<uint8_t>(st.velocity));
}

namespace {

void key_with_velocity(Track& tr, OperandReader& op, bool on) {
    TrackState& st = tr.st;
    const uint8_t k = op.byte() & 0x7F;
    st.velocity = data_byte(op.byte());
    emit3(tr, status(tr, 0x90), k, on ? static_cast<uint8_t>(st.velocity) : 0);
}

}  // namespace

void key_off_command(Track& tr, OperandReader& op) { key_with_velocity(tr, op, false); }

void key_on_velocity_command(Track& tr, OperandReader& op) { key_with_velocity(tr, op, true); }

void nrpn_command(Track& tr, OperandReader& op) {
    static constexpr uint8_t controls[4] = {0x63, 0x62, 0x06, 0x26};  // NRPN MSB, LSB, data MSB, LSB
    for (uint8_t c : controls) {
        const uint8_t v = op.byte();
        if (v != 0xFF) emit3(tr, status(tr, 0xB0), c, v);
    }
}

void bank_command(Track& tr, OperandReader& op) {
    const uint8_t msb = op.byte();
    const uint8_t lsb = op.byte();
    if (msb != 0xFF) emit3(tr, status(tr, 0xB0), 0x00, msb);
    if (lsb != 0xFF) emit3(tr, status(tr, 0xB0), 0x20, lsb);
}

void effect_send_command(Track& tr, OperandReader& op) {
    TrackState& st = tr.st;
    const uint8_t a = op.byte();
    const uint8_t b = op.byte();
    const uint8_t c = op.byte();
    if (model_16(st)) {
        // The reverb switch at offset 6 of the part's area at 03 00 00. The
        // device has parts 0-7; a part outside them has no address.
        const int32_t part = a == 0xFF ? st.channel : a - 1;
        if (b != 0xFF && part >= 0 && part <= 7) {
            const uint8_t data[4] = {0x03, 0x00, static_cast<uint8_t>(part * 16 + 6), b};
            write_exclusive(tr, st.sysex_header.data(), data, 4, 1);
        }
        return;
    }
    if (a != 0xFF) emit3(tr, status(tr, 0xB0), 0x5B, a);  // reverb send
    if (b != 0xFF) emit3(tr, status(tr, 0xB0), 0x5D, b);  // chorus send
    if (c != 0xFF) emit3(tr, status(tr, 0xB0), 0x5E, c);  // effect 4
}

void sysex_header_command(Track& tr, OperandReader& op) {
    TrackState& st = tr.st;
    st.sysex_header[0] = op.byte();
    st.sysex_header[1] = op.byte();
    st.sysex_header[2] = op.byte();
    st.sysex_header[3] = 0x12;
}

// The operands are the data and the 0xFF that ends it.
void exclusive_command(Track& tr, OperandReader& op) {
    TrackState& st = tr.st;
    const size_t m = op.size - 1;
    ensure_room(tr, static_cast<int64_t>(m) + 16);
    ChunkBytes& o = tr.out();
    write_var_len(o, st.pending_delta);
    o.push_back(0xF0);
    write_var_len(o, static_cast<int32_t>(m + 5));
    for (uint8_t h : st.sysex_header) o.push_back(h & 0x7F);
    // The data carries its own checksum; bytes are kept to seven bits.
    for (size_t i = 0; i < m; ++i) o.push_back(op.byte() & 0x7F);
    op.skip(1);
    o.push_back(0xF7);
    reset_track_status(tr);
    st.pending_delta = 0;
}

// 0xEC: ordinary MIDI messages copied into the track, with a running status
// of their own that carries over into a directly following 0xEC.
void midi_data_command(Track& tr, OperandReader& op) {
    TrackState& st = tr.st;
    const Image& img = tr.conv.image;
    const auto at = [&]() { return img[static_cast<size_t>(st.pos)]; };
    int32_t r = op.word();  // bytes left; the main loop checked they are in the image
    // The data is walked here, from its first byte: a message may end on
    // the 0xF7 just past the counted bytes.
    op.skip(static_cast<size_t>(r));
    st.pos = (op.bytes - img.data()) + 2;
    while (r > 0) {
        const uint8_t b = at();
        // An exclusive message split across two 0xEC commands may find its
        // F7 first in the second one: that ends the message.
        if ((b & 0x80) && !(st.raw_status == 0xF0 && b == 0xF7)) {
            // Another status interrupts an unfinished exclusive message.
            if (st.raw_status == 0xF0) clear_raw(st);
            st.raw_status = b;
            st.pos += 1;
            r -= 1;
            // A status as the last counted byte waits for its data in the
            // next 0xEC; the byte after the count is the next command, not
            // data. Only an exclusive message may still find its F7 there.
            if (r == 0 && st.raw_status != 0xF0) break;
        }
        if (st.raw_status == 0xF0) {
            while (r > 0 && at() != 0xF7) {
                st.raw_buffer.push_back(at());
                st.raw_count += 1;
                st.pos += 1;
                r -= 1;
            }
            // The F7 ends the message also when the count stops just short
            // of it (it is no command of its own).
            if (st.pos < static_cast<int64_t>(img.size()) && at() == 0xF7) {
                ensure_room(tr, st.raw_count + 16);
                ChunkBytes& o = tr.out();
                write_var_len(o, st.pending_delta);
                o.push_back(0xF0);
                write_var_len(o, st.raw_count + 1);
                for (uint8_t d : st.raw_buffer) o.push_back(d & 0x7F);
                o.push_back(0xF7);
                st.pos += 1;
                r -= 1;
                st.pending_delta = 0;
                clear_raw(st);
                reset_track_status(tr);
            }
        } else if ((st.raw_status & 0xF0) == 0xC0 || (st.raw_status & 0xF0) == 0xD0) {
            emit2(tr, st.raw_status, at());
            st.pos += 1;
            r -= 1;
            clear_raw(st);
        } else {
            while (st.raw_count < 2 && r > 0) {
                st.raw_buffer.push_back(at());
                st.raw_count += 1;
                st.pos += 1;
                r -= 1;
            }
            if (st.raw_count == 2) {
                if (st.raw_status < 0x80) {
                    tr.conv.con.print_err(text::raw_no_status, track_number(tr));
                } else if (st.raw_status >= 0xF0) {
                    // System messages other than exclusive have no place in a
                    // track chunk (and FF would read as a meta event).
                    tr.conv.con.print_err(text::raw_status_dropped, track_number(tr), static_cast<unsigned>(st.raw_status));
                } else {
                    emit3(tr, st.raw_status, st.raw_buffer[0], st.raw_buffer[1]);
                }
                clear_raw(st);
            }
        }
    }
    // The run of MIDI data ends unless another 0xEC follows at once; an
    // unfinished message is dropped.
    const bool more = st.pos >= 0 && st.pos < static_cast<int64_t>(img.size()) && at() == 0xEC;
    if (!more) {
        st.raw_status = 0;
        clear_raw(st);
    }
}

}  // namespace melkon
