// Event writers shared by the whole track subsystem. Each writes at the end
// of the track's chunk with the delta st.pending_delta and sets it to 0 when
// it writes; a writer that skips a repeated value leaves the time pending.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "run/conversion.h"
#include "run/track_state.h"
#include "text/catalogue.h"

namespace melkon {

// Channel events with running status, at pending_delta (then 0). Data bytes
// are cut to seven bits, so that no operand can put a status byte where a MIDI
// reader expects data.
inline void emit3(Track& tr, uint8_t status, uint8_t d1, uint8_t d2);
inline void emit2(Track& tr, uint8_t status, uint8_t d1);
// A meta event FF type len data at pending_delta (then 0), followed by the
// running-status reset of the track.
void emit_meta(Track& tr, uint8_t type, const uint8_t* data, size_t n);
// Resets running status to the track's value (after meta and exclusive events).
void reset_track_status(Track& tr);

// Pan controller Bn 0A value.
void send_pan(Track& tr, int32_t value);
// Pitch-bend range in semitones: Bn 64 00, Bn 65 00, Bn 06 value.
void send_bend_range(Track& tr, uint8_t value);
// The 19 events that set a channel up, `wait` ticks apart, the first at
// pending_delta + wait; pending_delta is 0 afterwards.
void write_setup_sequence(Track& tr, int32_t wait);

// Pitch bend from the sum of the four bend components (scaled on FM tracks);
// skipped when equal to the last bend written.
inline void send_pitch_bend(Track& tr);
// The pitch-bend event itself, v the 14-bit value (out of line: most calls
// find the bend unchanged).
void write_pitch_bend(Track& tr, int32_t v);
// Modulation wheel, value clamped to 0-127; skipped when repeated.
inline void send_modulation(Track& tr, int16_t value);
// Channel volume (value already 0-127); skipped when repeated.
inline void send_volume(Track& tr, int16_t value);
// Any controller; skipped when the value equals the last one sent by this
// writer, whatever its controller number.
inline void send_controller_cached(Track& tr, uint8_t controller, uint8_t value);
// True once the track has written a volume.
bool volume_was_sent(const Track& tr);
// F0 len header data [checksum] F7; mode 1: 4 header bytes and a checksum,
// mode 2: 3 header bytes and none. Header and data bytes are cut to seven
// bits (the checksum is taken over the bytes as written).
void write_exclusive(Track& tr, const uint8_t* header, const uint8_t* data, int n, int mode);

// Ends the run with "realloc failed." (exit 10) when n more bytes would take
// the chunk past its limit; for writers of data whose length the music data
// gives.
inline void ensure_room(Track& tr, int64_t n);
[[noreturn]] void chunk_too_large(Track& tr);

// A progress-line label or message on the diagnostics stream.
void print_label(Track& tr, const text::Text& text);

inline void ensure_room(Track& tr, int64_t n) {
    if (tr.out().total_size() + n > tr.conv.limits.max_chunk_bytes) chunk_too_large(tr);
}

// --- the writers of the per-tick effects, kept inline

inline void emit3(Track& tr, uint8_t status, uint8_t d1, uint8_t d2) {
    write_event3(tr.out(), tr.conv.rs, tr.st.pending_delta, status, static_cast<uint8_t>(d1 & 0x7F),
                 static_cast<uint8_t>(d2 & 0x7F));
    tr.st.pending_delta = 0;
}

inline void emit2(Track& tr, uint8_t status, uint8_t d1) {
    write_event2(tr.out(), tr.conv.rs, tr.st.pending_delta, status, static_cast<uint8_t>(d1 & 0x7F));
    tr.st.pending_delta = 0;
}

// A bend limited to what the channel takes (in 16 bits, so that a loop over
// many bends runs them side by side).
inline int16_t bend_limited(int16_t v) { return std::min<int16_t>(std::max<int16_t>(v, -8192), 8191); }

// FM tracks set a range of 12 semitones, at which 683 units make one
// semitone; the ZMD value counts 64 units per semitone there.
inline int32_t fm_bend(int32_t v) { return std::clamp<int32_t>((v * 683) / 64, -8192, 8191); }

// The data bytes of a limited bend (after fm_bend on FM tracks), the low
// one in the low byte.
inline uint16_t bend_data(int16_t v) {
    const uint16_t d = static_cast<uint16_t>(v + 8192);
    return static_cast<uint16_t>((d & 0x7F) | ((d >> 7) << 8));
}

// The 14-bit value of the pitch-bend event for a sum of the bend components,
// or -1 when it is the bend written last; last_bend keeps the new value.
inline int32_t bend_event_value(int16_t sum, int16_t& last_bend, bool opm_mode) {
    int32_t v = bend_limited(sum);
    if (v == last_bend) return -1;
    last_bend = static_cast<int16_t>(v);
    if (opm_mode) v = fm_bend(v);
    return v + 8192;
}

// The channel's bend: the sum of its four components, in 16 bits. Added one
// at a time: the components were usually stored just before, one by one, and
// the compiler would otherwise read all four with one wide load, which waits
// until those stores have reached the cache (a stall of many cycles, for
// every bend).
[[gnu::always_inline]] inline int16_t bend_sum(const int16_t& offset, const int16_t& glide, const int16_t& legato,
                                               const int16_t& vibrato) {
    int32_t sum = offset;
    sum += glide;
    sum += legato;
    sum += vibrato;
    return static_cast<int16_t>(sum);
}

[[gnu::always_inline]] inline void send_pitch_bend(Track& tr) {
    const TrackState& s = tr.st;
    const int32_t v = bend_event_value(bend_sum(s.bend_offset, s.glide_bend, s.legato_bend, s.vibrato_bend),
                                       tr.conv.cache.last_bend, tr.conv.opm_mode);
    if (v >= 0) write_pitch_bend(tr, v);
}

inline void send_modulation(Track& tr, int16_t value) {
    int16_t v = 0;
    if (tr.conv.cache.new_modulation(value, v))
        emit3(tr, static_cast<uint8_t>(0xB0 | (tr.st.channel & 0x0F)), 1, static_cast<uint8_t>(v));
}

inline void send_volume(Track& tr, int16_t value) {
    if (value == tr.conv.cache.last_volume) return;
    tr.conv.cache.last_volume = value;
    emit3(tr, static_cast<uint8_t>(0xB0 | (tr.st.channel & 0x0F)), 7, static_cast<uint8_t>(value & 0x7F));
}

inline void send_controller_cached(Track& tr, uint8_t controller, uint8_t value) {
    if (tr.conv.cache.new_controller_value(value))
        emit3(tr, static_cast<uint8_t>(0xB0 | (tr.st.channel & 0x0F)), controller, value);
}

// The track's writing state as the tick loop holds it in locals: the chunk
// cursor and the controller cache, with the channel's status bytes. Its
// writers write what emit3, emit2, send_pitch_bend, send_modulation and
// send_controller_cached write; take() copies the state from the track and
// the run, give_back() returns it (before anything writes through the track).
struct HeldWriter {
    ChunkCursor out;
    ControllerCache cache;
    bool opm_mode = false;
    uint8_t controller_status = 0xB0;  // Bn
    uint8_t bend_status = 0xE0;        // En

    void take(Track& tr) {
        out.take(tr.out(), tr.conv.rs, tr.st.pending_delta);
        cache = tr.conv.cache;
        opm_mode = tr.conv.opm_mode;
        controller_status = static_cast<uint8_t>(0xB0 | (tr.st.channel & 0x0F));
        bend_status = static_cast<uint8_t>(0xE0 | (tr.st.channel & 0x0F));
    }
    void give_back(Track& tr) {
        out.give_back(tr.conv.rs, tr.st.pending_delta);
        tr.conv.cache = cache;
    }
    // room_made: the caller made room for the event (see ChunkCursor::event3).
    template <bool room_made = false>
    [[gnu::always_inline]] void emit3(uint8_t status, uint8_t d1, uint8_t d2) {
        emit3_packed<room_made>(status, static_cast<uint16_t>(d1 | d2 << 8));
    }
    // The same with the two data bytes in one value, the first in the low byte.
    template <bool room_made = false>
    [[gnu::always_inline]] void emit3_packed(uint8_t status, uint16_t data) {
        out.event3_packed<room_made>(status, static_cast<uint16_t>(data & 0x7F7F));
    }
    template <bool room_made = false>
    [[gnu::always_inline]] void emit2(uint8_t status, uint8_t d1) {
        out.event2<room_made>(status, static_cast<uint8_t>(d1 & 0x7F));
    }
    template <bool room_made = false>
    [[gnu::always_inline]] void pitch_bend(int16_t sum) {
        const int32_t v = bend_event_value(sum, cache.last_bend, opm_mode);
        if (v < 0) return;
        emit3<room_made>(bend_status, static_cast<uint8_t>(v & 0x7F), static_cast<uint8_t>(v >> 7));
    }
    [[gnu::always_inline]] void modulation(int16_t value) {
        int16_t v = 0;
        if (cache.new_modulation(value, v)) emit3(controller_status, 1, static_cast<uint8_t>(v));
    }
    template <bool room_made = false>
    [[gnu::always_inline]] void controller_cached(uint8_t controller, uint8_t value) {
        if (cache.new_controller_value(value)) emit3_packed<room_made>(controller_status, static_cast<uint16_t>(controller | value << 8));
    }
};

}  // namespace melkon
