// Standard MIDI File building blocks: chunks, variable-length numbers,
// channel events with running status, big-endian fields and the MThd header.
#pragma once
#include <cstdint>
#include <vector>

#include "smf/chunk_bytes.h"

namespace melkon {

using Bytes = std::vector<uint8_t>;

// Appends the variable-length form of value (1-4 bytes; a negative value is
// written as the single byte value & 0x7F); returns the bytes written.
inline int write_var_len(Bytes& dest, int32_t value);
// Writes the variable-length form at dest (room for 4 bytes); returns its size.
int write_var_len(uint8_t* dest, int32_t value);
// Decodes one variable-length number at src, reading at most 4 bytes and never
// at or past end; returns the bytes consumed (0 when src >= end).
int read_var_len(const uint8_t* src, const uint8_t* end, int32_t& value);
// Size in bytes of the variable-length form of value (negative values count 1).
int var_len_size(int32_t value);

uint16_t read_be16(const uint8_t* p);
uint32_t read_be32(const uint8_t* p);
void write_be16(uint8_t* p, uint16_t v);
void write_be32(uint8_t* p, uint32_t v);

// A value limited to a MIDI data byte, 0-127.
inline uint8_t data_byte(int32_t value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 127 ? 127 : value); }

// Running-status state of the track being written: 0xFE = running status in
// force (the next event still writes its status), 0xFF = every event writes it.
struct RunningStatus {
    uint8_t last_status = 0xFF;  // status byte of the last channel event
    uint8_t status_mode = 0xFF;  // 0xFF: running status off
    void reset(uint8_t v) { last_status = v; status_mode = v; }
};

// delta, [status], d1, d2 at the end of a chunk; returns the bytes written.
inline int write_event3(ChunkBytes& dest, RunningStatus& rs, int32_t delta, uint8_t status, uint8_t d1, uint8_t d2);
// delta, [status], d1; returns the bytes written.
inline int write_event2(ChunkBytes& dest, RunningStatus& rs, int32_t delta, uint8_t status, uint8_t d1);

// Fills the 14-byte MThd header of a format-1 file.
void write_mthd(uint8_t* dest, int track_count, int division);

// One MTrk chunk being built: "MTrk", a 4-byte length, then the events.
// The write position is the end of `bytes`.
struct TrackBuffer {
    ChunkBytes bytes;
    TrackBuffer();
    explicit TrackBuffer(int32_t buffer_kb);
    // A fresh chunk in the memory of a finished one.
    explicit TrackBuffer(ChunkBytes&& reuse);
    int32_t size() const { return static_cast<int32_t>(bytes.size()); }
    // Chunk length as stored in bytes 4-7 (the bytes after the 8-byte header).
    uint32_t length() const { return read_be32(bytes.data() + 4); }
    // Writes size - 8 into the length field. A chunk that spilled its
    // front (ChunkBytes::spill_to) no longer holds the field: whoever took
    // the bytes writes it.
    void finish() {
        if (bytes.spilled() == 0) write_be32(bytes.data() + 4, static_cast<uint32_t>(bytes.size() - 8));
    }
};

// The writers run for nearly every tick a note plays: they are kept inline,
// with the common one-byte delta taking the short way.

int write_var_len_long(Bytes& dest, int32_t value);

inline int write_var_len(Bytes& dest, int32_t value) {
    if (static_cast<uint32_t>(value) < 0x80u) {
        dest.push_back(static_cast<uint8_t>(value));
        return 1;
    }
    return write_var_len_long(dest, value);
}

// In a chunk each event is written through one pointer into reserved room
// and committed at once.

inline int write_var_len(ChunkBytes& dest, int32_t value) {
    uint8_t* p = dest.room(4);
    int n = 1;
    if (static_cast<uint32_t>(value) < 0x80u) *p = static_cast<uint8_t>(value);
    else n = write_var_len(p, value);
    dest.commit(p + n);
    return n;
}

// Delta time and, unless running status covers it, the status byte of a
// channel event, into the room at p (7 bytes are enough for the event);
// returns where its data bytes go. Running status is decided before any
// byte is stored.
inline uint8_t* write_event_head(uint8_t* p, RunningStatus& rs, int32_t delta, uint8_t status) {
    const bool with_status = status != rs.last_status || rs.status_mode == 0xFF;
    rs.last_status = status;
    if (static_cast<uint32_t>(delta) < 0x80u) *p++ = static_cast<uint8_t>(delta);
    else p += write_var_len(p, delta);
    if (with_status) *p++ = status;
    return p;
}

inline int write_event3(ChunkBytes& dest, RunningStatus& rs, int32_t delta, uint8_t status, uint8_t d1, uint8_t d2) {
    uint8_t* const p = dest.room(7);
    uint8_t* q = write_event_head(p, rs, delta, status);
    q[0] = d1;
    q[1] = d2;
    dest.commit(q + 2);
    return static_cast<int>(q + 2 - p);
}

inline int write_event2(ChunkBytes& dest, RunningStatus& rs, int32_t delta, uint8_t status, uint8_t d1) {
    uint8_t* const p = dest.room(6);
    uint8_t* q = write_event_head(p, rs, delta, status);
    q[0] = d1;
    dest.commit(q + 1);
    return static_cast<int>(q + 1 - p);
}

// A channel event with two data bytes (data: the first in the low byte) at
// `at`, in room made for the 7 bytes it may take, at `delta` (then 0), with
// running status unless `always`: one 4-byte store of delta, status and
// data (or delta and data), moved on by what it took. A long delta writes
// all but its last byte first, and the store writes that byte.
[[gnu::always_inline]] inline void put_event3(uint8_t*& at, int32_t& delta, uint8_t& last_status, bool always,
                                              uint8_t status, uint16_t data) {
    if (static_cast<uint32_t>(delta) >= 0x80u) {
        at += write_var_len(at, delta) - 1;
        delta = at[0];
    }
    const bool with_status = status != last_status || always;
    last_status = status;
    const uint32_t d = static_cast<uint32_t>(delta);
    const uint32_t word = with_status ? d | uint32_t{status} << 8 | uint32_t{data} << 16 : d | uint32_t{data} << 8;
    at[0] = static_cast<uint8_t>(word);
    at[1] = static_cast<uint8_t>(word >> 8);
    at[2] = static_cast<uint8_t>(word >> 16);
    at[3] = static_cast<uint8_t>(word >> 24);
    at += with_status ? 4 : 3;
    delta = 0;
}

// A chunk's write position, running status and pending delta held in locals
// by a loop that writes many events (the tick loop): taken from where they
// live with take(), given back with give_back(). The chunk's end is moved
// only when the cursor is given back or the chunk has to grow, so that an
// event costs no more than the stores of its bytes.
struct ChunkCursor {
    ChunkBytes* chunk = nullptr;
    uint8_t* at = nullptr;        // where the next event goes
    uint8_t* room_end = nullptr;  // end of the chunk's memory
    RunningStatus rs;
    int32_t delta = 0;            // ticks since the last event

    void take(ChunkBytes& c, const RunningStatus& r, int32_t pending) {
        chunk = &c;
        at = c.end();
        room_end = c.room_end();
        rs = r;
        delta = pending;
    }
    void give_back(RunningStatus& r, int32_t& pending) {
        chunk->commit(at);
        r = rs;
        pending = delta;
    }
    // Room for n bytes at `at`; the chunk grows exactly where ChunkBytes::room
    // would let it grow.
    [[gnu::always_inline]] uint8_t* room(size_t n) {
        if (static_cast<size_t>(room_end - at) < n) {
            const Room r = grow(chunk, at, n);
            at = r.at;
            room_end = r.end;
        }
        return at;
    }
    // The chunk's new room; it takes no address of the cursor, so that a
    // loop can keep a cursor it copied in registers.
    struct Room {
        uint8_t* at;
        uint8_t* end;
    };
    [[gnu::noinline]] static Room grow(ChunkBytes* chunk, uint8_t* at, size_t n) {
        chunk->commit(at);
        uint8_t* p = chunk->room(n);
        return {p, chunk->room_end()};
    }
    // The same events as write_event3 and write_event2, at `delta` (then 0).
    // A loop that made room for all its events at once (`room_made`) skips
    // the test for room (see put_event3).
    template <bool room_made = false>
    [[gnu::always_inline]] void event3(uint8_t status, uint8_t d1, uint8_t d2) {
        event3_packed<room_made>(status, static_cast<uint16_t>(d1 | d2 << 8));
    }
    // The same with the two data bytes in one value, the first in the low byte.
    template <bool room_made = false>
    [[gnu::always_inline]] void event3_packed(uint8_t status, uint16_t data) {
        if constexpr (room_made) {
            put_event3(at, delta, rs.last_status, rs.status_mode == 0xFF, status, data);
        } else {
            uint8_t* q = write_event_head(room(7), rs, delta, status);
            q[0] = static_cast<uint8_t>(data);
            q[1] = static_cast<uint8_t>(data >> 8);
            at = q + 2;
            delta = 0;
        }
    }
    template <bool room_made = false>
    [[gnu::always_inline]] void event2(uint8_t status, uint8_t d1) {
        uint8_t* q = write_event_head(room_made ? at : room(6), rs, delta, status);
        q[0] = d1;
        at = q + 1;
        delta = 0;
    }
};

}  // namespace melkon
