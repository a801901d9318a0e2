// The note and chord engine: which keys go on and off at each note event,
// and the tick loop that lets the pitch and controller effects write their
// events while a note sounds.
#include "notes/note_engine.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "run/conversion.h"
#include "notes/effects.h"
#include "notes/fast_ticks.h"
#include "run/wrap.h"
#include "writers/writers.h"

namespace melkon {

const std::array<int16_t, 25> bend_table = [] {
    std::array<int16_t, 25> t{};
    for (int k = 0; k < 25; ++k) {
        int v = (k - 12) * 683;
        t[static_cast<size_t>(k)] = static_cast<int16_t>(v < -8192 ? -8192 : v > 8191 ? 8191 : v);
    }
    return t;
}();

namespace {

constexpr uint8_t rest_key = 0x80;
constexpr uint8_t end_key = 0xFF;
constexpr uint16_t tie_gate = 0xFFFF;
constexpr uint8_t wait_letter = 'w';


bool empty(const KeyList& k) { return k[0] == end_key; }

// Every byte from the list's first 0xFF on becomes 0xFF, byte 8 included.
void close_list(KeyList& keys) {
    if constexpr (std::endian::native == std::endian::little) {
        // The first 8 bytes as one word, byte i in bits 8i to 8i+7. Bit 7 is
        // marked in each byte that is 0xFF (a zero byte of ~k); above the
        // first such byte some others may be marked too, so only the lowest
        // mark counts, and every bit from its byte on is set.
        constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
        uint64_t k;
        std::memcpy(&k, keys.data(), 8);
        const uint64_t ends = (~k - ones) & k & highs;
        k |= ~((ends & (~ends + 1)) >> 7) + 1;
        std::memcpy(keys.data(), &k, 8);
    } else {
        size_t w = 0;
        while (w < 8 && keys[w] != end_key) ++w;
        for (; w < 8; ++w) keys[w] = end_key;
    }
    keys[8] = end_key;
}

// Bytes 0 and 1 both hold keys.
bool two_or_more(const KeyList& k) { return k[0] != end_key && k[1] != end_key; }

// The first 8 bytes carry over; byte 8 stays the terminator.
void copy_keys(KeyList& to, const KeyList& from) { std::copy_n(from.begin(), 8, to.begin()); }

bool contains(const KeyList& k, uint8_t key) {
    for (size_t i = 0; i < 8 && k[i] != end_key; ++i)
        if (k[i] == key) return true;
    return false;
}

// Puts key into the first free place 0-7; a full list stays as it is.
void append_unique(KeyList& k, uint8_t key) {
    if (contains(k, key)) return;
    for (size_t i = 0; i < 8; ++i) {
        if (k[i] == end_key) {
            k[i] = key;
            k[i + 1] = end_key;
            return;
        }
    }
}

// A key that the interpreter's key-on command holds already sounds, so the
// note does not key it on a second time.
void drop_held_keys(KeyList& keys, const KeyList& held) {
    if (empty(held)) {
        // Nothing held: the keys stay, and the list ends at its first free place.
        close_list(keys);
        return;
    }
    size_t w = 0;
    for (size_t r = 0; r < 8 && keys[r] != end_key; ++r)
        if (!contains(held, keys[r])) keys[w++] = keys[r];
    for (; w < 8; ++w) keys[w] = end_key;
    keys[8] = end_key;
}

bool is_sounding(const NoteEngineState& ne, uint8_t key) {
    for (uint8_t k : ne.sounding_keys) {
        if (k == end_key) return false;
        if (k == key) return true;
    }
    return false;
}

// Remembers a key that went on. The list has room for 16 keys; when it is
// full (only possible while key-offs are suppressed) the key that went on
// longest ago is forgotten, so the list always holds the latest 16.
[[gnu::always_inline]] inline void add_sounding(NoteEngineState& ne, uint8_t key) {
    auto& s = ne.sounding_keys;
    size_t n = 0;
    while (n < 16 && s[n] != end_key) ++n;
    if (n == 16) {
        std::copy(s.begin() + 1, s.begin() + 16, s.begin());
        n = 15;
    }
    s[n] = key;
    s[n + 1] = end_key;
}

// Every byte after the list's terminator is a terminator too, so closing the
// gap means moving the keys after it, up to the terminator.
[[gnu::always_inline]] inline void remove_sounding(NoteEngineState& ne, uint8_t key) {
    auto& s = ne.sounding_keys;
    for (size_t i = 0; i < 16 && s[i] != end_key; ++i) {
        if (s[i] == key) {
            for (; i < 16 && s[i] != end_key; ++i) s[i] = s[i + 1];
            s[16] = end_key;
            return;
        }
    }
}

// The key-offs of a list, but for the keys in `exclusion` when Excluding.
template <bool Excluding>
[[gnu::always_inline]] inline int release_list(Track& tr, const uint8_t* keys, const uint8_t* exclusion,
                                               int32_t delta) {
    const uint8_t status = static_cast<uint8_t>(0x90 | (tr.st.channel & 0x0F));
    int written = 0;
    // Lists are KeyLists: never more than 9 bytes are looked at.
    for (size_t i = 0; i < 9 && (keys[i] & 0x80) == 0; ++i) {
        const uint8_t k = keys[i];
        if constexpr (Excluding) {
            bool excluded = false;
            for (size_t j = 0; j < 9 && (exclusion[j] & 0x80) == 0; ++j) {
                if (exclusion[j] == k) {
                    excluded = true;
                    break;
                }
            }
            if (excluded) continue;
        }
        write_event3(tr.out(), tr.conv.rs, delta, status, k, 0);
        delta = 0;
        remove_sounding(tr.conv.notes, k);
        ++written;
    }
    return written;
}

// The signed distance from the key under a bend legato, if the bend table
// reaches it.
bool legato_reaches(int32_t key, int32_t base_key) {
    int32_t d = key - base_key;
    return d >= -12 && d <= 12;
}

int16_t legato_bend_for(int32_t key, int32_t base_key) {
    return bend_table[static_cast<size_t>(key - base_key + 12)];
}

int32_t keys_in(const KeyList& k) {
    int32_t n = 0;
    while (n < 8 && k[static_cast<size_t>(n)] != end_key) ++n;
    return n;
}

// A tied event continues the note that sounds: it either keeps the keys,
// bends to the new key (legato), or swaps the keys that changed.
void continue_tie(Track& tr, NoteEvent& ev) {
    TrackState& st = tr.st;
    NoteEngineState& ne = tr.conv.notes;
    KeyList& nk = st.new_keys;
    KeyList& lk = st.last_keys;

    if (nk[1] != end_key) ev.span_strum = 0;  // a tied chord does not strum again
    modulation_delay_rebase(tr, ev);

    // The bend table spans an octave either way from the key under the
    // legato; a key beyond it ends the legato and is played as a new key.
    if (ev.legato != 0 && nk[0] != rest_key && !legato_reaches(nk[0], ne.base_key)) {
        ev.legato = 0;
        st.legato_bend = 0;
    }

    bool changed;
    if (ev.legato != 0) {
        changed = static_cast<int32_t>(static_cast<int8_t>(ne.pitch_now)) != static_cast<int32_t>(nk[0]);
    } else if (!empty(st.held_keys)) {
        changed = keys_differ(nk, st.held_keys) == 1 && !empty(lk) && keys_differ(nk, lk) == 1;
    } else {
        changed = keys_differ(nk, lk) == 1;
    }

    if (changed) {
        // Keys present in both lists keep sounding.
        if (st.keyoff_suppress == 0 && nk[0] != rest_key && ev.legato == 0) {
            if (release_keys(tr, lk.data(), nk.data(), st.pending_delta) > 0) st.pending_delta = 0;
        }
        if (nk[0] != rest_key) {
            st.glide_bend = 0;
            if (ev.legato != 0) {
                st.legato_bend = legato_bend_for(nk[0], ne.base_key);
                send_pitch_bend(tr);
            } else {
                send_pitch_bend(tr);
                ev.do_keyon = true;
                ne.base_key = nk[0];
                copy_keys(lk, nk);
            }
        }
    } else if (nk[0] != rest_key) {
        const bool need = (ev.bend.delay == 0 && ev.bend.mode != 0) || (st.glide_applied != 0 && ev.legato != 0);
        if (ne.last_porta_mode != 0 && !need) send_pitch_bend(tr);
        if (ev.legato != 0) {
            st.glide_bend = 0;
            st.legato_bend = legato_bend_for(nk[0], ne.base_key);
        } else if (ev.bend.mode != 0) {
            st.glide_bend = 0;
        }
        if (need) send_pitch_bend(tr);
    }
    if (!changed) ev.travel += static_cast<int32_t>(static_cast<int8_t>(ne.pitch_now)) - static_cast<int32_t>(nk[0]);
}

// A note or rest that no tie leads into.
void start_note(Track& tr, NoteEvent& ev) {
    TrackState& st = tr.st;
    NoteEngineState& ne = tr.conv.notes;
    KeyList& nk = st.new_keys;

    st.legato_bend = 0;
    pitch_lfo_note_reset(tr, ev);
    amplitude_lfo_note_reset(tr, ev);
    if (ev.gate == tie_gate) {
        if (nk[0] != rest_key) ne.base_key = nk[0];
        else if (!empty(st.held_keys)) ne.base_key = st.held_keys[0];
        else ne.base_key = st.last_keys[0];
    }
    if (nk[0] != rest_key) {
        st.glide_bend = 0;
        send_pitch_bend(tr);
        modulation_restart(tr, ev);
        controller_start_value(tr, ev);
        copy_keys(st.last_keys, nk);
        drop_held_keys(nk, st.held_keys);
        ev.do_keyon = true;
        ev.span_strum = ev.strum;  // a tied chord strums too
    }
}

// A rest after keys held by the key-on command takes them over, so that its
// end releases them.
void take_over_held_keys(TrackState& st) {
    KeyList& nk = st.new_keys;
    if (nk[0] != rest_key || empty(st.held_keys)) return;
    for (size_t i = 0; i < 8 && st.held_keys[i] != end_key; ++i) {
        uint8_t h = st.held_keys[i];
        if (nk[0] == rest_key) nk[0] = h;
        else append_unique(nk, h);
        append_unique(st.last_keys, h);
    }
    st.held_keys = empty_keys;
}

// The key-offs at the end of a note's gate.
void key_off(Track& tr) {
    TrackState& st = tr.st;
    KeyList& nk = st.new_keys;
    if (st.keyoff_suppress != 0 || nk[0] == rest_key) return;
    if (empty(st.held_keys)) {
        int n = release_list<false>(tr, st.last_keys.data(), nullptr, st.pending_delta);
        st.last_keys[0] = end_key;
        nk[0] = end_key;
        if (n > 0) st.pending_delta = 0;
        return;
    }
    if (nk[0] != end_key) {
        if (release_keys(tr, nk.data(), nullptr, st.pending_delta) > 0) st.pending_delta = 0;
        nk[0] = end_key;
    }
    if (release_keys(tr, st.held_keys.data(), nullptr, st.pending_delta) > 0) st.pending_delta = 0;
    st.held_keys[0] = end_key;
}

}  // namespace

void play_note(Track& tr, uint8_t strum) {
    TrackState& st = tr.st;
    NoteEngineState& ne = tr.conv.notes;
    KeyList& nk = st.new_keys;

    NoteEvent ev(st.step, st.gate, strum, st.bend_settings, st.pitch_lfo, st.amplitude_lfo, st.legato);

    pitch_delay_rebase(tr, ev);
    if (ev.step < ev.gate) ev.gate = tie_gate;  // the key is still down at the next event

    // A rest after a tie continues the tied keys.
    if (nk[0] == rest_key && st.tie_pending != 0 && !empty(st.last_keys)) copy_keys(nk, st.last_keys);
    // Bend legato works from one key to one key.
    if (st.tie_pending != 0 && (two_or_more(nk) || two_or_more(st.last_keys))) ev.legato = 0;

    pitch_setup(tr, ev);
    controller_setup(tr, ev);
    portamento_travel(tr, ev);

    if (ev.gate == tie_gate) {
        ev.span_length = ev.step;
        ev.span_strum = 0;
    } else {
        ev.span_length = ev.gate;
        ev.span_strum = ev.strum;
    }
    pitch_lfo_align(tr, ev);
    amplitude_lfo_align(tr, ev);

    if (ne.wait_marker == wait_letter) ev.do_keyon = true;
    else if (st.tie_pending != 0) continue_tie(tr, ev);
    else start_note(tr, ev);

    auto_bend_setup(tr, ev);
    if (ev.gate == tie_gate) st.tie_pending = 1;
    if (st.glide_applied != 0) ev.bend.mode = 0;

    const bool fading = st.fade.fade_dir != 0;
    if (nk[0] != rest_key || ev.pitch_lfo.depth != 0 || ev.amplitude_lfo.mode != 0 || fading) {
        render_span(tr, ev, ne.note_clock, wrap_add(ne.note_clock, ev.span_length - 1), ev.do_keyon,
                    ev.span_strum);
    } else {
        st.pending_delta = wrap_add(st.pending_delta, ev.span_length);
    }

    // A wait keeps the note as it is: no key-off, no new note.
    if (ne.wait_marker == wait_letter) {
        ne.wait_marker = ' ';
        return;
    }

    take_over_held_keys(st);

    if (ev.gate == tie_gate) {
        ne.note_clock = wrap_add(ne.note_clock, ev.step);
        st.glide_applied = ev.glide_done ? 1 : 0;
    } else {
        key_off(tr);
        // The ticks after the key-off still carry the effects of the note.
        if ((nk[0] != rest_key || ev.pitch_lfo.mode != 0 || ev.amplitude_lfo.mode != 0 || st.fade.fade_dir != 0) &&
            ev.step > ev.span_length) {
            const uint8_t first = nk[0];
            nk[0] = rest_key;
            render_span(tr, ev, wrap_add(ne.note_clock, ev.span_length), wrap_add(ne.note_clock, ev.step - 1),
                        ev.do_keyon, ev.span_strum);
            nk[0] = first;
        } else {
            st.pending_delta = wrap_add(st.pending_delta, ev.step - ev.span_length);
        }
        envelope_note_end(tr, ev);
        st.glide_applied = 0;
        ne.note_clock = 0;
        st.tie_pending = 0;
        st.glide_bend = 0;
    }

    record_pitch_depth(tr, ev);
    ne.last_porta_mode = ev.bend.mode;
    if (ev.legato != 0 && ev.bend.mode == 0) ne.pitch_now = nk[0];
    else ne.pitch_now = static_cast<uint8_t>(static_cast<int32_t>(nk[0]) + ev.travel);
}

namespace {

// True when no step can write anything in ticks i ... ticks - 1 of the span:
// every key is on, no glide, no LFO or delay runs, no fade, and no envelope
// point lies ahead. None of that can change later in the span.
bool span_is_idle(const Span& sp, uint32_t i, uint32_t ticks) {
    if (sp.bend.mode != 0 || sp.plfo_run != 0 || sp.alfo_run != 0 || sp.fading) return false;
    if (sp.keys_sound && sp.do_keyon) return false;
    if (sp.keys_sound && sp.env_index >= 0 && sp.env_index < 8) {
        // The envelope takes a point only at its tick exactly.
        const uint32_t at = static_cast<uint32_t>(sp.env_at) - static_cast<uint32_t>(sp.start);
        if (at >= i && at < ticks) return false;
    }
    return true;
}

// True when nothing but the key-ons can write in a span of this event: no
// glide, neither LFO nor its delay, no fade, and no envelope table loaded
// (an envelope point without tables changes nothing). Most notes of most
// pieces are of this kind.
bool span_is_plain(const Track& tr, const NoteEvent& ev) {
    const TrackState& st = tr.st;
    const StepTables& tab = st.step_tables;
    return ev.bend.mode == 0 && st.fade.fade_dir == 0 && pitch_lfo_run(st, ev.pitch_lfo) == 0 &&
           amplitude_lfo_run(st, ev.amplitude_lfo) == 0 && tab.pitch_count == 0 && tab.amplitude_count == 0 &&
           tab.pressure_count == 0;
}

// The span of a plain event: the keys go on at their ticks (strum apart),
// and the clocks run on by the span's length, as the tick loop would leave
// them.
void render_plain_span(Track& tr, int32_t start, int32_t end, bool do_keyon, uint8_t strum) {
    TrackState& st = tr.st;
    Conversion& conv = tr.conv;
    NoteEngineState& ne = conv.notes;
    const KeyList& keys = st.new_keys;
    const uint32_t ticks = static_cast<uint32_t>(end) - static_cast<uint32_t>(start) + 1u;
    uint32_t done = 0;  // ticks passed
    auto pass = [&](uint32_t n) {
        st.pending_delta = wrap_add(st.pending_delta, n);
        conv.plfo.plfo_clock = wrap_add(conv.plfo.plfo_clock, n);
        conv.alfo.alfo_clock = wrap_add(conv.alfo.alfo_clock, n);
        ne.since_keyon = wrap_add(ne.since_keyon, n);
        done += n;
    };
    if (keys[0] != rest_key && do_keyon) {
        const uint8_t status = static_cast<uint8_t>(0x90 | (st.channel & 0x0F));
        const uint8_t velocity = data_byte(st.velocity);
        // Key k goes on at tick k * strum; a byte with bit 7 set ends the chord.
        for (uint32_t k = 0; k < 8 && k * strum < ticks && (keys[k] & 0x80) == 0; ++k) {
            if (k != 0) pass(k * strum - done);  // the first key goes on at once
            const uint8_t key = keys[k];
            if (!is_sounding(ne, key)) {
                emit3(tr, status, key, velocity);
                ne.since_keyon = 0;
                add_sounding(ne, key);
            }
            ne.keyon_seen = 1;
        }
    }
    pass(ticks - done);
    envelope_turnover(tr);
}

}  // namespace

void render_span(Track& tr, NoteEvent& ev, int32_t start, int32_t end, bool do_keyon, uint8_t strum) {
    const bool fast = tr.conv.fast_ticks;
    if (fast && span_is_plain(tr, ev)) {
        render_plain_span(tr, start, end, do_keyon, strum);
        return;
    }
    NoteEngineState& ne = tr.conv.notes;
    const KeyList& keys = tr.st.new_keys;

    // The span holds everything the steps change until its end.
    Span sp;
    sp.start = start;
    sp.end = end;
    sp.do_keyon = do_keyon;
    sp.strum = strum;
    sp.next_keyon = start;
    sp.key_index = 0;
    span_take(tr, ev, sp);

    // Spans are at most 65535 ticks long; counting them unsigned keeps an
    // empty span (end = start - 1) empty even where the clock wraps.
    const uint32_t ticks = static_cast<uint32_t>(end) - static_cast<uint32_t>(start) + 1u;
    for (uint32_t i = 0; i < ticks; ++i) {
        const int32_t t = wrap_add(start, i);
        if (fast && span_is_idle(sp, i, ticks)) {
            // Nothing can write an event before the span ends: its ticks
            // pass at once, with the clocks the effects keep.
            const uint32_t rest = ticks - i;
            sp.w.out.delta = wrap_add(sp.w.out.delta, rest);
            pass_clocks(sp, rest);
            break;
        }
        if (sp.keys_sound) {
            while (sp.do_keyon && t == sp.next_keyon) {
                // A byte with bit 7 set ends the chord: it is no key number.
                if (sp.key_index > 7 || (keys[static_cast<size_t>(sp.key_index)] & 0x80) != 0) {
                    sp.do_keyon = false;
                    break;
                }
                const uint8_t key = keys[static_cast<size_t>(sp.key_index)];
                if (!is_sounding(ne, key)) {
                    sp.w.emit3(sp.keyon_status, key, sp.velocity);
                    sp.since_keyon = 0;
                    add_sounding(ne, key);
                }
                ++sp.key_index;
                sp.next_keyon = wrap_add(sp.next_keyon, sp.strum);
                sp.keyon_seen = 1;
            }
            envelope_step(tr, sp, t);
        }
        if (fast) {
            // The rest of this tick and the ticks after it, up to the next
            // one at which something starts or ends, pass in one stretch.
            const PlainTicks plain = plain_stretch(sp, t, ticks - i);
            if (plain.n != 0) {
                run_plain_ticks(sp, plain);
                i += plain.n - 1;
                continue;
            }
        }
        glide_step(sp, t);
        if (sp.keyon_seen != 0) {
            modulation_delay_step(sp);
            controller_delay_step(sp, t);
            pitch_lfo_step(sp, t);
            amplitude_lfo_step(sp, t);
        }
        const bool silent = fade_step(tr, sp);
        sp.w.out.delta = wrap_add(sp.w.out.delta, 1);
        pass_clocks(sp, 1);
        if (silent) {
            // The fade-out reached silence at this tick: the ticks after it
            // pass at once, with no effect steps and no clocks.
            sp.stopped = true;
            sp.w.out.delta = wrap_add(sp.w.out.delta, ticks - i - 1);
            break;
        }
    }
    span_give_back(tr, ev, sp);
    envelope_turnover(tr);
}

int release_keys(Track& tr, const uint8_t* keys, const uint8_t* exclusion, int32_t delta) {
    if (exclusion != nullptr) return release_list<true>(tr, keys, exclusion, delta);
    return release_list<false>(tr, keys, nullptr, delta);
}

void sort_keys(uint8_t* list, int n) {
    for (int i = 1; i < n; ++i) {
        const uint8_t v = list[i];
        int j = i;
        for (; j > 0 && list[j - 1] > v; --j) list[j] = list[j - 1];
        list[j] = v;
    }
}

int keys_differ(KeyList& a, KeyList& b) {
    const int32_t i = keys_in(a);
    sort_keys(a.data(), i);
    const int32_t j = keys_in(b);
    if (i != j) return 1;
    sort_keys(b.data(), j);
    return std::equal(a.begin(), a.begin() + i, b.begin()) ? 0 : 1;
}

Slope slope_step(int32_t from, int32_t to, int32_t n) {
    const int32_t d = static_cast<int32_t>(static_cast<int64_t>(to) - from);  // wraps like the driver's 32 bits
    Slope s;
    s.direction = d < 0 ? -1 : 1;
    if (n <= 0) return s;  // nothing to spread over: no movement
    // The whole step and the remainder in 1/256, rounded up, from one
    // division: with |d| = w * n + m, 256 * |d| / n is 256 * w plus
    // 256 * m / n, which is below 256. It fits 32 bits for distances below
    // 2^24, and a 32-bit division is several times faster.
    const uint64_t magnitude = static_cast<uint64_t>(std::llabs(int64_t{d}));
    const uint64_t r = magnitude * 256;
    const uint64_t un = static_cast<uint64_t>(n);
    uint64_t q = 0, rest = 0;
    if (r <= UINT32_MAX) {
        const uint32_t r32 = static_cast<uint32_t>(r), n32 = static_cast<uint32_t>(un);
        q = r32 / n32;
        rest = r32 % n32;
    } else {
        q = r / un;
        rest = r % un;
    }
    const int64_t whole = static_cast<int64_t>(q >> 8);
    s.whole = static_cast<int16_t>(d < 0 ? -whole : whole);
    s.fraction = static_cast<int32_t>((q & 255) + (rest != 0 ? 1 : 0));
    return s;
}

}  // namespace melkon
