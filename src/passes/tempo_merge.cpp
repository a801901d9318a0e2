#include "passes/tempo_merge.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

#include "run/conversion.h"
#include "run/wrap.h"
#include "smf/events.h"
#include "text/catalogue.h"

namespace melkon {

namespace {


// What the conductor track never holds: channel events, system status
// bytes other than exclusive and meta, data bytes with no status in force.
// Each is reported by the byte that stands where a status byte would be.
void report_odd_event(const Console& con, uint8_t s) {
    if (s >= 0xF1 && s != 0xF7 && s != 0xFF) {
        con.print_err(text::event_f_error, s);
    } else if (s >= 0xC0 && s <= 0xDF) {
        con.print_err(text::event_cd_unknown, s);
    } else {
        con.print_err(text::event_unknown, s);
    }
}

bool is_odd(EventKind k) { return k != EventKind::meta && k != EventKind::exclusive && k != EventKind::end_of_track; }

// One event of the conductor track as it stood before the merge.
struct Track0Event {
    size_t delta_pos;   // offset of its delta time
    size_t body_pos;    // offset of its status byte
    size_t body_size;   // bytes from the status byte on
    int64_t time;       // absolute tick
    bool end_of_track;
};

// An event that every walk over the conductor track reports again.
struct OddEvent {
    int64_t time;
    uint8_t status;
};

struct Track0Scan {
    std::vector<Track0Event> events;  // up to and including End of Track
    std::vector<OddEvent> odd;
    int64_t end_clock = 0;            // time of the last event before End of Track
    size_t end = 8;                   // where the walk stopped (past End of Track)
    size_t limit = 8;                 // where the chunk's body ends
};

Track0Scan scan_track0(const TrackBuffer& chunk, const Console& con) {
    Track0Scan s;
    EventReader rd = EventReader::of(chunk);
    MidiEvent e;
    while (rd.next(e)) {
        const bool end_of_track = e.kind == EventKind::end_of_track;
        if (is_odd(e.kind)) {
            const uint8_t status = chunk.bytes[static_cast<size_t>(e.body)];
            report_odd_event(con, status);
            s.odd.push_back({e.time, status});
        }
        s.events.push_back({static_cast<size_t>(e.start), static_cast<size_t>(e.body),
                            static_cast<size_t>(e.end - e.body), e.time, end_of_track});
        if (end_of_track) break;
        s.end_clock = e.time;
    }
    s.end = static_cast<size_t>(rd.p);
    s.limit = static_cast<size_t>(rd.end);
    return s;
}

// The delay that waits added to each record's track before the record.
std::vector<int32_t> target_clocks(const TempoRecords& recs, const SyncRecords& sync) {
    using Key = std::pair<int32_t, int32_t>;  // (clock, order): where a command lies in its track
    struct WaitMark {
        Key latest;     // the latest (clock, order) among this and earlier waits of the track
        int32_t delay;  // the delay in force after this wait
    };
    std::map<int32_t, std::vector<WaitMark>> waits;
    for (const SyncRecord& w : sync) {
        if (w.kind != SyncKind::wait) continue;
        std::vector<WaitMark>& v = waits[w.track];
        Key k{w.clock, w.order};
        WaitMark m{k, 0};
        if (!v.empty()) m = {std::max(v.back().latest, k), v.back().delay};
        // A wait left unreleased keeps the delay of the waits before it:
        // its track plays on from there without waiting.
        if (released(w)) m.delay = wrap_sub(w.release, w.clock);
        v.push_back(m);
    }
    std::vector<int32_t> target(recs.size());
    for (size_t i = 0; i < recs.size(); ++i) {
        const TempoRecord& r = recs[i];
        int32_t d = 0;
        auto it = waits.find(r.track);
        if (it != waits.end()) {
            // The first wait that lies after the command ends the search; the
            // one before it gives the delay.
            const std::vector<WaitMark>& v = it->second;
            Key k{r.clock, r.order};
            auto after = std::partition_point(v.begin(), v.end(), [&](const WaitMark& m) { return !(m.latest > k); });
            if (after != v.begin()) d = std::prev(after)->delay;
        }
        target[i] = wrap_add(r.clock, d);
    }
    return target;
}

struct TempoState {
    int32_t tempo = 120;  // quarter notes per minute in force
    int32_t timer = 0;    // OPM timer setting in force
};

// Applies one record to the tempo in force; returns the microseconds per
// quarter note of its Set Tempo event, or -1 when the record has none.
int64_t apply_tempo(const TempoRecord& r, TempoState& st, const Options& o, const Console& con) {
    switch (r.kind) {
    case TempoKind::tempo:
    case TempoKind::tempo_change: {
        int32_t tempo = r.kind == TempoKind::tempo ? r.value : wrap_add(st.tempo, r.value);
        if (tempo <= 0) {
            con.print_err(text::tempo_invalid, wrap_add(r.track, 1), tempo);
            return -1;
        }
        st.tempo = tempo;
        st.timer = o.timer_a ? 1024 - 78125 / tempo : 256 - (78125 / tempo) / 16;
        return o.round_tempo ? (600000000 / tempo + 5) / 10 : 60000000 / tempo;
    }
    case TempoKind::timer:
    case TempoKind::timer_change: {
        int32_t timer = r.kind == TempoKind::timer ? r.value : wrap_add(st.timer, r.value);
        // Ticks of the timer until it overflows; the tempo is their reciprocal.
        int64_t count = (o.timer_a ? 1024 : 256) - int64_t{timer};
        if (count <= 0 || (o.timer_a && 78125 / count == 0)) {
            con.print_err(text::timer_invalid, wrap_add(r.track, 1), timer);
            return -1;
        }
        st.timer = timer;
        if (o.timer_a) {
            int32_t tempo = static_cast<int32_t>(78125 / count);
            st.tempo = tempo;
            return 60000000 / tempo;
        }
        st.tempo = static_cast<int32_t>(4882 / count);
        return 12288 * count;
    }
    default:
        return -1;
    }
}

// One Set Tempo event to insert.
struct TempoInsert {
    int32_t time;  // never negative: a tempo before the start holds from it
    uint32_t micros;
};

void write_delta(ChunkBytes& out, int64_t delta) {
    write_var_len(out, static_cast<int32_t>(std::clamp<int64_t>(delta, 0, 0x0FFFFFFF)));
}

void write_set_tempo(ChunkBytes& out, int64_t delta, uint32_t m) {
    write_delta(out, delta);
    out.insert(out.end(), {0xFF, 0x51, 0x03, static_cast<uint8_t>(m >> 16), static_cast<uint8_t>(m >> 8),
                           static_cast<uint8_t>(m)});
}

// Copies track 0 once, putting each of n new events (in time order, at
// times of 0 or more) after every event at or before its time, or when
// first(i) before every event at its time, and before End of Track; the
// delta of the event after an insertion shrinks, so the absolute times of
// the existing events stay. time_of(i) gives event i's time, put(out, i,
// delta) writes it with that delta.
template <class TimeOf, class First, class Put>
void copy_with_insertions(Conversion& conv, const Track0Scan& scan, size_t n, size_t extra, TimeOf time_of,
                          First first, Put put) {
    ChunkBytes& b = conv.chunks[0].bytes;
    ChunkBytes out;
    out.reserve(b.size() + extra);
    out.insert(out.end(), b.begin(), b.begin() + 8);
    size_t next = 0;
    int64_t last = 0;
    auto put_next = [&] {
        const int64_t t = time_of(next);
        put(out, next++, t - last);
        last = std::max(last, t);
    };
    for (const Track0Event& e : scan.events) {
        bool moved = false;
        while (next < n && (e.end_of_track || time_of(next) < e.time || (first(next) && time_of(next) == e.time))) {
            put_next();
            moved = true;
        }
        if (moved) {
            write_delta(out, e.time - last);
        } else {
            out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(e.delta_pos),
                       b.begin() + static_cast<std::ptrdiff_t>(e.body_pos));
        }
        out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(e.body_pos),
                   b.begin() + static_cast<std::ptrdiff_t>(e.body_pos + e.body_size));
        last = std::max(last, e.time);
    }
    // A track without End of Track (never written so) takes the rest here.
    while (next < n) put_next();
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(scan.end),
               b.begin() + static_cast<std::ptrdiff_t>(scan.limit));
    b = std::move(out);
    conv.chunks[0].finish();
}

}  // namespace

void merge_tempo_map(Conversion& conv) {
    TempoRecords& recs = conv.tempo_records;
    if (recs.empty() || conv.chunks.empty()) return;
    if (conv.chunks[0].bytes.size() < 8) return;
    const Track0Scan scan = scan_track0(conv.chunks[0], conv.con);

    // Place every record at its time in the piece, then order them by it;
    // records at one time keep their order (track, then command order).
    // The working arrays go as soon as they have served, so that a piece
    // with very many tempo commands does not hold several copies at once.
    std::vector<int32_t> when;  // the time of each record in sorted order
    {
        std::vector<int32_t> target = target_clocks(recs, conv.sync_records);
        std::vector<uint32_t> order(recs.size());
        std::iota(order.begin(), order.end(), uint32_t{0});
        std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return target[x] < target[y]; });
        TempoRecords sorted;
        sorted.reserve(recs.size());
        when.reserve(recs.size());
        for (uint32_t i : order) {
            sorted.push_back(recs[i]);
            when.push_back(target[i]);
        }
        recs = std::move(sorted);
    }

    TempoState st;
    std::vector<TempoInsert> inserts;
    inserts.reserve(recs.size());
    int64_t end_clock = scan.end_clock;
    for (size_t k = 0; k < recs.size(); ++k) {
        int64_t m = apply_tempo(recs[k], st, conv.opt, conv.con);
        if (m < 0) continue;
        // A tempo set before the piece starts holds from its start.
        const int32_t t = std::max<int32_t>(when[k], 0);
        if (t > end_clock) {
            end_clock = t;
        } else {
            // Finding the place walks the track from its start again.
            for (const OddEvent& e : scan.odd) {
                if (e.time > t) break;
                report_odd_event(conv.con, e.status);
            }
        }
        if (m > 0xFFFFFF) {
            conv.con.print_err(text::tempo_too_slow, wrap_add(recs[k].track, 1), static_cast<long long>(m));
            m = 0xFFFFFF;
        }
        inserts.push_back({t, static_cast<uint32_t>(m)});
    }
    std::vector<int32_t>().swap(when);

    copy_with_insertions(
        conv, scan, inserts.size(), 10 * inserts.size(), [&](size_t i) { return int64_t{inserts[i].time}; },
        [](size_t) { return false; },
        [&](ChunkBytes& out, size_t i, int64_t delta) { write_set_tempo(out, delta, inserts[i].micros); });
}

std::vector<int32_t> synced_clocks(const TempoRecords& recs, const SyncRecords& sync) {
    return target_clocks(recs, sync);
}

void insert_conductor_events(Conversion& conv, const std::vector<ConductorEvent>& events) {
    if (events.empty() || conv.chunks.empty()) return;
    if (conv.chunks[0].bytes.size() < 8) return;
    const Track0Scan scan = scan_track0(conv.chunks[0], conv.con);

    size_t extra = 0;
    for (const ConductorEvent& c : events) extra += c.body.size() + 4;
    copy_with_insertions(
        conv, scan, events.size(), extra,
        [&](size_t i) { return int64_t{std::max<int32_t>(events[i].time, 0)}; },
        [&](size_t i) { return events[i].first; },
        [&](ChunkBytes& out, size_t i, int64_t delta) {
            write_delta(out, delta);
            out.insert(out.end(), events[i].body.begin(), events[i].body.end());
        });
}

}  // namespace melkon
