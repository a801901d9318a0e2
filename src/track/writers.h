// Event writers shared by the whole track subsystem. Each writes at the end
// of the track's chunk with the delta st.pending_delta and sets it to 0 when
// it writes; a writer that skips a repeated value leaves the time pending.
#pragma once
#include <cstdint>
#include <string_view>

#include "track/track_state.h"

namespace melkon {

// Channel events with running status, at pending_delta (then 0). Data bytes
// are cut to seven bits, so that no operand can put a status byte where a MIDI
// reader expects data.
void emit3(Track& tr, uint8_t status, uint8_t d1, uint8_t d2);
void emit2(Track& tr, uint8_t status, uint8_t d1);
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
void send_pitch_bend(Track& tr);
// Modulation wheel, value clamped to 0-127; skipped when repeated.
void send_modulation(Track& tr, int16_t value);
// Channel volume (value already 0-127); skipped when repeated.
void send_volume(Track& tr, int16_t value);
// Any controller; skipped when the value equals the last one sent by this
// writer, whatever its controller number.
void send_controller_cached(Track& tr, uint8_t controller, uint8_t value);
// True once the track has written a volume.
bool volume_was_sent(const Track& tr);
// F0 len header data [checksum] F7; mode 1: 4 header bytes and a checksum,
// mode 2: 3 header bytes and none. Header and data bytes are cut to seven
// bits (the checksum is taken over the bytes as written).
void write_exclusive(Track& tr, const uint8_t* header, const uint8_t* data, int n, int mode);

// value limited to a MIDI data byte, 0-127.
inline uint8_t clamp7(int32_t value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 127 ? 127 : value); }

// Ends the run with "realloc failed." (exit 10) when n more bytes would take
// the chunk past its limit; for writers of data whose length the music data
// gives.
void ensure_room(Track& tr, int64_t n);

// A progress-line label or message on the diagnostics stream.
void print_label(Track& tr, std::string_view text);

}  // namespace melkon
