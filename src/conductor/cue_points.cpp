// Cue-point cuts. A span of time marked by "[@]" ... "[@]" (every track) or
// by "[!]" (its own track) collapses into its first instant: notes inside it
// vanish, only the last control change of each controller, the last program
// change and the last pitch bend survive, so the channel ends up in the state
// it had at the span's end, and everything after the span comes earlier.
#include "conductor/cue_points.h"

#include <algorithm>
#include <array>
#include <vector>

#include "driver/conversion.h"
#include "text/catalogue.h"

namespace melkon {

namespace {

enum class Kind : uint8_t { channel, meta, exclusive, end_of_track, bad_status, no_status };

// One event of a finished chunk, as the walks read it.
struct Event {
    int64_t start = 0;       // its delta time
    int64_t body = 0;        // just past the delta time: the status byte, or the data
    int64_t end = 0;         // just past the event
    int64_t time = 0;        // ticks from the chunk's start
    int32_t delta = 0;
    uint8_t status = 0;      // status in force for it; 0 = none yet
    bool running = false;    // it has no status byte of its own
    Kind kind = Kind::channel;
    uint8_t first_data = 0;  // a control change's controller number
};

// What the cut does to one event.
struct Edit {
    int32_t delta = -1;       // new delta time; -1 keeps the bytes it had
    bool dropped = false;
    bool cue_before = false;  // a Cue Point takes over its delta time; it follows at delta 0
};

// Reads the events of a chunk up to End of Track, or up to the last complete
// event when the bytes run out first. Returns where reading stopped.
int64_t read_events(const Bytes& b, int64_t end, std::vector<Event>& events) {
    const uint8_t* base = b.data();
    int64_t p = 8;
    int64_t time = 0;
    uint8_t status = 0;
    while (p < end) {
        Event e;
        e.start = p;
        int64_t q = p + read_var_len(base + p, base + end, e.delta);
        if (q >= end) break;
        time += e.delta;
        e.time = time;
        e.body = q;
        e.running = (base[q] & 0x80) == 0;
        if (!e.running) status = base[q++];
        e.status = status;
        int64_t data = 0;
        if (status < 0x80) {
            e.kind = Kind::no_status;
        } else if (status < 0xF0) {
            uint8_t hi = static_cast<uint8_t>(status >> 4);
            data = (hi == 0xC || hi == 0xD) ? 1 : 2;
            if (q < end) e.first_data = base[q];
        } else if (status == 0xFF || status == 0xF0 || status == 0xF7) {
            if (status == 0xFF) {
                if (q >= end) break;
                e.kind = base[q++] == 0x2F ? Kind::end_of_track : Kind::meta;
            } else {
                e.kind = Kind::exclusive;
            }
            int32_t len = 0;
            int n = read_var_len(base + q, base + end, len);
            if (n == 0) break;
            q += n;
            data = len;
        } else {
            e.kind = Kind::bad_status;
        }
        if (q + data > end) break;
        e.end = q + data;
        events.push_back(e);
        p = e.end;
        if (e.kind == Kind::end_of_track) break;
    }
    return p;
}

constexpr size_t npos = static_cast<size_t>(-1);

// Slots of the events of which only the last in the span stays.
constexpr size_t program_slot = 256, bend_slot = 258;

}  // namespace

void cut_span(TrackBuffer& chunk, int32_t t1, int32_t t2, bool own, const Console& con) {
    Bytes& b = chunk.bytes;
    if (b.size() < 8) return;
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(b.size()), int64_t{chunk.length()} + 8);
    if (end >= 12 && b[8] == 0x00 && b[9] == 0xFF && b[10] == 0x2F && b[11] == 0x00) return;  // an empty track
    // A time before the chunk's start cannot be cut out of it.
    t1 = std::max<int32_t>(t1, 0);
    t2 = std::max<int32_t>(t2, t1);

    std::vector<Event> ev;
    const int64_t tail = read_events(b, end, ev);
    const size_t n = ev.size();
    std::vector<Edit> edit(n);
    bool cue_at_start = false;

    // First walk, up to t1. A chunk that does not hold the marker stops at
    // the first event that lies exactly at t1; the marker's own chunk keeps
    // all of those and stops at the first event after t1.
    int64_t time = 0;
    size_t i = 0, last = npos;
    bool at_t1 = false;
    for (;;) {
        if (!own && time == t1) {
            at_t1 = true;
            break;
        }
        if (i == n) return;  // no End of Track: nothing to cut
        const Event& e = ev[i++];
        time = e.time;
        if (e.kind == Kind::bad_status) con.print_err(text::event_f_error, e.status);
        if (e.kind == Kind::no_status) con.print_err(text::sig_at_error, e.status);
        if (e.kind == Kind::end_of_track) return;  // the chunk ends before the span
        last = i - 1;
        if (time > t1) break;
    }

    size_t second = 0;
    bool walk_span = true;
    if (at_t1) {
        if (last == npos) {
            // t1 = 0: the Cue Point goes in front of everything, at time 0,
            // and the first event is walked with the delta it has.
            cue_at_start = true;
            second = 0;
        } else {
            // The Cue Point takes over the event's delta time; the event
            // follows it at delta 0 and is the first one of the span.
            edit[last].cue_before = true;
            second = last;
        }
    } else {
        // The event read last crosses t1; it stays whatever it is, at t1, or
        // t2 - t1 earlier when it lies beyond t2.
        const int64_t removed = std::min<int64_t>(t2, time) - t1;
        edit[last].delta = static_cast<int32_t>(ev[last].delta - removed);
        second = last + 1;
        walk_span = time <= t2;
    }

    // Second walk, through the span up to t2 (in the marker's own chunk the
    // events at t2 belong to it as well).
    std::array<size_t, 259> last_kept;
    last_kept.fill(npos);
    for (i = second; walk_span;) {
        if (!own && time == t2) break;
        if (i == n) break;
        const size_t k = i++;
        const Event& e = ev[k];
        time = e.time;
        if (time > t2) {
            edit[k].delta = static_cast<int32_t>(time - t2);
            break;
        }
        if (e.kind == Kind::bad_status) {
            con.print_err(text::event_f_error, e.status);
            continue;
        }
        if (e.kind == Kind::no_status) {
            con.print_err(text::sig_err_code, e.status);
            continue;
        }
        if (e.kind != Kind::channel) {  // meta and exclusive events stay, at t1
            edit[k].delta = 0;
            if (e.kind == Kind::end_of_track) break;
            continue;
        }
        const uint8_t hi = static_cast<uint8_t>(e.status >> 4);
        if (hi == 0x8 || hi == 0x9) {
            edit[k].dropped = true;
            continue;
        }
        edit[k].delta = 0;
        if (hi == 0xA || hi == 0xD) continue;
        const size_t slot = hi == 0xB ? e.first_data : hi == 0xC ? program_slot : bend_slot;
        if (last_kept[slot] != npos) edit[last_kept[slot]].dropped = true;
        last_kept[slot] = k;
    }

    // The new chunk, in one pass. An event that leaned on the running status
    // of a dropped event, or that now follows the inserted Cue Point, gets
    // its status byte written out.
    static constexpr uint8_t cue_point[6] = {0xFF, 0x07, 0x03, '[', '@', ']'};
    Bytes out;
    out.reserve(static_cast<size_t>(end) + 8);
    out.insert(out.end(), b.begin(), b.begin() + 8);
    auto copy = [&](int64_t from, int64_t to) {
        out.insert(out.end(), b.begin() + from, b.begin() + to);
    };
    if (cue_at_start) {
        out.push_back(0x00);
        out.insert(out.end(), cue_point, cue_point + 6);
    }
    bool after_dropped = false;
    for (size_t k = 0; k < n; ++k) {
        const Event& e = ev[k];
        const Edit& x = edit[k];
        if (x.cue_before) {
            copy(e.start, e.body);
            out.insert(out.end(), cue_point, cue_point + 6);
            if (!x.dropped) out.push_back(0x00);
        }
        if (x.dropped) {
            after_dropped = true;
            continue;
        }
        if (!x.cue_before) {
            if (x.delta >= 0) write_var_len(out, x.delta);
            else copy(e.start, e.body);
        }
        if (e.running && e.status >= 0x80 && (after_dropped || x.cue_before)) out.push_back(e.status);
        copy(e.body, e.end);
        after_dropped = false;
    }
    copy(tail, end);
    b = std::move(out);
    chunk.finish();
}

namespace {

// The waits of one track in record order, with the running maximum of their
// clocks, so that "the last wait before the first one later than the cue"
// is one binary search.
struct TrackWaits {
    std::vector<int32_t> clock_max;
    std::vector<const SyncRecord*> waits;
};

// The cue's time in the finished chunk: its clock moved by the time its
// track spent waiting at the last wait before it.
int32_t cue_time(const std::vector<TrackWaits>& by_track, const CueRecord& c) {
    int64_t delay = 0;
    if (c.track >= 0 && static_cast<size_t>(c.track) < by_track.size()) {
        const TrackWaits& w = by_track[static_cast<size_t>(c.track)];
        auto after = std::upper_bound(w.clock_max.begin(), w.clock_max.end(), c.clock);
        if (after != w.clock_max.begin()) {
            const SyncRecord& s = *w.waits[static_cast<size_t>(after - w.clock_max.begin()) - 1];
            if (s.release >= 0) delay = int64_t{s.release} - s.clock;
        }
    }
    const int32_t t = static_cast<int32_t>(int64_t{c.clock} + delay);  // a 32-bit sum: wraps
    return std::max<int32_t>(t, 0);
}

struct TimedCue {
    CueRecord rec;
    int32_t time;
};

size_t find_cue(const std::vector<TimedCue>& cues, size_t from, auto pred) {
    for (size_t k = from; k < cues.size(); ++k)
        if (pred(cues[k].rec)) return k;
    return npos;
}

}  // namespace

void process_cue_points(Conversion& conv) {
    if (conv.cue_records.empty()) return;

    std::vector<TrackWaits> by_track(static_cast<size_t>(std::max(conv.track_count, 0)));
    for (const SyncRecord& s : conv.sync_records) {
        if (s.position < 0 || s.track < 0 || static_cast<size_t>(s.track) >= by_track.size()) continue;
        TrackWaits& w = by_track[static_cast<size_t>(s.track)];
        w.clock_max.push_back(w.clock_max.empty() ? s.clock : std::max(w.clock_max.back(), s.clock));
        w.waits.push_back(&s);
    }

    std::vector<TimedCue> cues;
    cues.reserve(conv.cue_records.size());
    for (const CueRecord& c : conv.cue_records) cues.push_back({c, cue_time(by_track, c)});
    // Equal times keep the order in which the markers were recorded.
    std::stable_sort(cues.begin(), cues.end(), [](const TimedCue& a, const TimedCue& b) { return a.time < b.time; });

    const auto pair_count = std::count_if(cues.begin(), cues.end(), [](const TimedCue& c) { return c.rec.kind == 2; });
    auto is_pair = [](const CueRecord& r) { return r.kind == 2; };

    // The "[@]" pair, cut out of every chunk.
    if (size_t i = find_cue(cues, 0, is_pair); i != npos) {
        const size_t j = find_cue(cues, i + 1, is_pair);
        const int32_t t1 = cues[i].time;
        const int32_t t2 = j != npos ? cues[j].time : INT32_MAX;
        for (size_t m = 0; m < conv.chunks.size(); ++m)
            cut_span(conv.chunks[m], t1, t2, static_cast<int64_t>(m) == int64_t{cues[i].rec.track} + 1, conv.con);
        for (TimedCue& c : cues) {
            if (c.time > t1 && c.time < t2) c.time = t1;
            else if (c.time >= t2) c.time = static_cast<int32_t>(int64_t{c.time} - (int64_t{t2} - t1));
        }
        cues[i].rec.kind = 0;
        if (j != npos) cues[j].rec.kind = 0;
    }
    if (pair_count > 0 && pair_count != 2) conv.con.write_err(text::cue_pair_count);

    // The first "[!]" span, cut out of its own chunk: up to the next marker
    // of the same track, or the next "[@]" not used yet.
    auto is_once = [](const CueRecord& r) { return r.kind == 1; };
    if (size_t k = find_cue(cues, 0, is_once); k != npos) {
        const int32_t track = cues[k].rec.track;
        const size_t l =
            find_cue(cues, k + 1, [track](const CueRecord& r) { return r.kind == 2 || r.track == track; });
        const int32_t t1 = cues[k].time;
        const int32_t t2 = l != npos ? cues[l].time : INT32_MAX;
        if (track >= 0 && static_cast<size_t>(track) + 1 < conv.chunks.size())
            cut_span(conv.chunks[static_cast<size_t>(track) + 1], t1, t2, true, conv.con);
        cues[k].rec.kind = 0;
        if (l != npos) cues[l].rec.kind = 0;
    }

    for (size_t k = 0; k < cues.size(); ++k) conv.cue_records[k] = cues[k].rec;
    for (size_t m = 0; m < conv.chunks.size() && m < conv.chunk_size.size(); ++m)
        conv.chunk_size[m] = conv.chunks[m].size();
}

}  // namespace melkon
