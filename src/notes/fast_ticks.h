// The fast form of the tick loop: stretches of plain ticks, run in blocks.
//
// Most ticks of a note only move the running effects. Between the ticks at
// which something starts or ends (a key-on, an envelope point that writes
// more than pressure, the end of a delay, a one-shot's peak, the span's
// end), render_span hands a whole stretch of ticks to run_plain_ticks, with
// the tests that cannot change inside it made once. These functions must
// write exactly the events that the steps of notes/effects.h write tick by
// tick: with Conversion::fast_ticks off the tick loop runs those steps alone,
// and the tests run the whole suite both ways.
//
// How a stretch goes, and why it is fast:
// - A stretch runs in blocks of up to 256 ticks (plain_block). The glide, the
//   pitch slope and the controller slope each run over the block in a loop of
//   their own, their few values copied into small structs (GlideRegs,
//   PitchSlopeRegs, LevelSlopeRegs) that the compiler keeps in registers: a
//   store through the chunk's byte pointer could change anything else, and
//   the loop would reload it after every event. They leave what they send in
//   tables; a last loop writes the block's events, in the order of the
//   steps, into room made for all of them at once.
// - Where every effect sends at every tick (interval 1) the counts and the
//   tables of which tick sends are left out (`every`). There, too, the glide
//   and each slope between its turns move by a step and a carried fraction,
//   so the value at the k-th tick follows from the fraction at k times its
//   step: linear_run works out groups of 8 ticks side by side, in 16-bit
//   lanes the compiler turns into vector steps (a level runs that way only
//   when its end shows that no tick limited it). block_bends then works out
//   the block's bends and their data bytes the same way, and
//   write_every_ticks only compares and stores: each event is one 4-byte
//   store, moved on by the 3 or 4 bytes it took (put_event3).
// - g++ at -O2 vectorises only loops whose trip count needs no remainder,
//   hence the groups of 8 (the tables have room for a group past the block).
// - A carry that comes at random is added without a branch where the value
//   it moves is not limited (the vibrato: this keeps its chain from tick to
//   tick short); where it is regular (the glide) or the value is limited
//   (the level), the branch is faster.
// - A pitch slope turns many times in a long stretch with the same amplitude
//   and speed; each new slope takes two divisions, so the slopes after a
//   turn are worked out once per stretch (turn_slope).
#pragma once
#include <algorithm>
#include <climits>
#include <cstdint>

#include "notes/effects.h"

namespace melkon {

// --- the moving state of the glide and of the built-in slopes, in small
// parts that a loop over a block keeps in registers, with one tick of each.

struct GlideRegs {
    int8_t counter;
    int16_t bend;
    int64_t acc;
};
inline GlideRegs glide_regs(const Span& sp) { return {sp.plfo.glide_counter, sp.glide_bend, sp.glide_acc}; }
inline void put_back(Span& sp, const GlideRegs& r) {
    sp.plfo.glide_counter = r.counter;
    sp.glide_bend = r.bend;
    sp.glide_acc = r.acc;
}

// One glide tick, as glide_tick: true when the bend goes out. With `every`
// the caller knows that the count reaches the interval at this tick.
template <bool every>
[[gnu::always_inline]] inline bool glide_advance(GlideRegs& r, const BendSettings& b, int32_t interval) {
    if (!every && interval == 0) {
        r.counter = 0;
        return false;
    }
    bool write = every;
    if (every) {
        r.counter = 0;
    } else {
        r.counter = static_cast<int8_t>(r.counter + 1);
        if (r.counter >= interval) {
            write = true;
            r.counter = 0;
        }
    }
    r.bend = static_cast<int16_t>(r.bend + b.speed);
    r.acc += b.fraction;
    if (r.acc > 255) {
        r.acc -= 256;
        r.bend = static_cast<int16_t>(r.bend + b.mode);
    }
    return write;
}

// The count of an LFO's samples, as sample_due; with `every` the caller
// knows it is true.
template <bool every>
[[gnu::always_inline]] inline bool block_sample_due(int32_t& sample, int32_t interval, bool last) {
    if (every) {
        sample = 0;
        return true;
    }
    return sample_due(sample, interval, last);
}

// A built-in slope of the pitch LFO (sawtooth, triangle, one-shot) with the
// vibrato it moves.
struct PitchSlopeRegs {
    int32_t next, phase, sample;
    uint16_t acc;
    Slope slope;
    int8_t run;
    int16_t vibrato;
    // The slopes after a turn, by the direction before it, once worked out.
    Slope turn[2] = {};
    bool turn_known[2] = {false, false};
};
inline PitchSlopeRegs pitch_slope_regs(const Span& sp) {
    const PitchLfoState& p = sp.plfo;
    return {p.plfo_next, p.plfo_phase, p.plfo_sample, p.plfo_acc, p.plfo_slope, sp.plfo_run, sp.vibrato_bend};
}

// The slope after a turn of the sawtooth (0) or the triangle (2).
inline Slope turn_slope(PitchSlopeRegs& r, uint8_t w, int32_t speed, int32_t a) {
    const size_t k = r.slope.direction > 0 ? 1 : 0;
    if (!r.turn_known[k]) {
        r.turn[k] = w == 0 ? slope_step(-a, a, 4 * speed) : slope_step(0, -2 * a * r.slope.direction, 2 * speed);
        r.turn_known[k] = true;
    }
    return r.turn[k];
}
inline void put_back(Span& sp, const PitchSlopeRegs& r) {
    PitchLfoState& p = sp.plfo;
    p.plfo_next = r.next;
    p.plfo_phase = r.phase;
    p.plfo_sample = r.sample;
    p.plfo_acc = r.acc;
    p.plfo_slope = r.slope;
    sp.plfo_run = r.run;
    sp.vibrato_bend = r.vibrato;
}

// A built-in slope of the controller LFO with the level it sends.
struct LevelSlopeRegs {
    int32_t next, phase, sample;
    uint16_t acc;
    Slope slope;
    int8_t run;
    uint8_t level;
};
inline LevelSlopeRegs level_slope_regs(const Span& sp) {
    const AmplitudeLfoState& a = sp.alfo;
    return {a.alfo_next, a.alfo_phase, a.alfo_sample, a.alfo_acc, a.alfo_slope, sp.alfo_run, a.alfo_level};
}
inline void put_back(Span& sp, const LevelSlopeRegs& r) {
    AmplitudeLfoState& a = sp.alfo;
    a.alfo_next = r.next;
    a.alfo_phase = r.phase;
    a.alfo_sample = r.sample;
    a.alfo_acc = r.acc;
    a.alfo_slope = r.slope;
    sp.alfo_run = r.run;
    a.alfo_level = r.level;
}

// One tick of a pitch slope, as slope_lfo: true when the bend goes out (with
// the vibrato before this tick's move). The phase is the caller's to
// advance.
template <bool every>
[[gnu::always_inline]] inline bool pitch_slope_advance(PitchSlopeRegs& r, uint8_t w, int32_t speed, int32_t a,
                                                       int32_t interval, bool last) {
    if (r.next == 0) {
        r.next = w == 2 ? speed : 2 * speed;
        r.slope = slope_step(0, a, r.next);
        r.acc = 0;
    }
    const bool write = block_sample_due<every>(r.sample, interval, last);
    if (r.phase >= r.next) {
        r.acc = 0;
        if (w == 0) {
            r.slope = turn_slope(r, w, speed, a);
            r.vibrato = static_cast<int16_t>(r.vibrato - 2 * a);
            r.next = wrap_add(r.next, 4 * speed);
        } else if (w == 2) {
            r.slope = turn_slope(r, w, speed, a);
            r.next = wrap_add(r.next, 2 * speed);
        } else {
            r.run = 0;  // the one-shot holds its peak
            return write;
        }
    }
    // The carry, without a branch.
    r.acc = static_cast<uint16_t>(r.acc + r.slope.fraction);
    const int32_t carry = -static_cast<int32_t>(r.acc > 255);  // all ones on a carry
    r.acc = static_cast<uint16_t>(r.acc - (carry & 256));
    r.vibrato = static_cast<int16_t>(r.vibrato + r.slope.whole + (carry & r.slope.direction));
    return write;
}

// One tick of a controller slope, as slope_alfo: true when the level goes
// out, the level sent in `sent`. The phase is the caller's to advance.
template <bool every>
[[gnu::always_inline]] inline bool level_slope_advance(LevelSlopeRegs& r, const AmplitudeLfo& l, int32_t depth,
                                                       int32_t speed, int32_t interval, bool last, uint8_t& sent) {
    if (r.next == 0) {
        r.next = l.waveform == 2 ? 2 * speed : 4 * speed;
        r.acc = 0;
        if (depth > 0) {
            r.slope = slope_step(l.level, l.level - depth, r.next);
            r.level = data_byte(l.center);
        } else {
            r.slope = slope_step(l.level + depth, l.level - 1, r.next);
            r.level = data_byte(l.center + depth);
        }
    }
    const bool write = block_sample_due<every>(r.sample, interval, last);
    if (write) sent = r.level;
    if (r.phase >= r.next) {
        r.acc = 0;
        if (l.waveform == 0) {
            r.level = data_byte(r.level + depth);
            r.next = wrap_add(r.next, 4 * speed);
        } else if (l.waveform == 2) {
            r.slope.whole = static_cast<int16_t>(-r.slope.whole);
            r.slope.direction = -r.slope.direction;
            r.next = wrap_add(r.next, 2 * speed);
        } else {
            r.run = 0;  // the one-shot holds
            return write;
        }
    }
    int32_t v = r.level + r.slope.whole;
    r.acc = static_cast<uint16_t>(r.acc + r.slope.fraction);
    if (r.acc > 255) {
        r.acc = static_cast<uint16_t>(r.acc - 256);
        v += r.slope.direction;
    }
    r.level = data_byte(v);
    return write;
}

// --- stretches of plain ticks
//
// Most ticks of a note only move the running effects: no key goes on and no
// envelope point or delay of a modulation-wheel or controller step falls on
// them. A stretch of such ticks runs with the tests that cannot change
// inside it made once: at its first tick a glide or an LFO may start (its
// delay ends there), at its last the span may end.

// Ticks until a counter that goes up by one each tick reaches `to`.
inline uint32_t ticks_until(int32_t from, int32_t to) {
    return static_cast<uint32_t>(to) - static_cast<uint32_t>(from);
}

// What runs in a stretch: the glide, the pitch LFO (a built-in slope) and
// the controller LFO (-1 waiting: it sends its center; +1 a built-in slope),
// which of them start at the first tick, and whether the last tick is the
// span's last.
struct PlainTicks {
    int32_t first = 0;  // the stretch's first tick
    uint32_t n = 0;
    bool glide = false, glide_starts = false;
    bool pitch = false, pitch_starts = false;
    int8_t amplitude = 0;
    bool amplitude_starts = false;
    bool ends_span = false;
};

// Ticks a one-shot slope runs before the tick at which its phase reaches
// its end (0 while it has not started or has ended).
inline uint32_t one_shot_ticks(int32_t phase, int32_t next) {
    return next == 0 || phase >= next ? 0 : ticks_until(phase, next);
}

// The stretch of plain ticks from tick t on, the span having `left` ticks
// from t to its end, once the key-ons and the envelope point of tick t have
// been played; n = 0 when the rest of tick t needs the full steps (as with
// a fade, or an LFO other than a built-in slope).
inline PlainTicks plain_stretch(const Span& sp, int32_t t, uint32_t left) {
    PlainTicks p;
    if (sp.fading) return p;
    uint32_t n = left;
    if (sp.keys_sound) {
        // The next key-on or envelope point ends the stretch before its tick.
        const int32_t next = wrap_add(t, 1);
        if (sp.do_keyon) n = static_cast<uint32_t>(std::min<uint64_t>(n, ticks_until(next, sp.next_keyon) + uint64_t{1}));
        if (sp.env_index >= 0 && sp.env_index < 8 && !sp.points_in_stretch)
            n = static_cast<uint32_t>(std::min<uint64_t>(n, ticks_until(next, sp.env_at) + uint64_t{1}));
    }
    // The signed comparisons with the delays hold until a clock wraps.
    n = std::min(n, ticks_until(t, INT32_MIN));
    if (sp.bend.mode != 0) {
        if (sp.bend.delay > t) {
            n = std::min(n, ticks_until(t, sp.bend.delay));
        } else {
            p.glide = true;
            p.glide_starts = sp.bend.delay == t;
        }
    }
    if (sp.keyon_seen != 0) {
        if (sp.plfo_run == -1) n = std::min(n, ticks_until(sp.since_keyon, sp.pitch_delay));
        if (sp.alfo_run == -1) n = std::min(n, ticks_until(t, sp.amplitude_delay));
        if (sp.plfo_run == 1) {
            const int32_t c = sp.plfo.plfo_clock;
            if (c < sp.pitch_delay) {
                n = std::min(n, ticks_until(c, sp.pitch_delay));
            } else {
                const uint8_t w = sp.pitch_lfo.waveform;
                if (w == 1 || w > 3) return PlainTicks{};
                n = std::min(n, ticks_until(c, INT32_MIN));
                p.pitch = true;
                p.pitch_starts = c == sp.pitch_delay;
                // The one-shot stops at the end of its rise: that tick is a full one.
                if (w == 3) n = std::min(n, one_shot_ticks(sp.plfo.plfo_phase, sp.plfo.plfo_next));
            }
        }
        if (sp.alfo_run == 1) {
            const int32_t c = sp.alfo.alfo_clock;
            if (c < sp.amplitude_delay) {
                n = std::min(n, ticks_until(c, sp.amplitude_delay));
                p.amplitude = -1;
            } else {
                const uint8_t w = sp.amplitude_lfo.waveform;
                if (w == 1 || w > 3) return PlainTicks{};
                n = std::min(n, ticks_until(c, INT32_MIN));
                p.amplitude = 1;
                p.amplitude_starts = c == sp.amplitude_delay;
                if (w == 3) n = std::min(n, one_shot_ticks(sp.alfo.alfo_phase, sp.alfo.alfo_next));
            }
        }
    }
    p.first = t;
    p.n = n;
    p.ends_span = n == left;
    return p;
}

// Ticks of a stretch run in blocks of at most this many: each effect runs
// over the block on its own, keeping its few values in registers, and
// leaves what it sends in a table; a last loop then writes the events of
// the block in their order.
inline constexpr uint32_t plain_block_ticks = 256;
// The most a plain tick writes: two bends and a controller, each of at most
// a 4-byte delta, a status and two data bytes.
inline constexpr size_t plain_tick_bytes = 3 * 7 + 6;  // and the pressure of an envelope point

// The stretch-relative tick of the envelope point a stretch of n ticks
// from tick `first` plays next: the point env_index, if its tick lies after
// tick `after` (the point of the first tick was played before the stretch)
// and inside the stretch; n when there is none.
inline uint32_t next_point_in(const Span& sp, int32_t first, uint32_t after, uint32_t n) {
    if (!sp.keys_sound || !sp.points_in_stretch || sp.env_index < 0 || sp.env_index >= 8) return n;
    const uint32_t d = ticks_until(first, sp.env_at);
    return d > after && d < n ? d : n;
}

// What the effects of a block send at each of its ticks: the glide's bend
// (before the glide moves), the pitch LFO's bend (after the glide moved,
// before the vibrato moves) and the controller LFO's level.
struct PlainBlock {
    // The tables of values have room for a group of 8 past the block (see
    // linear_run).
    int16_t glide[plain_block_ticks + 8];    // glide_bend at the start of each tick, and after the last
    int16_t vibrato[plain_block_ticks + 8];  // vibrato_bend likewise
    bool glide_sends[plain_block_ticks];
    bool pitch_sends[plain_block_ticks];
    int16_t level[plain_block_ticks + 8];  // the controller value sent, -1 none
    // Where every tick sends: the two bends of each tick as the channel
    // takes them (limited to 14 bits) and their data bytes, low first.
    int16_t bend1[plain_block_ticks], bend2[plain_block_ticks];
    uint16_t data1[plain_block_ticks], data2[plain_block_ticks];
};

// The bends of ticks 0..n-1 of a block where every tick sends, with their
// data bytes: worked out for the whole block at once (the compiler runs
// these loops on many ticks in one step), so that the loop that writes the
// events only compares and stores.
template <bool glide, bool pitch>
[[gnu::always_inline]] inline void block_bends(PlainBlock& b, uint32_t n, int32_t still, int16_t held_glide,
                                               int16_t held_vibrato, bool opm_mode) {
    // The loops run over groups of 8 ticks, which the compiler turns into
    // one step each; the values past the block's end that the last group
    // reads are set to 0 first, and what it writes there is not read.
    const uint32_t groups = (n + 7) / 8;
    for (uint32_t j = 1; j < 8; ++j) {
        if (glide) b.glide[n + j] = 0;
        if (pitch) b.vibrato[n + j] = 0;
    }
    // The bend's sum in 16 bits, the components that stand still added once.
    const uint16_t base = static_cast<uint16_t>(still);
    const auto sum = [base](int16_t g, int16_t v) {
        return bend_limited(static_cast<int16_t>(static_cast<uint16_t>(base + static_cast<uint16_t>(g) + static_cast<uint16_t>(v))));
    };
    // (g++ at -O2 runs a loop side by side only when it needs no remainder:
    // the groups show it that it does not.)
    for (uint32_t g8 = 0; g8 < groups; ++g8) {
        for (uint32_t j = 0; j < 8; ++j) {
            const uint32_t k = g8 * 8 + j;
            const int16_t v = pitch ? b.vibrato[k] : held_vibrato;
            if (glide) b.bend1[k] = sum(b.glide[k], v);
            if (pitch) b.bend2[k] = sum(glide ? b.glide[k + 1] : held_glide, v);
        }
    }
    const auto data = [&](auto channel) {
        for (uint32_t g8 = 0; g8 < groups; ++g8) {
            for (uint32_t j = 0; j < 8; ++j) {
                const uint32_t k = g8 * 8 + j;
                if (glide) b.data1[k] = bend_data(channel(b.bend1[k]));
                if (pitch) b.data2[k] = bend_data(channel(b.bend2[k]));
            }
        }
    };
    if (!opm_mode) data([](int16_t v) { return v; });
    else data([](int16_t v) { return static_cast<int16_t>(fm_bend(v)); });
}

// Writes the events of ticks from..to-1 of a block where every tick sends
// (see block_bends), into room already made: what HeldWriter::pitch_bend
// and controller_cached write, the bends already limited and their data
// bytes worked out.
template <bool glide, bool pitch, int amplitude>
[[gnu::always_inline]] inline void write_every_ticks(HeldWriter& w, const PlainBlock& b, uint32_t from, uint32_t to,
                                                     uint8_t controller) {
    // The writer's state in locals: a store through a byte pointer could
    // otherwise change any of it, and the loop would reload it after every
    // event.
    uint8_t* at = w.out.at;
    int32_t delta = w.out.delta;
    uint8_t last_status = w.out.rs.last_status;
    const bool always = w.out.rs.status_mode == 0xFF;
    int16_t last_bend = w.cache.last_bend;
    uint8_t last_value = w.cache.last_controller_value;
    const uint8_t bend_status = w.bend_status, controller_status = w.controller_status;
    // Data bytes keep their low 7 bits, as HeldWriter::emit3 keeps them (the
    // data may name a controller above 127; the bends' are 7 bits already).
    const uint16_t control = controller & 0x7F;
    for (uint32_t k = from; k < to; ++k) {
        if (glide) {
            if (b.bend1[k] != last_bend) put_event3(at, delta, last_status, always, bend_status, b.data1[k]);
            last_bend = b.bend1[k];
        }
        if (pitch) {
            if (b.bend2[k] != last_bend) put_event3(at, delta, last_status, always, bend_status, b.data2[k]);
            last_bend = b.bend2[k];
        }
        if (amplitude != 0) {
            const uint8_t value = static_cast<uint8_t>(b.level[k]);
            if (value != last_value)
                put_event3(at, delta, last_status, always, controller_status,
                           static_cast<uint16_t>(control | (value & 0x7F) << 8));
            last_value = value;
        }
        delta = wrap_add(delta, 1);
    }
    w.out.at = at;
    w.out.delta = delta;
    w.out.rs.last_status = last_status;
    w.cache.last_bend = last_bend;
    w.cache.last_controller_value = last_value;
}

// A value that moves by `step` at every tick and by `carry` more whenever
// its fraction (acc, 0-255) runs past 255 as `fraction` (0-256) is added:
// the glide, and a built-in slope between its turns. Over `len` ticks the
// value before each tick's move goes to out[0..len-1], and value and acc
// are left as after the last tick. The carries up to tick k are those of
// acc + k * fraction over 256, so the ticks are worked out in groups of 8
// side by side (the compiler runs a group in one step); the last group may
// write up to 7 entries past out[len-1].
inline bool linear_fits(int64_t acc, int32_t fraction) { return acc >= 0 && acc <= 255 && fraction >= 0 && fraction <= 256; }
[[gnu::always_inline]] inline void linear_run(int16_t* out, uint32_t len, int16_t& value, int32_t& acc, int16_t step,
                                              int32_t fraction, int16_t carry) {
    // In 16 bits, where the value wraps; a group's fractions stay below 2,048.
    uint16_t lane_fraction[8], lane_step[8];
    for (size_t j = 0; j < 8; ++j) {
        lane_fraction[j] = static_cast<uint16_t>(j * static_cast<uint32_t>(fraction));
        lane_step[j] = static_cast<uint16_t>(j * static_cast<uint16_t>(step));
    }
    const uint16_t group_step = static_cast<uint16_t>(8 * static_cast<uint16_t>(step));
    const uint16_t group_fraction = static_cast<uint16_t>(8 * fraction);
    const uint16_t c = static_cast<uint16_t>(carry);
    uint16_t v = static_cast<uint16_t>(value), t = static_cast<uint16_t>(acc);
    for (int16_t* const end = out + len; out < end; out += 8) {
        for (size_t j = 0; j < 8; ++j)
            out[j] = static_cast<int16_t>(
                static_cast<uint16_t>(v + lane_step[j] + c * static_cast<uint16_t>((t + lane_fraction[j]) >> 8)));
        t = static_cast<uint16_t>(t + group_fraction);
        v = static_cast<uint16_t>(v + group_step + c * static_cast<uint16_t>(t >> 8));
        t &= 255;
    }
    const uint32_t total = static_cast<uint32_t>(acc) + len * static_cast<uint32_t>(fraction);
    value = static_cast<int16_t>(static_cast<uint16_t>(value) + static_cast<uint16_t>(len * static_cast<uint16_t>(step)) +
                                 c * static_cast<uint16_t>(total >> 8));
    acc = static_cast<int32_t>(total & 255);
}

// Ticks from..to-1 of a block for each effect (at_end: the span's last
// tick; the glide is given interval 1 there): what they send goes to the
// block's tables.
template <bool every>
[[gnu::always_inline]] inline void glide_ticks(GlideRegs& r, const BendSettings& bend, int32_t interval, PlainBlock& b,
                                               uint32_t from, uint32_t to) {
    if (every && to > from && linear_fits(r.acc, bend.fraction)) {
        // The count stands at 0 after every tick.
        int32_t acc = static_cast<int32_t>(r.acc);
        linear_run(b.glide + from, to - from, r.bend, acc, bend.speed, bend.fraction, bend.mode);
        r.acc = acc;
        r.counter = 0;
        return;
    }
    for (uint32_t k = from; k < to; ++k) {
        b.glide[k] = r.bend;
        const bool sends = glide_advance<every>(r, bend, interval);
        if (!every) b.glide_sends[k] = sends;
    }
}
// The ticks of a built-in slope (PitchSlopeRegs or LevelSlopeRegs) from
// now until its next turn or `left` ticks, where every tick sends and the
// value moves as linear_run moves it: 0 when it cannot run that way.
template <class Regs>
[[gnu::always_inline]] inline uint32_t slope_run_ticks(const Regs& r, uint32_t left) {
    if (r.next == 0 || r.phase >= r.next || !linear_fits(r.acc, r.slope.fraction)) return 0;
    return std::min(left, ticks_until(r.phase, r.next));
}
// Runs those len ticks, the values before each tick's move into out.
template <class Regs>
[[gnu::always_inline]] inline void slope_run(Regs& r, int16_t* out, uint32_t len, int16_t& value) {
    int32_t acc = r.acc;
    linear_run(out, len, value, acc, r.slope.whole, r.slope.fraction, static_cast<int16_t>(r.slope.direction));
    r.acc = static_cast<uint16_t>(acc);
    r.sample = 0;
    r.phase = wrap_add(r.phase, len);
}

template <bool every, bool at_end>
[[gnu::always_inline]] inline void pitch_slope_ticks(PitchSlopeRegs& r, uint8_t w, int32_t speed, int32_t a,
                                                     int32_t interval, PlainBlock& b, uint32_t from, uint32_t to) {
    for (uint32_t k = from; k < to;) {
        // Ticks before the next turn move the vibrato alike.
        if (const uint32_t len = every ? slope_run_ticks(r, to - k) : 0) {
            slope_run(r, b.vibrato + k, len, r.vibrato);
            k += len;
            continue;
        }
        b.vibrato[k] = r.vibrato;
        const bool sends = pitch_slope_advance<every>(r, w, speed, a, interval, at_end);
        if (!every) b.pitch_sends[k] = sends;
        r.phase = wrap_add(r.phase, 1);
        ++k;
    }
}
template <bool every, bool at_end>
[[gnu::always_inline]] inline void level_slope_ticks(LevelSlopeRegs& r, const AmplitudeLfo& l, int32_t depth,
                                                     int32_t speed, int32_t interval, PlainBlock& b, uint32_t from,
                                                     uint32_t to) {
    uint8_t sent = 0;
    for (uint32_t k = from; k < to;) {
        // Ticks before the next turn move the level alike, as long as it
        // stays a data byte. Its moves all go one way (the whole step of a
        // level's slope, below 256, has the sign of the slope or is 0), so
        // that holds when the level after them is one.
        if (const uint32_t len = every && r.level <= 127 ? slope_run_ticks(r, to - k) : 0) {
            const int32_t end = r.level + static_cast<int32_t>(len) * r.slope.whole +
                                r.slope.direction * static_cast<int32_t>((r.acc + len * static_cast<uint32_t>(r.slope.fraction)) >> 8);
            if (end >= 0 && end <= 127) {
                int16_t level = r.level;
                slope_run(r, b.level + k, len, level);
                r.level = static_cast<uint8_t>(level);
                k += len;
                continue;
            }
        }
        const bool sends = level_slope_advance<every>(r, l, depth, speed, interval, at_end, sent);
        b.level[k] = every || sends ? sent : -1;
        r.phase = wrap_add(r.phase, 1);
        ++k;
    }
}

// The n ticks of a block (the last of them the span's last when `last`),
// from tick `base` of stretch p on; `point` is the stretch-relative tick of
// the next envelope point to play (p.n for none).
//
// With `every`, each effect sends at every tick of the block (interval 1,
// counts that reach it at once): the tables of which tick sends are left out.
template <bool glide, bool pitch, int amplitude, bool every>
[[gnu::always_inline]] inline void plain_block(Span& sp, PlainBlock& b, uint32_t n, bool last, const PlainTicks& p,
                                               uint32_t base, uint32_t& point) {
    // The block's last tick is the span's last when `last` (end).
    const uint32_t end = last ? n - 1 : n;
    // The interval of the block's ticks (the glide sets it to 1 at the
    // span's last tick, where every effect sends anyway).
    const int32_t interval = sp.interval;
    if (glide) {
        GlideRegs r = glide_regs(sp);
        // Copies: the tables could otherwise share memory with the span.
        const BendSettings bend = sp.bend;
        glide_ticks<every>(r, bend, interval, b, 0, end);
        if (last) {
            sp.interval = 1;  // the glide's last tick sends its bend
            glide_ticks<every>(r, bend, 1, b, end, n);
        }
        b.glide[n] = r.bend;
        put_back(sp, r);
    }
    if (pitch) {
        PitchSlopeRegs r = pitch_slope_regs(sp);
        const uint8_t w = sp.pitch_lfo.waveform;
        const int32_t speed = sp.pitch_speed, a = sp.pitch_amplitude;
        pitch_slope_ticks<every, false>(r, w, speed, a, interval, b, 0, end);
        if (last) pitch_slope_ticks<every, true>(r, w, speed, a, interval, b, end, n);
        b.vibrato[n] = r.vibrato;
        put_back(sp, r);
    }
    if (amplitude < 0) {
        // Waiting for its delay, the controller LFO sends its center.
        const int16_t center = data_byte(sp.amplitude_lfo.center);
        for (uint32_t k = 0; k < n; ++k) b.level[k] = center;
    } else if (amplitude > 0) {
        LevelSlopeRegs r = level_slope_regs(sp);
        const AmplitudeLfo l = sp.amplitude_lfo;
        const int32_t depth = sp.amplitude_depth, speed = sp.amplitude_speed;
        level_slope_ticks<every, false>(r, l, depth, speed, interval, b, 0, end);
        if (last) level_slope_ticks<every, true>(r, l, depth, speed, interval, b, end, n);
        put_back(sp, r);
    }

    // The events of the block, tick by tick in the order of the steps, into
    // room made for the most they can take.
    sp.w.out.room(plain_tick_bytes * n);
    HeldWriter w = sp.w;
    const int32_t still = int32_t{sp.bend_offset} + sp.legato_bend;
    const int16_t held_glide = sp.glide_bend, held_vibrato = sp.vibrato_bend;
    const uint8_t controller = sp.amplitude_lfo.controller;
    uint32_t point_k = point - base;  // block-relative; n or more: not in this block
    if (every && (glide || pitch)) {
        block_bends<glide, pitch>(b, n, still, held_glide, held_vibrato, w.opm_mode);
        for (uint32_t k = 0;;) {
            const uint32_t stop = std::min(point_k, n);
            write_every_ticks<glide, pitch, amplitude>(w, b, k, stop, controller);
            k = stop;
            if (k >= n) break;
            // An envelope point that writes nothing but pressure, before the
            // tick's effects.
            if (sp.pressure_sends) pressure_point<true>(sp, w, static_cast<size_t>(sp.env_index));
            next_envelope_point(sp);
            point = next_point_in(sp, p.first, base + k, p.n);
            point_k = point - base;
        }
        sp.w = w;
        return;
    }
    for (uint32_t k = 0; k < n; ++k) {
        if (k == point_k) {
            // An envelope point that writes nothing but pressure, before the
            // tick's effects.
            if (sp.pressure_sends) pressure_point<true>(sp, w, static_cast<size_t>(sp.env_index));
            next_envelope_point(sp);
            point = next_point_in(sp, p.first, base + k, p.n);
            point_k = point - base;
        }
        const int16_t v = pitch ? b.vibrato[k] : held_vibrato;
        // The bend's sum in 16 bits, the components that stand still added once.
        if (glide && (every || b.glide_sends[k])) w.pitch_bend<true>(static_cast<int16_t>(still + b.glide[k] + v));
        if (pitch && (every || b.pitch_sends[k]))
            w.pitch_bend<true>(static_cast<int16_t>(still + (glide ? b.glide[k + 1] : held_glide) + v));
        if (amplitude != 0 && (every || b.level[k] >= 0)) w.controller_cached<true>(controller, static_cast<uint8_t>(b.level[k]));
        w.out.delta = wrap_add(w.out.delta, 1);
    }
    sp.w = w;
}

// Runs the ticks of stretch p on the span.
template <bool glide, bool pitch, int amplitude>
void plain_ticks(Span& sp, const PlainTicks& p) {
    // What the first tick's glide and LFO steps do when their delay ends.
    if (glide && p.glide_starts) {
        sp.glide_acc = 0;
        glide_tick(sp, 0);
    }
    if (pitch && p.pitch_starts) sp.plfo.plfo_sample = 0;
    if (amplitude > 0 && p.amplitude_starts) sp.alfo.alfo_sample = 0;
    PlainBlock b;
    uint32_t point = next_point_in(sp, p.first, 0, p.n);
    for (uint32_t done = 0; done < p.n;) {
        const uint32_t n = std::min(p.n - done, plain_block_ticks);
        const bool last = p.ends_span && done + n == p.n;
        // Every tick sends when the interval is 1 and each count reaches it
        // at its next tick (it is 0 again after it).
        const bool every = sp.interval == 1 && (!glide || (sp.plfo.glide_counter >= 0 && sp.plfo.glide_counter < 127)) &&
                           (!pitch || (sp.plfo.plfo_sample >= 0 && sp.plfo.plfo_sample < INT32_MAX)) &&
                           (amplitude <= 0 || (sp.alfo.alfo_sample >= 0 && sp.alfo.alfo_sample < INT32_MAX));
        if (every) plain_block<glide, pitch, amplitude, true>(sp, b, n, last, p, done, point);
        else plain_block<glide, pitch, amplitude, false>(sp, b, n, last, p, done, point);
        done += n;
    }
    // Nothing in the stretch reads the clocks: they move once.
    pass_clocks(sp, p.n);
}

template <bool glide, bool pitch>
void plain_ticks(Span& sp, const PlainTicks& p) {
    if (p.amplitude < 0) plain_ticks<glide, pitch, -1>(sp, p);
    else if (p.amplitude > 0) plain_ticks<glide, pitch, 1>(sp, p);
    else plain_ticks<glide, pitch, 0>(sp, p);
}

// Runs the p.n ticks of stretch p on sp.
inline void run_plain_ticks(Span& sp, const PlainTicks& p) {
    if (p.glide) {
        if (p.pitch) plain_ticks<true, true>(sp, p);
        else plain_ticks<true, false>(sp, p);
    } else {
        if (p.pitch) plain_ticks<false, true>(sp, p);
        else plain_ticks<false, false>(sp, p);
    }
}

}  // namespace melkon
