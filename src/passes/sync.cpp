#include "passes/sync.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <functional>
#include <utility>
#include <vector>

#include "run/conversion.h"
#include "run/wrap.h"
#include "smf/events.h"
#include "text/catalogue.h"

namespace melkon {

namespace {


// The value a delta time reads back as once it is written: a negative value
// is stored as its low seven bits, a value past 28 bits as the longest delta.
int32_t as_stored(int32_t v) {
    if (v < 0) return v & 0x7F;
    return std::min<int32_t>(v, 0x0FFFFFFF);
}

// The tables of blocked waits and early signals have one entry per track index.
constexpr int32_t table_tracks = 80;

// The records of one track: the run of consecutive records with one owner.
struct SyncGroup {
    size_t cursor;         // its next record to handle
    size_t end;            // one past its last record
    int32_t owner;         // the track that holds the records
    int32_t shift = 0;     // ticks by which the track has been held back so far
};

// A time to add to the delta stored at an offset of the chunk (the offset
// before any edit), in the order the pass found them.
struct DeltaAdd {
    int32_t position;
    int32_t add;
};

// The groups free to go, earliest effective clock first (then the lowest
// group). A group may be made ready twice with the same clock before it is
// taken: the copies come out together and count as one.
class ReadyQueue {
public:
    bool empty() const { return heap_.empty(); }
    void push(int32_t clock, size_t group) {
        heap_.push_back({clock, group});
        std::push_heap(heap_.begin(), heap_.end(), std::greater<>{});
    }
    size_t pop() {
        const Entry top = heap_.front();
        do {
            std::pop_heap(heap_.begin(), heap_.end(), std::greater<>{});
            heap_.pop_back();
        } while (!heap_.empty() && heap_.front() == top);
        return top.second;
    }

private:
    using Entry = std::pair<int32_t, size_t>;
    std::vector<Entry> heap_;
};

struct SyncPass {
    Conversion& conv;
    SyncRecords& recs;
    std::vector<SyncGroup> groups;
    std::array<int32_t, table_tracks> pending_wait;   // group blocked on a wait of that track, or -1
    std::array<bool, table_tracks> stored_signal{};   // a signal came before the track waited
    std::array<std::vector<size_t>, table_tracks> parked;  // groups found blocked by another's wait
    ReadyQueue ready;
    std::vector<std::vector<DeltaAdd>> edits;  // per chunk

    explicit SyncPass(Conversion& c) : conv(c), recs(c.sync_records), edits(c.chunks.size()) {
        pending_wait.fill(-1);
    }

    static bool is_wait(const SyncRecord& r) { return r.kind == SyncKind::wait; }
    int32_t track_count() const { return static_cast<int32_t>(conv.chunks.size()) - 1; }
    // Bytes of chunk c that the edits may touch: all it holds, as the
    // track's conversion left it.
    int64_t chunk_limit(size_t c) const { return static_cast<int64_t>(conv.chunks[c].bytes.size()); }

    bool blocked(const SyncGroup& g) const {
        return g.owner >= 0 && g.owner < table_tracks && pending_wait[static_cast<size_t>(g.owner)] >= 0;
    }

    int32_t effective_clock(const SyncGroup& g) const { return wrap_add(g.shift, recs[g.cursor].clock); }

    void make_ready(size_t gi) {
        const SyncGroup& g = groups[gi];
        if (g.cursor < g.end) ready.push(effective_clock(g), gi);
    }

    void advance(size_t gi) {
        ++groups[gi].cursor;
        make_ready(gi);
    }

    void form_groups() {
        for (size_t i = 0; i < recs.size(); ++i) {
            const int32_t owner = recs[i].track;
            if (groups.empty() || groups.back().owner != owner) groups.push_back({i, i, owner});
            groups.back().end = i + 1;
        }
        for (size_t gi = 0; gi < groups.size(); ++gi) make_ready(gi);
    }

    // Adds `add` to the delta time stored at `position` in track t's chunk.
    // Several waits at one place (two waits in a row) add to the same delta.
    // The chunks stay as they are until every wait is settled.
    void rewrite_delta(int32_t t, int32_t position, int32_t add) {
        if (t < 0 || t >= track_count()) return;
        size_t c = static_cast<size_t>(t) + 1;
        if (position < 8 || position >= chunk_limit(c)) return;
        edits[c].push_back({position, add});
    }

    // The signal at clock s releases the wait on which group wi is blocked.
    void release(size_t wi, int32_t s) {
        SyncGroup& w = groups[wi];
        SyncRecord& q = recs[w.cursor];
        int32_t reached = wrap_add(w.shift, q.clock);
        int32_t held = wrap_sub(s, reached);
        // The time pending before the wait and the time spent waiting both
        // come before the next event of the track.
        rewrite_delta(q.track, q.position, wrap_add(q.pending, held));
        w.shift = wrap_add(w.shift, held);
        q.release = s;
    }

    void handle_signal(size_t gi) {
        const SyncGroup& g = groups[gi];
        const SyncRecord& r = recs[g.cursor];
        const int32_t t = r.target;
        // An index inside the tables that names no track is stored like any
        // early signal; no track ever waits for it, so it changes nothing.
        if (t < 0 || t >= table_tracks) {
            conv.con.print_err(text::sync_no_such_track, wrap_add(g.owner, 1), wrap_add(t, 1));
            advance(gi);
            return;
        }
        size_t ti = static_cast<size_t>(t);
        if (pending_wait[ti] >= 0) {
            size_t wi = static_cast<size_t>(pending_wait[ti]);
            release(wi, effective_clock(g));
            pending_wait[ti] = -1;
            stored_signal[ti] = false;
            advance(wi);
            for (size_t pi : parked[ti]) make_ready(pi);
            parked[ti].clear();
        } else {
            // A second signal before the track waits counts as one.
            stored_signal[ti] = true;
        }
        advance(gi);
    }

    void handle_wait(size_t gi) {
        SyncGroup& g = groups[gi];
        SyncRecord& r = recs[g.cursor];
        int32_t t = r.track;
        if (t < 0 || t >= table_tracks) {
            // No track of the piece holds such a wait; it cannot be released.
            r.release = never_released;
            advance(gi);
            return;
        }
        size_t ti = static_cast<size_t>(t);
        if (stored_signal[ti]) {
            // The signal came first: the track passes the wait at once.
            rewrite_delta(t, r.position, r.pending);
            r.release = effective_clock(g);
            stored_signal[ti] = false;
            advance(gi);
        } else {
            pending_wait[ti] = static_cast<int32_t>(gi);
        }
    }

    void replay() {
        size_t remaining = recs.size();
        while (remaining > 0 && !ready.empty()) {
            size_t gi = ready.pop();
            if (blocked(groups[gi])) {
                // Another group of the same track is blocked; wait with it.
                parked[static_cast<size_t>(groups[gi].owner)].push_back(gi);
                continue;
            }
            if (is_wait(recs[groups[gi].cursor])) {
                handle_wait(gi);
            } else {
                handle_signal(gi);
            }
            --remaining;
        }
    }

    // A wait that nothing released: the track plays on as if it had not
    // waited, so the time pending before the wait goes back into the delta,
    // and its later waits are passed the same way.
    void give_up_unreleased() {
        for (SyncGroup& g : groups) {
            bool warned = false;
            for (size_t i = g.cursor; i < g.end; ++i) {
                SyncRecord& r = recs[i];
                if (!is_wait(r)) continue;
                if (!warned) {
                    conv.con.print_err(text::sync_never_released, wrap_add(r.track, 1));
                    warned = true;
                }
                rewrite_delta(r.track, r.position, r.pending);
                r.release = never_released;
            }
        }
    }

    // Rebuilds every edited chunk in one copy, then moves the recorded
    // positions of its waits past the bytes by which earlier deltas grew.
    void apply_edits() {
        std::vector<std::vector<std::pair<int32_t, int32_t>>> growth_after(edits.size());
        for (size_t c = 1; c < edits.size(); ++c) {
            std::vector<DeltaAdd>& adds = edits[c];
            if (adds.empty()) continue;
            // A track's waits are settled in the order it played them, so
            // the offsets rise; should they not, they are put in order,
            // keeping the order of the additions to one delta.
            const auto by_position = [](const DeltaAdd& a, const DeltaAdd& b) { return a.position < b.position; };
            if (!std::is_sorted(adds.begin(), adds.end(), by_position))
                std::stable_sort(adds.begin(), adds.end(), by_position);
            const ChunkBytes& old = conv.chunks[c].bytes;
            const int64_t limit = chunk_limit(c);
            ChunkBytes out;
            out.reserve(old.size() + 4 * adds.size());
            size_t from = 0;
            int32_t growth = 0;
            for (size_t k = 0; k < adds.size();) {
                const int32_t pos = adds[k].position;
                // The event that follows the wait; one that cannot be read
                // there keeps its bytes.
                EventReader at{old.data(), limit, pos};
                MidiEvent after;
                const bool readable = at.next(after);
                int32_t value = after.delta;
                const int old_size = static_cast<int>(after.body - after.start);
                for (; k < adds.size() && adds[k].position == pos; ++k) value = as_stored(wrap_add(adds[k].add, value));
                size_t p = static_cast<size_t>(pos);
                if (!readable || p < from) continue;  // or inside the delta just rewritten
                out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(from),
                           old.begin() + static_cast<std::ptrdiff_t>(p));
                int n = write_var_len(out, value);
                growth += n - old_size;
                growth_after[c].push_back({pos, growth});
                from = p + static_cast<size_t>(old_size);
            }
            out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(from), old.end());
            uint32_t length = read_be32(old.data() + 4);
            write_be32(out.data() + 4, length + static_cast<uint32_t>(growth));
            conv.chunks[c].bytes = std::move(out);
        }
        for (SyncRecord& r : recs) {
            if (!is_wait(r) || r.track < 0 || r.track >= track_count()) continue;
            const auto& g = growth_after[static_cast<size_t>(r.track) + 1];
            // The growth of every delta that lies before this wait's delta.
            auto it = std::lower_bound(g.begin(), g.end(), std::pair<int32_t, int32_t>{r.position, INT32_MIN});
            if (it != g.begin()) r.position = wrap_add(r.position, std::prev(it)->second);
        }
    }
};

}  // namespace

void resolve_sync(Conversion& conv) {
    SyncPass pass(conv);
    pass.form_groups();
    pass.replay();
    pass.give_up_unreleased();
    pass.apply_edits();
}

}  // namespace melkon
