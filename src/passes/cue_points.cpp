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
#include "run/image.h"
#include "smf/events.h"
#include "text/catalogue.h"

namespace melkon {

namespace {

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
size_t slot_of(const MidiEvent& e) { return slot_of(e.status, e.first_data); }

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
    SpanWalk(const EventReader& rd, int64_t time, int32_t t2, bool own) : rd_(rd), time_(time), t2_(t2), own_(own) {}

    // The next event of the span, what happens to it and its new delta time
    // (-1: the bytes it has); false when the walk is over.
    bool next(MidiEvent& e, Step& step, int32_t& delta) {
        if (over_ || (!own_ && time_ == t2_) || !rd_.next(e)) return false;
        time_ = e.time;
        delta = 0;
        if (time_ > t2_) {
            over_ = true;
            step = Step::after_span;
            delta = static_cast<int32_t>(time_ - t2_);
        } else if (e.kind == EventKind::channel) {
            const uint8_t hi = static_cast<uint8_t>(e.status >> 4);
            step = hi == 0x8 || hi == 0x9 ? Step::drop : hi == 0xA || hi == 0xD ? Step::to_start : Step::last_only;
        } else if (e.kind == EventKind::bad_status || e.kind == EventKind::no_status) {
            step = Step::keep;
            delta = -1;
        } else {  // meta and exclusive events stay, at t1
            step = Step::to_start;
            over_ = e.kind == EventKind::end_of_track;
        }
        return true;
    }
    // A run of channel events inside the span at once, as long as
    // take(status, data, start) accepts them (see EventReader::skim);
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
    const EventReader& reader() const { return rd_; }

private:
    EventReader rd_;
    int64_t time_;
    int32_t t2_;
    bool own_;
    bool over_ = false;
};

// The bytes of an old chunk mapped from a file: the pages read are given
// back every few megabytes, so that a long chunk is never held whole (a
// page read again comes back from the file).
class SourcePages {
public:
    explicit SourcePages(const Image* image) : image_(image) {}
    [[gnu::always_inline]] void passed(int64_t at) {
        if (at >= next_) [[unlikely]]
            give_back(at);
    }

private:
    [[gnu::noinline]] void give_back(int64_t at) {
        if (image_) image_->release();
        next_ = at + every;
    }
    static constexpr int64_t every = int64_t{4} << 20;
    const Image* image_;
    int64_t next_ = every;
};

// Appends src[from..to) to b a piece at a time, so that a chunk that
// goes out to a file as it grows never holds the run of bytes whole.
void append(ChunkBytes& b, const uint8_t* src, int64_t from, int64_t to, SourcePages& pages) {
    constexpr int64_t piece = int64_t{64} << 10;
    for (int64_t at = from; at < to; at += piece) {
        const int64_t end = std::min(to, at + piece);
        b.insert(b.end(), src + at, src + end);
        pages.passed(end);
    }
}

// Writes the new chunk over the old one, from `at` on. What is written never
// runs ahead of what has been read by more than the inserted Cue Point with
// the delta time and status byte of the event after it (8 bytes); bytes that
// find no room yet are held back until reading has passed enough of the old
// chunk. A cut that ends notes at the span's start writes more than that: it
// reads the old bytes from the old chunk, moved out of the way (from_copy).
class InPlace {
public:
    InPlace(ChunkBytes& b, int64_t at) : b_(b), w_(at), r_(at) {}

    // From here on the old bytes are read from `old`, the old chunk, and
    // what is written may run ahead of them by any amount. The chunk holds
    // the new bytes up to `at` by then.
    void from_copy(const uint8_t* old, SourcePages& pages) {
        old_ = old;
        pages_ = &pages;
    }

    // The old bytes up to `to` come next, unchanged.
    void copy(int64_t to) {
        const int64_t from = r_;
        r_ = to;
        if (old_) {
            append(b_, old_, from, to, *pages_);
            return;
        }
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
        if (!old_) place_held();
    }
    void put(const uint8_t* s, int n) {
        if (old_) {
            b_.insert(b_.end(), s, s + n);
            return;
        }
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
        if (old_) return;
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
    const uint8_t* old_ = nullptr;
    SourcePages* pages_ = nullptr;
};

// Delta 0 and the Cue Point "[@]".
constexpr uint8_t cue_point[7] = {0x00, 0xFF, 0x07, 0x03, '[', '@', ']'};

// Notes by channel and key, and one slot more that every other channel
// event counts into (so that the walks count without a branch).
constexpr size_t note_slots = 16 * 128 + 1;
constexpr size_t not_a_note = note_slots - 1;
size_t key_slot(uint8_t status, uint8_t key) { return size_t{static_cast<uint8_t>(status & 0x0F)} << 7 | (key & 0x7F); }
bool is_note(uint8_t status) { return (status & 0xE0) == 0x80; }
bool any_note(const std::array<int32_t, note_slots>& count) {
    return std::any_of(count.begin(), count.begin() + not_a_note, [](int32_t n) { return n > 0; });
}

// The cut of one chunk, in the order of its steps: the walk up to t1, the
// first walk through the span, then the writing of the new chunk over the
// old one.
//
// Notes that sound when the span starts are ended there: each gets a
// note-off (9n key 00) at t1, after the Cue Point, or after the event that
// crosses t1. After the span, a note-off of a key that no longer sounds in
// the new chunk (its note-on was cut, or the note was ended at t1) goes,
// and its delta time passes to the event after it. A cut without notes
// across the span changes nothing else: it writes the bytes as before.
class SpanCut {
public:
    // The old bytes are those of b, or src (a chunk mapped from a file,
    // with pages) when it is given; the new chunk is built in b.
    SpanCut(ChunkBytes& b, const uint8_t* src, int64_t end, int32_t t1, int32_t t2, bool own, const Console& con,
            SourcePages& pages)
        : b_(b), end_(end), t1_(t1), t2_(t2), own_(own), con_(con), pages_(pages), external_(src != nullptr),
          src_(src ? src : b.data()), rd_{src_, end} {
        last_of_slot_.fill(-1);
    }

    // Walks up to t1. A chunk that does not hold the marker stops at the
    // first event that lies exactly at t1; the marker's own chunk keeps all
    // of those and stops at the first event after t1. False when the chunk
    // ends before the span (or has no End of Track): nothing to cut.
    bool walk_to_start() {
        for (;;) {
            if (!own_ && time_ == t1_) {
                at_t1_ = true;
                break;
            }
            // The channel events before t1 only pass; the notes are counted.
            rd_.skim(int64_t{t1_} - 1, [&count = sounding_, &pages = pages_](uint8_t status, const uint8_t* data,
                                                                               int64_t start) {
                pages.passed(start);
                count_channel_event(count, status, data);
                return true;
            });
            before_last_ = rd_;
            if (!rd_.next(last_)) return false;
            pages_.passed(last_.end);
            // An event exactly at t1 in a chunk without the marker is the
            // first one of the span.
            if (own_ || last_.time != t1_) count_event(last_);
            time_ = last_.time;
            if (last_.kind == EventKind::bad_status) con_.print_err(text::event_f_error, last_.status);
            if (last_.kind == EventKind::no_status) con_.print_err(text::sig_at_error, last_.status);
            if (last_.kind == EventKind::end_of_track) return false;
            have_last_ = true;
            if (time_ > t1_) break;
        }
        // At t1 with an event there, the Cue Point takes over that event's
        // delta time; the event follows it at delta 0 and is the first one
        // of the span. At t1 = 0 before any event, the Cue Point goes in
        // front of everything, at time 0, and the first event is walked with
        // the delta it has. Otherwise the event read last crosses t1; it
        // stays whatever it is, at t1, or t2 - t1 earlier when it lies
        // beyond t2.
        cue_at_start_ = at_t1_ && !have_last_;
        cue_before_last_ = at_t1_ && have_last_;
        // The span's walk starts with the event at t1, or after the crossing
        // event when that does not lie beyond t2. In a chunk without the
        // marker it ends before the first event that follows one at t2.
        span_ = cue_before_last_ ? before_last_ : rd_;
        walks_ = (at_t1_ || time_ <= t2_) && !(!own_ && time_ == t2_);
        walked_ = span_;
        // What sounds when the span starts (after the event that crosses t1).
        ending_ = sounding_;
        return true;
    }

    // The span is read twice: first to report what is wrong in it and to
    // find the last event of each slot, then to write. The first walk also
    // lists the events that may stay, so that the writing needs to read
    // only those and passes over everything between them at once; when they
    // are too many for the list, the writing walks the span again.
    void survey_span() {
        if (!walks_) return;
        SpanWalk w(span_, time_, t2_, own_);
        auto note_slot = [this](uint8_t status, uint8_t first_data, int64_t start) {
            const size_t slot = slot_of(status, first_data);
            last_of_slot_[slot] = start;
            status_of_slot_[slot] = status;
        };
        MidiEvent e;
        Step step = Step::keep;
        int32_t delta = -1;
        for (;;) {
            // Notes, control changes, program changes and pitch bends; key
            // and channel pressure stay and go to the list, and so does the
            // event at t1 that gets the Cue Point in front, whatever it is.
            if (!is_cue_event(w.reader().p)) {
                w.skim([this, &note_slot](uint8_t status, const uint8_t* data, int64_t start) {
                    pages_.passed(start);
                    const uint8_t hi = static_cast<uint8_t>(status >> 4);
                    if (hi == 0xA || hi == 0xD) return false;
                    count_channel_event(sounding_, status, data);
                    note_slot(status, data[0], start);
                    return true;
                });
            }
            if (!w.next(e, step, delta)) break;
            pages_.passed(e.end);
            if (step == Step::after_span) {
                after_ = e;
                has_after_ = true;
            } else {
                count_event(e);
            }
            if (step == Step::last_only) note_slot(e.status, e.first_data, e.start);
            if ((step != Step::drop && step != Step::last_only) || is_cue_event(e.start)) {
                if (kept_count_ < kept_room) kept_[kept_count_++] = {e.start, e.status, step, delta};
                else listed_ = false;
            }
            if (step != Step::keep) continue;
            if (e.kind == EventKind::bad_status) con_.print_err(text::event_f_error, e.status);
            else con_.print_err(text::sig_err_code, e.status);
        }
        walked_ = w.reader();
        // sounding_ now holds what sounds in the old chunk after the span.
        mend_ = any_note(ending_) || any_note(sounding_);
    }

    // Where the new bytes start.
    int64_t write_from() const { return cue_at_start_ ? 8 : last_.start; }

    // A cut that ends notes writes more than it drops at the span's start:
    // the old bytes move out of the chunk, which starts again with the ones
    // before the new bytes, so that the cut holds the old chunk once beside
    // the new one as it grows.
    // A chunk read from a file is built anew in the same way, whatever the cut.
    void prepare(InPlace& out) {
        if (external_) {
            b_.clear();
            append(b_, src_, 0, write_from(), pages_);
            out.from_copy(src_, pages_);
            return;
        }
        if (!mend_) return;
        old_ = std::move(b_);
        b_.assign(old_.begin(), old_.begin() + static_cast<std::ptrdiff_t>(write_from()));
        src_ = old_.data();
        rd_.base = span_.base = walked_.base = src_;
        out.from_copy(src_, pages_);
    }

    // The Cue Point, and the event that crosses t1.
    void write_start(InPlace& out) {
        if (cue_at_start_) out.put(cue_point, 7);
        if (at_t1_ && have_last_ && !walks_) {
            // t1 = t2: the event at t1 only gets the Cue Point in front.
            out.copy(last_.body);
            out.put(cue_point + 1, 6);
            out.put(0x00);
            if (last_.running && last_.status >= 0x80) out.put(last_.status);
            out.copy(last_.end);
            span_ = rd_;
        } else if (!at_t1_) {
            out.skip(last_.body);
            out.put_var_len(static_cast<int32_t>(last_.delta - (std::min<int64_t>(t2_, time_) - t1_)));
            out.copy(last_.end);
            span_ = rd_;
            // The event after the note-offs may have leaned on the
            // status of the event before them.
            if (mend_ && end_sounding_notes(out)) after_dropped_ = true;
        }
    }

    // The events of the span that stay.
    void write_span(InPlace& out) {
        if (!walks_) return;
        if (listed_) write_listed(out);
        else write_walking(out);
    }

    // The rest stays as it is, as one block; the event after a dropped one
    // may need its status byte.
    void write_rest(InPlace& out) {
        if (mend_) {
            write_rest_mending(out);
            return;
        }
        MidiEvent e;
        if (after_dropped_ && span_.next(e) && e.running && e.status >= 0x80) {
            out.copy(e.body);
            out.put(e.status);
        }
        out.copy(end_);
    }

private:
    // The event at t1 that gets the Cue Point in front.
    bool is_cue_event(int64_t start) const { return cue_before_last_ && start == last_.start; }

    // A note-on with a velocity adds a sounding note of its key, a note-off
    // (or a note-on at velocity 0) ends one if one sounds.
    // (Without a branch: the walks count millions of notes.)
    static void count_note(std::array<int32_t, note_slots>& count, uint8_t status, uint8_t key, uint8_t velocity) {
        int32_t& n = count[key_slot(status, key)];
        const bool on = (status & 0x10) != 0 && velocity != 0;
        n += on ? 1 : -static_cast<int32_t>(n > 0);
    }
    // Any channel event that EventReader::skim passed (data: its data bytes;
    // a program change or channel pressure has one, and the byte after it
    // lies inside the chunk); the others count into not_a_note.
    static void count_channel_event(std::array<int32_t, note_slots>& count, uint8_t status, const uint8_t* data) {
        const size_t slot = is_note(status) ? key_slot(status, data[0]) : not_a_note;
        int32_t& n = count[slot];
        const bool on = (status & 0x10) != 0 && data[1] != 0;
        n += on ? 1 : -static_cast<int32_t>(n > 0);
    }
    void count_event(const MidiEvent& e) {
        if (e.kind == EventKind::channel && is_note(e.status)) count_note(sounding_, e.status, e.first_data, src_[e.end - 1]);
    }

    // A note-off at delta 0 for every note that sounds at the span's start;
    // false when none does.
    bool end_sounding_notes(InPlace& out) {
        bool any = false;
        for (size_t i = 0; i < not_a_note; ++i) {
            const uint8_t off[4] = {0x00, static_cast<uint8_t>(0x90 | i >> 7), static_cast<uint8_t>(i & 0x7F), 0x00};
            for (int32_t n = ending_[i]; n > 0; --n) {
                out.put(off, 4);
                any = true;
            }
        }
        return any;
    }

    // A reader at the first event after the span.
    EventReader at_after() const { return {src_, end_, after_.start, after_.time - after_.delta, after_.status}; }

    // After the span, as long as a note-off may have lost its note: such a
    // note-off goes, and the next event that stays takes over its time (and
    // writes out its status byte if it leaned on the note-off's). The
    // events that stay as they are are copied in blocks.
    void write_rest_mending(InPlace& out) {
        std::array<int32_t, note_slots> now{};  // notes sounding in the new chunk after the span
        int64_t owed = 0;                       // note-offs that may have lost their notes
        for (size_t i = 0; i < not_a_note; ++i) owed += sounding_[i];
        EventReader rd = has_after_ ? at_after() : span_;
        int64_t last_time = t2_;    // of the event written last, in the old timing
        bool moved = has_after_;   // the next event that stays needs a new delta time
        MidiEvent e;
        while ((owed > 0 || moved || after_dropped_) && rd.next(e)) {
            pages_.passed(e.end);
            if (e.kind == EventKind::channel && is_note(e.status)) {
                const size_t i = key_slot(e.status, e.first_data);
                const bool off = (e.status >> 4) == 0x8 || src_[e.end - 1] == 0;
                if (off && now[i] == 0 && sounding_[i] > 0) {
                    --sounding_[i];
                    --owed;
                    out.copy(e.start);
                    out.skip(e.end);
                    after_dropped_ = moved = true;
                    continue;
                }
                count_note(now, e.status, e.first_data, src_[e.end - 1]);
            }
            const bool status = after_dropped_ && e.running && e.status >= 0x80;
            if (moved || status) {
                out.copy(e.start);
                if (moved) {
                    out.skip(e.body);
                    out.put_var_len(static_cast<int32_t>(std::min<int64_t>(e.time - last_time, 0x0FFFFFFF)));
                } else {
                    out.copy(e.body);
                }
                if (status) out.put(e.status);
            }
            after_dropped_ = moved = false;
            last_time = e.time;
        }
        out.copy(end_);
    }

    // The last of each slot joins the list (the event at t1 is on it
    // already), and the list is written in the order of the chunk.
    void write_listed(InPlace& out) {
        for (size_t slot = 0; slot < no_slot; ++slot) {
            const int64_t start = last_of_slot_[slot];
            if (start >= 0 && !is_cue_event(start))
                kept_[kept_count_++] = {start, status_of_slot_[slot], Step::last_only, 0};
        }
        std::sort(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(kept_count_),
                  [](const Kept& x, const Kept& y) { return x.start < y.start; });
        MidiEvent e;
        for (size_t k = 0; k < kept_count_; ++k) {
            // When notes are mended the event after the span is left to the rest.
            if (mend_ && kept_[k].step == Step::after_span) continue;
            skip_to(out, kept_[k].start);
            // Read again where it starts, with the status in force for it.
            EventReader again{src_, end_, kept_[k].start, 0, kept_[k].status};
            again.next(e);
            write_event(out, e, kept_[k].step, kept_[k].delta);
        }
        if (mend_ && has_after_) {
            skip_to(out, after_.start);
            span_ = at_after();
        } else {
            skip_to(out, walked_.p);
            span_ = walked_;
        }
    }

    // The span walked again, for a list that had no room for all it kept.
    void write_walking(InPlace& out) {
        SpanWalk w(span_, time_, t2_, own_);
        // The notes, and the control changes, program changes and pitch
        // bends that are not the last of their slot, go.
        const auto& last_of_slot = last_of_slot_;
        SourcePages& pages = pages_;
        auto goes = [&last_of_slot, &pages](uint8_t status, const uint8_t* data, int64_t start) {
            pages.passed(start);
            const uint8_t hi = static_cast<uint8_t>(status >> 4);
            return hi == 0x8 || hi == 0x9 ||
                   (hi != 0xA && hi != 0xD && last_of_slot[slot_of(status, data[0])] != start);
        };
        MidiEvent e;
        Step step = Step::keep;
        int32_t delta = -1;
        for (;;) {
            // A run of events that go is skipped at once. The event at t1
            // that gets the Cue Point in front is left to the walk below.
            if (!is_cue_event(w.reader().p)) w.skim(goes);
            skip_to(out, w.reader().p);
            if (!w.next(e, step, delta)) break;
            pages_.passed(e.end);
            if (mend_ && step == Step::after_span) {
                // Left to the rest, from its start.
                span_ = at_after();
                return;
            }
            write_event(out, e, step, delta);
        }
        span_ = w.reader();
    }

    // One event of the span, read at its start: written with its new delta
    // time, or dropped. An event that leaned on the running status of a
    // dropped event, or that now follows the inserted Cue Point, gets its
    // status byte written out.
    void write_event(InPlace& out, const MidiEvent& ev, Step how, int32_t new_delta) {
        const bool cue_before = is_cue_event(ev.start);
        const bool dropped = how == Step::drop || (how == Step::last_only && last_of_slot_[slot_of(ev)] != ev.start);
        if (cue_before) {
            out.copy(ev.body);
            out.put(cue_point + 1, 6);
            if (mend_) end_sounding_notes(out);
            if (!dropped) out.put(0x00);
        }
        if (dropped) {
            out.skip(ev.end);
            after_dropped_ = true;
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
        if (ev.running && ev.status >= 0x80 && (after_dropped_ || cue_before)) out.put(ev.status);
        out.copy(ev.end);
        after_dropped_ = false;
    }

    // What lies between the events written goes, at once.
    void skip_to(InPlace& out, int64_t to) {
        if (to == out.read_position()) return;
        out.skip(to);
        after_dropped_ = true;
    }

    ChunkBytes& b_;
    const int64_t end_;
    const int32_t t1_, t2_;
    const bool own_;
    const Console& con_;
    SourcePages& pages_;
    const bool external_;  // the old bytes are not the chunk's
    const uint8_t* src_;   // where the old bytes are read: the chunk, old_, or a mapped file
    ChunkBytes old_;       // the old chunk, when notes are mended

    // The walk up to t1.
    EventReader rd_;
    EventReader before_last_{rd_};  // where the event read last starts
    MidiEvent last_;
    bool have_last_ = false, at_t1_ = false;
    int64_t time_ = 0;
    bool cue_at_start_ = false, cue_before_last_ = false;

    // The span.
    EventReader span_{rd_};    // where the writing reads on
    EventReader walked_{rd_};  // where the walk through the span ends
    bool walks_ = false;
    std::array<int64_t, slot_count> last_of_slot_;
    std::array<uint8_t, slot_count> status_of_slot_{};
    std::array<Kept, kept_room + slot_count> kept_;
    size_t kept_count_ = 0;
    bool listed_ = true;
    bool after_dropped_ = false;

    // The notes.
    std::array<int32_t, note_slots> sounding_{};  // of the old chunk, as far as it has been walked
    std::array<int32_t, note_slots> ending_{};    // sounding at the span's start: ended there
    bool mend_ = false;                           // some note sounds across the span's start or end
    MidiEvent after_;                             // the first event after the span, if the walk read one
    bool has_after_ = false;
};

}  // namespace

namespace {

// The cut of the chunk whose bytes are src[0..size) (src null: the chunk's
// own bytes, edited in place), built in `chunk`.
void cut_chunk(TrackBuffer& chunk, const uint8_t* src, int64_t size, int32_t t1, int32_t t2, bool own, const Console& con,
               SourcePages& pages) {
    ChunkBytes& b = chunk.bytes;
    const uint8_t* const old = src ? src : b.data();
    // A chunk read from a file that needs no cut is copied as it is.
    auto unchanged = [&] {
        if (!src) return;
        b.clear();
        append(b, src, 0, size, pages);
    };
    if (size < 8) return unchanged();
    const int64_t end = std::min<int64_t>(size, int64_t{read_be32(old + 4)} + 8);
    if (end >= 12 && old[8] == 0x00 && old[9] == 0xFF && old[10] == 0x2F && old[11] == 0x00) return unchanged();  // an empty track
    // A time before the chunk's start cannot be cut out of it.
    t1 = std::max<int32_t>(t1, 0);
    t2 = std::max<int32_t>(t2, t1);

    SpanCut cut(b, src, end, t1, t2, own, con, pages);
    if (!cut.walk_to_start()) return unchanged();
    cut.survey_span();
    InPlace out(b, cut.write_from());
    cut.prepare(out);
    cut.write_start(out);
    cut.write_span(out);
    cut.write_rest(out);
    out.finish();
    chunk.finish();
}

}  // namespace

void cut_span(TrackBuffer& chunk, int32_t t1, int32_t t2, bool own, const Console& con) {
    SourcePages pages(nullptr);
    cut_chunk(chunk, nullptr, static_cast<int64_t>(chunk.bytes.size()), t1, t2, own, con, pages);
}

void cut_span_from(const Image& old, TrackBuffer& chunk, int32_t t1, int32_t t2, bool own, const Console& con) {
    SourcePages pages(&old);
    // The image ends with four end marks that are not the chunk's.
    cut_chunk(chunk, old.data(), static_cast<int64_t>(old.size()) - 4, t1, t2, own, con, pages);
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
            if (released(s)) delay = int64_t{s.release} - s.clock;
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
        if (s.kind != SyncKind::wait || s.track < 0 || static_cast<size_t>(s.track) >= by_track.size()) continue;
        TrackWaits& w = by_track[static_cast<size_t>(s.track)];
        w.clock_max.push_back(w.clock_max.empty() ? s.clock : std::max(w.clock_max.back(), s.clock));
        w.waits.push_back(&s);
    }

    std::vector<TimedCue> cues;
    cues.reserve(conv.cue_records.size());
    for (const CueRecord& c : conv.cue_records) cues.push_back({c, cue_time(by_track, c)});
    // Equal times keep the order in which the markers were recorded.
    std::stable_sort(cues.begin(), cues.end(), [](const TimedCue& a, const TimedCue& b) { return a.time < b.time; });

    const auto pair_count = std::count_if(cues.begin(), cues.end(), [](const TimedCue& c) { return c.rec.kind == CueKind::pair; });
    auto is_pair = [](const CueRecord& r) { return r.kind == CueKind::pair; };

    // The chunk that the "[!]" span below cuts again; the others are done
    // with once the pair's span is out of them. Where the finished tracks
    // went to the output file while the run went on, each chunk comes back
    // for its cut and goes out again, one at a time.
    auto is_once = [](const CueRecord& r) { return r.kind == CueKind::once; };
    const size_t first_once = find_cue(cues, 0, is_once);
    const size_t once_chunk = first_once != npos && cues[first_once].rec.track >= 0
                                  ? static_cast<size_t>(cues[first_once].rec.track) + 1
                                  : npos;
    ChunkSink* const sink = conv.sink;
    // One cut of chunk m; `last` when no other cut of it follows.
    auto cut = [&conv, sink](size_t m, int32_t t1, int32_t t2, bool own, bool last) {
        const Image* old = sink ? sink->bring_back(conv, m, last) : nullptr;
        if (old)
            cut_span_from(*old, conv.chunks[m], t1, t2, own, conv.con);
        else
            cut_span(conv.chunks[m], t1, t2, own, conv.con);
        if (sink && last) sink->finished(conv, m);
    };

    // The "[@]" pair, cut out of every chunk.
    if (size_t i = find_cue(cues, 0, is_pair); i != npos) {
        const size_t j = find_cue(cues, i + 1, is_pair);
        const int32_t t1 = cues[i].time;
        const int32_t t2 = j != npos ? cues[j].time : INT32_MAX;
        for (size_t m = 0; m < conv.chunks.size(); ++m)
            cut(m, t1, t2, static_cast<int64_t>(m) == int64_t{cues[i].rec.track} + 1, m != once_chunk);
        for (TimedCue& c : cues) {
            if (c.time > t1 && c.time < t2) c.time = t1;
            else if (c.time >= t2) c.time = static_cast<int32_t>(int64_t{c.time} - (int64_t{t2} - t1));
        }
        cues[i].rec.kind = CueKind::used;
        if (j != npos) cues[j].rec.kind = CueKind::used;
    }
    if (pair_count > 0 && pair_count != 2) conv.con.write_err(text::cue_pair_count);

    // The first "[!]" span, cut out of its own chunk: up to the next marker
    // of the same track, or the next "[@]" not used yet.
    if (size_t k = find_cue(cues, 0, is_once); k != npos) {
        const int32_t track = cues[k].rec.track;
        const size_t l =
            find_cue(cues, k + 1, [track](const CueRecord& r) { return r.kind == CueKind::pair || r.track == track; });
        const int32_t t1 = cues[k].time;
        const int32_t t2 = l != npos ? cues[l].time : INT32_MAX;
        if (track >= 0 && static_cast<size_t>(track) + 1 < conv.chunks.size())
            cut(static_cast<size_t>(track) + 1, t1, t2, true, true);
        cues[k].rec.kind = CueKind::used;
        if (l != npos) cues[l].rec.kind = CueKind::used;
    }

    for (size_t k = 0; k < cues.size(); ++k) conv.cue_records[k] = cues[k].rec;
}

}  // namespace melkon
