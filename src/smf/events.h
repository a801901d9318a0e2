// Reading the events of a finished MTrk chunk one at a time: the delta time,
// the absolute time, the status byte (with running status), the lengths of
// meta and exclusive events, and End of Track. Every read stays inside the
// bytes the reader was given, whatever they hold.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

#include "smf/smf.h"

namespace melkon {

enum class EventKind : uint8_t {
    channel,       // a status of 80-EF in force, one or two data bytes
    meta,          // FF, type, length, data
    exclusive,     // F0 or F7, length, data
    end_of_track,  // FF 2F, length, data: the last event read
    bad_status,    // a system status no chunk holds (F1-FE but F7): the byte alone
    no_status,     // a data byte with no status in force: the delta time alone
};

// One event, as offsets into the bytes read.
struct MidiEvent {
    int64_t start = 0;       // its delta time
    int64_t body = 0;        // just past the delta time: the status byte, or the data in running status
    int64_t end = 0;         // just past the event
    int64_t time = 0;        // ticks from the chunk's start
    int32_t delta = 0;
    uint8_t status = 0;      // the status in force for it; 0 = none
    bool running = false;    // it has no status byte of its own
    EventKind kind = EventKind::channel;
    uint8_t first_data = 0;  // a channel event's first data byte (a control change's controller)
};

// The data bytes of a channel event by its status byte; 0 for every byte
// that is not a channel status.
inline constexpr std::array<uint8_t, 256> channel_data_bytes = [] {
    std::array<uint8_t, 256> n{};
    for (int s = 0x80; s < 0xF0; ++s) n[static_cast<size_t>(s)] = (s >> 4) == 0xC || (s >> 4) == 0xD ? 1 : 2;
    return n;
}();

// Reads the events of base[p..end) one at a time, up to End of Track, or up
// to the last complete event when the bytes run out first (an event cut off
// by the end is not returned, and reading stops before it). A channel status
// holds for the data bytes that follow it; any other event ends it, so that
// a data byte after a meta or exclusive event has no status in force. A copy
// of a reader is a place to read on from again.
struct EventReader {
    const uint8_t* base;
    int64_t end;
    int64_t p = 8;         // where the next event starts; where reading stopped
    int64_t time = 0;      // of the event read last
    uint8_t status = 0;    // running status after it
    bool stopped = false;  // End of Track read, or the bytes ran out

    // The events of a chunk's body, as far as its length field and its bytes go.
    static EventReader of(const TrackBuffer& chunk) {
        const int64_t size = static_cast<int64_t>(chunk.bytes.size());
        const int64_t n = size < 8 ? size : std::min<int64_t>(size, int64_t{chunk.length()} + 8);
        return {chunk.bytes.data(), n, std::min<int64_t>(8, n)};
    }

    // The next event; false at the end of reading.
    bool next(MidiEvent& e) {
        // Most events are channel events with a one-byte delta time, at
        // most four bytes long: the short way, for walks over millions of them.
        const uint8_t* const at = base + p;
        if (!stopped && end - p >= 4 && at[0] < 0x80) {
            const bool run = at[1] < 0x80;
            const uint8_t s = run ? status : at[1];
            const int64_t data = channel_data_bytes[s];
            if (data != 0) {
                const int64_t first = run ? p + 1 : p + 2;
                e.start = p;
                e.body = p + 1;
                e.end = first + data;
                e.time = time + at[0];
                e.delta = at[0];
                e.status = s;
                e.running = run;
                e.kind = EventKind::channel;
                e.first_data = base[first];
                p = e.end;
                time = e.time;
                status = s;
                return true;
            }
        }
        return next_any(e);
    }

    // Reads on over the channel events that next() takes the short way and
    // that lie no later than `until`, as long as take(status, data, start)
    // accepts them (data points at the event's data bytes, start is where
    // it starts); stops before the first other one. This is the walk over
    // notes and control changes by the million, without filling a MidiEvent
    // for each.
    template <class Take>
    void skim(int64_t until, Take&& take) {
        if (stopped) return;
        const int64_t last = end - 4;
        int64_t q = p, t = time;
        uint8_t st = status;
        while (q <= last) {
            const uint8_t* const at = base + q;
            if (at[0] >= 0x80 || t + at[0] > until) break;
            const bool run = at[1] < 0x80;
            const uint8_t s = run ? st : at[1];
            const uint8_t data = channel_data_bytes[s];
            if (data == 0) break;
            const int64_t first = run ? q + 1 : q + 2;
            if (!take(s, base + first, q)) break;
            t += at[0];
            q = first + data;
            st = s;
        }
        p = q;
        time = t;
        status = st;
    }

    // Every event that next() does not take the short way, and the end of reading.
    [[gnu::noinline]] bool next_any(MidiEvent& e) {
        if (stopped || p >= end) return false;
        stopped = true;
        const uint8_t* const at = base + p;
        const uint8_t* const stop = base + end;
        int32_t delta = at[0];
        const uint8_t* q = at + 1;
        if (delta >= 0x80) q = at + read_var_len(at, stop, delta);
        if (q >= stop) return false;
        const uint8_t* const body = q;
        const bool running = (*q & 0x80) == 0;
        const uint8_t s = running ? status : *q++;
        EventKind kind = EventKind::channel;
        uint8_t first_data = 0;
        int64_t data = 0;
        if (s < 0x80) {
            kind = EventKind::no_status;
        } else if (s < 0xF0) {
            data = channel_data_bytes[s];
            if (q < stop) first_data = *q;
        } else if (s == 0xFF || s == 0xF0 || s == 0xF7) {
            if (s == 0xFF) {
                if (q >= stop) return false;
                kind = *q++ == 0x2F ? EventKind::end_of_track : EventKind::meta;
            } else {
                kind = EventKind::exclusive;
            }
            int32_t len = 0;
            const int n = read_var_len(q, stop, len);
            if (n == 0) return false;
            q += n;
            data = len;
        } else {
            kind = EventKind::bad_status;
        }
        if (data > stop - q) return false;
        e.start = p;
        e.body = body - base;
        e.end = q + data - base;
        e.time = time + delta;
        e.delta = delta;
        e.status = s;
        e.running = running;
        e.kind = kind;
        e.first_data = first_data;
        p = e.end;
        time = e.time;
        status = kind == EventKind::channel ? s : 0;
        stopped = kind == EventKind::end_of_track;
        return true;
    }
};

}  // namespace melkon
