// The tick loop runs most ticks of a note in stretches and blocks, with the
// steps that cannot fire inside a stretch left out (Conversion::fast_ticks);
// without that fast form, and wherever a fade runs, every tick runs the full
// steps. A fade-in on a track that never set its volume writes nothing, so
// the same music with and without one must give the same events, and the
// fast form on and off the same file: every glide, LFO and envelope event at
// the same tick with the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes/fast_ticks.h"
#include "support/run.h"

using namespace melkon::test;

namespace {

// A slow fade-in (level -1, rising one step every 128 ticks), still
// running when the phrase ends.
const Bytes slow_fade_in = {0xA6, 0xFF};

// Notes, a tie, a strummed chord, a long note and a rest; the flags come
// back after the chord, which ends the automatic bend. The last notes are
// shorter than an envelope's eight points: several points fall on one tick.
Bytes phrase() {
    return cat({note(60, 48, 40), note(62, 48, 0xFF), note(62, 48, 40), chord(96, 90, 2, {60, 64, 67}),
                {0xC7, 0x0F}, long_note(65, 384, 380), rest(48, 0), note(64, 30, 29), note(66, 5, 5),
                note(67, 3, 0xFF), note(67, 12, 12), note(69, 1, 1), note(71, 2, 2)});
}

Bytes lfos(uint8_t pitch_waveform, uint8_t controller_waveform, int pitch_delay, int controller_delay,
           uint8_t controller_depth, int pitch_speed = 8, int controller_speed = 12, uint8_t controller_level = 0x60,
           uint8_t controller_center = 0x40) {
    return cat({{0xC7, 0x0F, 0x99, 0x01, 0x01, 0x98, pitch_waveform, controller_waveform, 0xE6}, be16(64),
                {0xD6}, be16(pitch_speed), be16(controller_speed), {0xE8}, be16(pitch_delay), be16(controller_delay),
                {0x9A, 0x0B, controller_level, controller_center, 0xAE, controller_depth}});
}

const Bytes pressure_envelope = {0xE3, 0x10, 0x20, 0x30, 0x40, 0x30, 0x20, 0x10, 0x00};

Bytes auto_bend(int delay) { return cat({{0xE1, 0, 0, 0, 0}, be16(2), be16(0x80), be16(delay), {0x01}}); }

}  // namespace

TEST(TickLoop, EffectsAreTheSameTickByTickAsInStretches) {
    struct Case {
        const char* name;
        Bytes setup;
    };
    const Case cases[] = {
        {"triangles after their delays, pressure envelope, automatic bend",
         cat({lfos(2, 2, 10, 7, 0x20), pressure_envelope, auto_bend(16)})},
        {"sawtooth pitch, one-shot controller with a negative depth", cat({lfos(0, 3, 0, 5, 0xE0), auto_bend(3)})},
        // The one-shots stop between two samples of -b3: the count they
        // leave starts afresh when the next note's delay ends.
        {"one-shot pitch, sawtooth controller, envelope", cat({lfos(3, 0, 4, 0, 0x18, 7), pressure_envelope})},
        {"one-shot controller after its delay", cat({lfos(2, 3, 0, 6, 0x20, 8, 4)})},
        {"controller LFO waiting longer than the notes", cat({lfos(2, 2, 0, 500, 0x20), auto_bend(0)})},
        {"modulation wheel and controller in mode 0 after their delays",
         cat({lfos(2, 2, 12, 20, 0x20), {0x99, 0x00, 0x00}, pressure_envelope})},
        // The level runs below 0 and is held there until the slope turns.
        {"controller triangle limited at 0", cat({lfos(2, 2, 0, 0, 0x60, 8, 12, 0x7F, 0x10), auto_bend(0)})},
        // A negative depth rises from the center plus the depth, past 127.
        {"controller sawtooth limited at 127", cat({lfos(0, 0, 0, 0, 0xB0, 5, 3, 0x7F, 0xC0)})},
        // Only the low 7 bits of a controller number go out.
        {"controller number above 127", cat({lfos(2, 2, 0, 0, 0x20), {0x9A, 0x8B, 0xFF, 0xFF}})},
        {"portamento with a delay", cat({lfos(2, 2, 0, 0, 0x20), {0xE0, 0x3C}, be16(96), be16(90), be16(20),
                                         be16(40), {0x40, 0x01}})},
    };
    // -m converts FM tracks, whose bends are scaled for their range; -s
    // writes every status byte.
    const std::vector<std::vector<std::string>> switch_sets = {{}, {"-b3"}, {"-s"}, {"-m"}, {"-m", "-b3", "-s"}};
    for (const Case& c : cases) {
        for (const std::vector<std::string>& switches : switch_sets) {
            std::string name = c.name;
            for (const std::string& s : switches) name += " " + s;
            SCOPED_TRACE(name);
            const bool fm = !switches.empty() && switches[0] == "-m";
            auto zmd = [fm](const Bytes& commands) {
                return ZmdBuilder{}.track(fm ? 0 : 9, commands).build();  // FM channel 1 or MIDI channel 1
            };
            const Bytes music = cat({c.setup, phrase()});
            RunResult fast = convert_with_fast_ticks(zmd(music), switches, true);
            RunResult full = convert_with_fast_ticks(zmd(music), switches, false);
            RunResult faded = convert(zmd(cat({slow_fade_in, music})), switches);
            ASSERT_EQ(fast.code, 0) << fast.err;
            ASSERT_EQ(faded.code, 0) << faded.err;
            EXPECT_GT(event_lines(fast.midi).size(), 50u);  // the effects do write
            EXPECT_EQ(event_lines(full.midi), event_lines(fast.midi));
            EXPECT_TRUE(full.midi == fast.midi) << "the files differ, status bytes or other tracks";
            EXPECT_EQ(event_lines(faded.midi), event_lines(fast.midi));
        }
    }
}

// Where every tick sends, the glide and the slopes move a group of ticks at
// once (linear_run): each value must be the one the tick-by-tick glide step
// gives, for steps, carries and fractions at their ends, runs of every
// length up to two groups and a whole block, and the run may write no more
// than 7 values past its end.
TEST(TickLoop, GroupsOfTicksMoveAsTickByTick) {
    struct Move {
        int16_t step;
        uint16_t fraction;
        int8_t carry;
        int16_t start;
        int32_t acc;
    };
    const Move moves[] = {
        {0, 0, 1, 0, 0},          {42, 171, 1, -682, 0},     {-1, 85, -1, 96, 200},
        {0, 256, 1, 0, 255},      {0, 255, -1, 0, 255},      {32767, 256, 2, 32767, 128},
        {-32768, 1, -2, -32768, 0}, {1, 128, 127, -5, 127},   {-7, 200, -128, 12345, 1},
    };
    std::vector<uint32_t> lengths;
    for (uint32_t len = 1; len <= 17; ++len) lengths.push_back(len);
    lengths.push_back(255);
    lengths.push_back(256);
    for (const Move& m : moves) {
        for (uint32_t len : lengths) {
            SCOPED_TRACE("step " + std::to_string(m.step) + " fraction " + std::to_string(m.fraction) + " carry " +
                         std::to_string(m.carry) + " length " + std::to_string(len));
            melkon::GlideRegs r{0, m.start, m.acc};
            melkon::BendSettings bend;
            bend.speed = m.step;
            bend.fraction = m.fraction;
            bend.mode = m.carry;
            std::vector<int16_t> want;
            for (uint32_t k = 0; k < len; ++k) {
                want.push_back(r.bend);
                melkon::glide_advance<true>(r, bend, 1);
            }
            const int16_t sentinel = 0x5A5A;
            std::vector<int16_t> out(len + 16, sentinel);
            int16_t value = m.start;
            int32_t acc = m.acc;
            ASSERT_TRUE(melkon::linear_fits(acc, bend.fraction));
            melkon::linear_run(out.data(), len, value, acc, m.step, bend.fraction, m.carry);
            EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + len), want);
            EXPECT_EQ(value, r.bend);
            EXPECT_EQ(acc, r.acc);
            for (size_t k = len + 7; k < out.size(); ++k) EXPECT_EQ(out[k], sentinel) << "written at " << k;
        }
    }
}
