// Cue-point cuts. A span of time marked by "[@]" ... "[@]" (every track) or
// by "[!]" (its own track) collapses into its first instant: notes inside it
// vanish, only the last control change of each controller, the last program
// change and the last pitch bend survive, so the channel ends up in the state
// it had at the span's end, and everything after the span comes earlier.
#include "passes/cue_points.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "run/conversion.h"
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

// The data bytes of a channel event by its status byte; 0 for every byte
// that is not a channel status.
constexpr std::array<uint8_t, 256> channel_data_bytes = [] {
    std::array<uint8_t, 256> n{};
    for (int s = 0x80; s < 0xF0; ++s) n[static_cast<size_t>(s)] = (s >> 4) == 0xC || (s >> 4) == 0xD ? 1 : 2;
    return n;
}();

// Reads the events of a chunk one at a time, up to End of Track, or up to
// the last complete event when the bytes run out first. A copy of it is a
// place to read on from again.
struct Reader {
    const uint8_t* base;
    int64_t end;
    int64_t p = 8;         // where the next event starts; where reading stopped
    int64_t time = 0;      // of the event read last
    uint8_t status = 0;    // running status after it
    bool stopped = false;  // End of Track read, or the bytes ran out

    bool next(Event& e) {
        // Most events are channel events with a one-byte delta time, at
        // most four bytes long: the short way, for the walks over a million
        // of them.
        const uint8_t* const at = base + p;
        if (!stopped && end - p >= 4 && at[0] < 0x80) {
            const bool run = at[1] < 0x80;
            const uint8_t s = run ? status : at[1];
            if (s >= 0x80 && s < 0xF0) {
                const int64_t data = (s >> 4) == 0xC || (s >> 4) == 0xD ? 1 : 2;
                const int64_t first = run ? p + 1 : p + 2;
                e.start = p;
                e.body = p + 1;
                e.end = first + data;
                e.time = time + at[0];
                e.delta = at[0];
                e.status = s;
                e.running = run;
                e.kind = Kind::channel;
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
    // that lie no later than `until`, as long as take(status, first data
    // byte, start) accepts them; stops before the first other one. This is
    // the walk over the notes and control changes by the million, without
    // filling an Event for each.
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
            if (!take(s, base[first], q)) break;
            t += at[0];
            q = first + data;
            st = s;
        }
        p = q;
        time = t;
        status = st;
    }

    // Every other event, and the end of reading.
    [[gnu::noinline]] bool next_any(Event& e) {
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
        Kind kind = Kind::channel;
        uint8_t first_data = 0;
        int64_t data = 0;
        if (s < 0x80) {
            kind = Kind::no_status;
        } else if (s < 0xF0) {
            const uint8_t hi = static_cast<uint8_t>(s >> 4);
            data = (hi == 0xC || hi == 0xD) ? 1 : 2;
            if (q < stop) first_data = *q;
        } else if (s == 0xFF || s == 0xF0 || s == 0xF7) {
            if (s == 0xFF) {
                if (q >= stop) return false;
                kind = *q++ == 0x2F ? Kind::end_of_track : Kind::meta;
            } else {
                kind = Kind::exclusive;
            }
            int32_t len = 0;
            const int n = read_var_len(q, stop, len);
            if (n == 0) return false;
            q += n;
            data = len;
        } else {
            kind = Kind::bad_status;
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
        status = s;
        stopped = kind == Kind::end_of_track;
        return true;
    }
};

// What the walk through the span does to one event.
enum class Step : uint8_t {
    keep,        // the bytes it has (an unknown status byte, or none in force)
    to_start,    // moves to t1, delta 0
    drop,        // a note-on or note-off
    last_only,   // a control change, program change or pitch bend: moves to t1 if no event
                 // of its slot follows in the span, else goes
    after_span,  // the first event past t2: delta time - t2; the walk ends
};

// Slots of the events of which only the last in the span stays: 0-255 the
// controller numbers, then program change and pitch bend; the last one, for
// every other channel event, is never read.
constexpr size_t program_slot = 256, bend_slot = 258, no_slot = 259, slot_count = 260;

size_t slot_of(uint8_t status, uint8_t first_data) {
    static constexpr uint16_t by_kind[16] = {no_slot, no_slot, no_slot,      no_slot, no_slot, no_slot,
                                             no_slot, no_slot, no_slot,      no_slot, no_slot, 0,
                                             program_slot, no_slot, bend_slot, no_slot};
    const uint8_t hi = static_cast<uint8_t>(status >> 4);
    return hi == 0xB ? first_data : by_kind[hi];
}
size_t slot_of(const Event& e) { return slot_of(e.status, e.first_data); }

// An event of the span that may stay, as the first walk lists it for the
// writing: where it starts, the status in force for it, what happens to it
// and its new delta time. The list has room for this many besides the last
// event of each slot.
struct Kept {
    int64_t start;
    uint8_t status;
    Step step;
    int32_t delta;
};
constexpr size_t kept_room = 256;

// The walk through the span, from the reader rd and the time of the event
// read last, up to t2 (in the marker's own chunk the events at t2 belong to
// it as well).
class SpanWalk {
public:
    SpanWalk(const Reader& rd, int64_t time, int32_t t2, bool own) : rd_(rd), time_(time), t2_(t2), own_(own) {}

    // The next event of the span, what happens to it and its new delta time
    // (-1: the bytes it has); false when the walk is over.
    bool next(Event& e, Step& step, int32_t& delta) {
        if (over_ || (!own_ && time_ == t2_) || !rd_.next(e)) return false;
        time_ = e.time;
        delta = 0;
        if (time_ > t2_) {
            over_ = true;
            step = Step::after_span;
            delta = static_cast<int32_t>(time_ - t2_);
        } else if (e.kind == Kind::channel) {
            const uint8_t hi = static_cast<uint8_t>(e.status >> 4);
            step = hi == 0x8 || hi == 0x9 ? Step::drop : hi == 0xA || hi == 0xD ? Step::to_start : Step::last_only;
        } else if (e.kind == Kind::bad_status || e.kind == Kind::no_status) {
            step = Step::keep;
            delta = -1;
        } else {  // meta and exclusive events stay, at t1
            step = Step::to_start;
            over_ = e.kind == Kind::end_of_track;
        }
        return true;
    }
    // A run of channel events inside the span at once, as long as
    // take(status, first data byte, start) accepts them (see Reader::skim);
    // next() goes on after them.
    template <class Take>
    void skim(Take&& take) {
        if (over_) return;
        // In a chunk without the marker the walk ends after an event at t2:
        // that one is left to next().
        const int64_t from = rd_.p;
        rd_.skim(own_ ? int64_t{t2_} : int64_t{t2_} - 1, take);
        if (rd_.p != from) time_ = rd_.time;
    }
    // Past the last event walked.
    const Reader& reader() const { return rd_; }

private:
    Reader rd_;
    int64_t time_;
    int32_t t2_;
    bool own_;
    bool over_ = false;
};

// Writes the new chunk over the old one, from `at` on. What is written never
// runs ahead of what has been read by more than the inserted Cue Point with
// the delta time and status byte of the event after it (8 bytes); bytes that
// find no room yet are held back until reading has passed enough of the old
// chunk.
class InPlace {
public:
    InPlace(ChunkBytes& b, int64_t at) : b_(b), w_(at), r_(at) {}

    // The old bytes up to `to` come next, unchanged.
    void copy(int64_t to) {
        const int64_t from = r_;
        r_ = to;
        if (held_ > 0) {
            copy_behind_held(from, to);
            return;
        }
        if (w_ != from) std::memmove(b_.data() + w_, b_.data() + from, static_cast<size_t>(to - from));
        w_ += to - from;
    }
    // The old bytes up to `to` go.
    void skip(int64_t to) {
        r_ = to;
        place_held();
    }
    void put(const uint8_t* s, int n) {
        if (held_ == 0 && w_ + n <= r_) {
            std::memcpy(b_.data() + w_, s, static_cast<size_t>(n));
            w_ += n;
            return;
        }
        std::memcpy(held_bytes_ + held_, s, static_cast<size_t>(n));
        held_ += n;
        place_held();
    }
    void put(uint8_t byte) { put(&byte, 1); }
    void put_var_len(int32_t value) {
        uint8_t v[4];
        put(v, write_var_len(v, value));
    }
    // Where the old bytes not read yet start.
    int64_t read_position() const { return r_; }
    // Ends the chunk where the new bytes end.
    void finish() {
        b_.resize(static_cast<size_t>(w_ + held_));
        std::memcpy(b_.data() + w_, held_bytes_, static_cast<size_t>(held_));
    }

private:
    void place_held() {
        const int64_t n = std::min<int64_t>(held_, r_ - w_);
        if (n <= 0) return;
        std::memcpy(b_.data() + w_, held_bytes_, static_cast<size_t>(n));
        std::memmove(held_bytes_, held_bytes_ + n, static_cast<size_t>(held_ - n));
        held_ -= static_cast<int>(n);
        w_ += n;
    }
    // Bytes are held only while there is no room: w_ == from. The held
    // bytes and then the old ones fill the room up to `to`; what is left
    // over is held.
    [[gnu::noinline]] void copy_behind_held(int64_t from, int64_t to) {
        uint8_t* const base = b_.data();
        const int64_t len = to - from;
        uint8_t spill[sizeof held_bytes_];
        if (len >= held_) {
            std::memcpy(spill, base + to - held_, static_cast<size_t>(held_));
            std::memmove(base + from + held_, base + from, static_cast<size_t>(len - held_));
            std::memcpy(base + w_, held_bytes_, static_cast<size_t>(held_));
            std::memcpy(held_bytes_, spill, static_cast<size_t>(held_));
        } else {
            std::memcpy(spill, base + from, static_cast<size_t>(len));
            std::memcpy(base + w_, held_bytes_, static_cast<size_t>(len));
            std::memmove(held_bytes_, held_bytes_ + len, static_cast<size_t>(held_ - len));
            std::memcpy(held_bytes_ + (held_ - len), spill, static_cast<size_t>(len));
        }
        w_ = to;
    }

    ChunkBytes& b_;
    int64_t w_, r_;  // where the next byte is written; where the old bytes not read yet start
    uint8_t held_bytes_[16];
    int held_ = 0;
};

}  // namespace

void cut_span(TrackBuffer& chunk, int32_t t1, int32_t t2, bool own, const Console& con) {
    ChunkBytes& b = chunk.bytes;
    if (b.size() < 8) return;
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(b.size()), int64_t{chunk.length()} + 8);
    if (end >= 12 && b[8] == 0x00 && b[9] == 0xFF && b[10] == 0x2F && b[11] == 0x00) return;  // an empty track
    // A time before the chunk's start cannot be cut out of it.
    t1 = std::max<int32_t>(t1, 0);
    t2 = std::max<int32_t>(t2, t1);

    // First walk, up to t1. A chunk that does not hold the marker stops at
    // the first event that lies exactly at t1; the marker's own chunk keeps
    // all of those and stops at the first event after t1.
    Reader rd{b.data(), end};
    Reader before_last = rd;  // where the event read last starts
    Event last;
    bool have_last = false, at_t1 = false;
    int64_t time = 0;
    for (;;) {
        if (!own && time == t1) {
            at_t1 = true;
            break;
        }
        // The channel events before t1 only pass.
        rd.skim(int64_t{t1} - 1, [](uint8_t, uint8_t, int64_t) { return true; });
        before_last = rd;
        if (!rd.next(last)) return;  // no End of Track: nothing to cut
        time = last.time;
        if (last.kind == Kind::bad_status) con.print_err(text::event_f_error, last.status);
        if (last.kind == Kind::no_status) con.print_err(text::sig_at_error, last.status);
        if (last.kind == Kind::end_of_track) return;  // the chunk ends before the span
        have_last = true;
        if (time > t1) break;
    }

    // At t1 with an event there, the Cue Point takes over that event's delta
    // time; the event follows it at delta 0 and is the first one of the
    // span. At t1 = 0 before any event, the Cue Point goes in front of
    // everything, at time 0, and the first event is walked with the delta it
    // has. Otherwise the event read last crosses t1; it stays whatever it
    // is, at t1, or t2 - t1 earlier when it lies beyond t2.
    const bool cue_at_start = at_t1 && !have_last;
    const bool cue_before_last = at_t1 && have_last;
    // The span's walk starts with the event at t1, or after the crossing
    // event when that does not lie beyond t2. In a chunk without the marker
    // it ends before the first event that follows one at t2.
    Reader span = cue_before_last ? before_last : rd;
    const bool walks = (at_t1 || time <= t2) && !(!own && time == t2);

    // The span is read twice: first to report what is wrong in it and to
    // find the last event of each slot, then to write. The first walk also
    // lists the events that may stay, so that the writing needs to read only
    // those and passes over everything between them at once; when they are
    // too many for the list, the writing walks the span again. An event that
    // leaned on the running status of a dropped event, or that now follows
    // the inserted Cue Point, gets its status byte written out.
    std::array<int64_t, slot_count> last_of_slot;
    std::array<uint8_t, slot_count> status_of_slot;
    last_of_slot.fill(-1);
    std::array<Kept, kept_room + slot_count> kept;
    size_t kept_count = 0;
    bool listed = true;
    Reader walked = span;  // where the walk through the span ends
    Event e;
    Step step = Step::keep;
    int32_t delta = -1;
    if (walks) {
        SpanWalk w(span, time, t2, own);
        auto note_slot = [&](uint8_t status, uint8_t first_data, int64_t start) {
            const size_t slot = slot_of(status, first_data);
            last_of_slot[slot] = start;
            status_of_slot[slot] = status;
        };
        for (;;) {
            // Notes, control changes, program changes and pitch bends;
            // key and channel pressure stay and go to the list, and so does
            // the event at t1 that gets the Cue Point in front, whatever it
            // is.
            if (!cue_before_last || w.reader().p != last.start) {
                w.skim([&note_slot](uint8_t status, uint8_t first_data, int64_t start) {
                    const uint8_t hi = static_cast<uint8_t>(status >> 4);
                    if (hi == 0xA || hi == 0xD) return false;
                    note_slot(status, first_data, start);
                    return true;
                });
            }
            if (!w.next(e, step, delta)) break;
            if (step == Step::last_only) note_slot(e.status, e.first_data, e.start);
            if ((step != Step::drop && step != Step::last_only) || (cue_before_last && e.start == last.start)) {
                if (kept_count < kept_room) kept[kept_count++] = {e.start, e.status, step, delta};
                else listed = false;
            }
            if (step != Step::keep) continue;
            if (e.kind == Kind::bad_status) con.print_err(text::event_f_error, e.status);
            else con.print_err(text::sig_err_code, e.status);
        }
        walked = w.reader();
    }

    // Delta 0 and the Cue Point "[@]".
    static constexpr uint8_t cue_point[7] = {0x00, 0xFF, 0x07, 0x03, '[', '@', ']'};
    InPlace out(b, cue_at_start ? 8 : last.start);
    if (cue_at_start) out.put(cue_point, 7);
    if (at_t1 && have_last && !walks) {
        // t1 = t2: the event at t1 only gets the Cue Point in front.
        out.copy(last.body);
        out.put(cue_point + 1, 6);
        out.put(0x00);
        if (last.running && last.status >= 0x80) out.put(last.status);
        out.copy(last.end);
        span = rd;
    } else if (!at_t1) {
        out.skip(last.body);
        out.put_var_len(static_cast<int32_t>(last.delta - (std::min<int64_t>(t2, time) - t1)));
        out.copy(last.end);
        span = rd;
    }
    bool after_dropped = false;
    // One event of the span, read at its start: written with its new delta
    // time, or dropped.
    auto write = [&](const Event& ev, Step how, int32_t new_delta) {
        const bool cue_before = cue_before_last && ev.start == last.start;
        const bool dropped =
            how == Step::drop || (how == Step::last_only && last_of_slot[slot_of(ev)] != ev.start);
        if (cue_before) {
            out.copy(ev.body);
            out.put(cue_point + 1, 6);
            if (!dropped) out.put(0x00);
        }
        if (dropped) {
            out.skip(ev.end);
            after_dropped = true;
            return;
        }
        if (!cue_before) {
            if (new_delta >= 0) {
                out.skip(ev.body);
                out.put_var_len(new_delta);
            } else {
                out.copy(ev.body);
            }
        }
        if (ev.running && ev.status >= 0x80 && (after_dropped || cue_before)) out.put(ev.status);
        out.copy(ev.end);
        after_dropped = false;
    };
    // What lies between the events written goes, at once.
    auto skip_to = [&](int64_t to) {
        if (to == out.read_position()) return;
        out.skip(to);
        after_dropped = true;
    };
    if (walks && listed) {
        // The last of each slot joins the list (the event at t1 is on it
        // already), and the list is written in the order of the chunk.
        for (size_t slot = 0; slot < no_slot; ++slot) {
            const int64_t start = last_of_slot[slot];
            if (start >= 0 && !(cue_before_last && start == last.start))
                kept[kept_count++] = {start, status_of_slot[slot], Step::last_only, 0};
        }
        std::sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept_count),
                  [](const Kept& x, const Kept& y) { return x.start < y.start; });
        for (size_t k = 0; k < kept_count; ++k) {
            skip_to(kept[k].start);
            // Read again where it starts, with the status in force for it.
            Reader again{b.data(), end, kept[k].start, 0, kept[k].status};
            again.next(e);
            write(e, kept[k].step, kept[k].delta);
        }
        skip_to(walked.p);
        span = walked;
    } else if (walks) {
        SpanWalk w(span, time, t2, own);
        // The notes, and the control changes, program changes and pitch
        // bends that are not the last of their slot, go.
        auto goes = [&last_of_slot](uint8_t status, uint8_t first_data, int64_t start) {
            const uint8_t hi = static_cast<uint8_t>(status >> 4);
            return hi == 0x8 || hi == 0x9 ||
                   (hi != 0xA && hi != 0xD && last_of_slot[slot_of(status, first_data)] != start);
        };
        for (;;) {
            // A run of events that go is skipped at once. The event at t1
            // that gets the Cue Point in front is left to the walk below.
            if (!cue_before_last || w.reader().p != last.start) w.skim(goes);
            skip_to(w.reader().p);
            if (!w.next(e, step, delta)) break;
            write(e, step, delta);
        }
        span = w.reader();
    }
    // The rest stays as it is, as one block; the event after a dropped one
    // may need its status byte.
    if (after_dropped && span.next(e) && e.running && e.status >= 0x80) {
        out.copy(e.body);
        out.put(e.status);
    }
    out.copy(end);
    out.finish();
    chunk.finish();
}

namespace {

constexpr size_t npos = static_cast<size_t>(-1);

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
}

}  // namespace melkon
