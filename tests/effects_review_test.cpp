// Effect paths the shape tests leave open: the sawtooth and one-shot LFOs,
// the controller value a note starts with for each shape, a negative
// controller depth, LFO delays in the software modes, the pitch envelope in
// modulation-wheel mode, glides that run into a tie, and the LFO clocks
// through a note without effects.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/run.h"

using namespace melkon::test;

namespace {

// The events of the first MIDI track as "tick: bytes", running status
// written out; End of Track is left out.
std::vector<std::string> timeline(const Bytes& zmd) {
    RunResult r = convert(zmd);
    EXPECT_EQ(r.code, 0) << r.err;
    return event_lines(r.midi);
}

std::string bend(int tick, int value) {
    int v = value + 8192;
    return at(tick, hex({0xE0, static_cast<uint8_t>(v & 0x7F), static_cast<uint8_t>(v >> 7)}));
}
std::string expression(int tick, int v) { return at(tick, hex({0xB0, 0x0B, static_cast<uint8_t>(v)})); }

const std::string first_bend = at(0, "E0 00 40");  // every track's first note writes bend 0
const std::string key_on = at(0, "90 3C 7F");

}  // namespace

TEST(EffectsReview, SawtoothAndOneShotPitchLfo) {
    struct Case {
        const char* name;
        uint8_t waveform;
        std::vector<int> values;  // bends written at ticks 1, 2, ...
    };
    const std::vector<int> rise = {8, 16, 25, 33, 41, 50, 58, 66, 75, 83, 91, 100};
    std::vector<int> saw = rise;
    // After 2s ticks the sawtooth drops by 2A and rises from -A over 4s ticks.
    for (int v : {-92, -84, -75, -67, -59, -50, -42, -34, -25, -17, -9, 0, 8}) saw.push_back(v);
    const Case cases[] = {{"sawtooth", 0, saw}, {"one-shot rise holds its peak", 3, rise}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode 2 (bend units), depth 100, speed 6, delay 0; one note of 26 ticks.
        Bytes zmd = ZmdBuilder{}
                        .midi(cat({{0x99, 0x02, 0xFF, 0x98, c.waveform, 0xFF, 0xE6, 0x00, 0x64}, note(0x3C, 26, 26)}))
                        .build();
        std::vector<std::string> want = {first_bend, key_on};
        for (size_t i = 0; i < c.values.size(); ++i) want.push_back(bend(static_cast<int>(i) + 1, c.values[i]));
        want.push_back(at(26, "90 3C 00"));
        EXPECT_EQ(timeline(zmd), want);
    }
}

TEST(EffectsReview, ControllerLfoShapesAndTheirStartValues) {
    struct Case {
        const char* name;
        uint8_t waveform, depth;
        int start;                              // the value sent before the key-on
        std::vector<std::pair<int, int>> sent;  // tick, value
    };
    const Case cases[] = {
        // Falls by the depth over 4s ticks, jumps back up, falls again.
        {"sawtooth",
         0,
         20,
         100,
         {{2, 99},  {3, 98},  {4, 97},  {5, 96},  {6, 95},  {8, 94},  {9, 93},  {10, 92}, {11, 91}, {12, 90},
          {14, 89}, {15, 88}, {16, 87}, {17, 86}, {18, 85}, {20, 84}, {21, 83}, {22, 82}, {23, 81}, {24, 80},
          {25, 100}, {26, 99}, {27, 98}, {28, 97}, {29, 96}}},
        // The one-shot starts a note at center + depth, then falls and holds.
        {"one-shot",
         3,
         20,
         120,
         {{0, 100}, {2, 99},  {3, 98},  {4, 97},  {5, 96},  {6, 95},  {8, 94},  {9, 93},  {10, 92}, {11, 91},
          {12, 90}, {14, 89}, {15, 88}, {16, 87}, {17, 86}, {18, 85}, {20, 84}, {21, 83}, {22, 82}, {23, 81},
          {24, 80}}},
        // A negative depth: the note starts at center - depth, the LFO at
        // center + depth and rises by |depth| - 1 over 2s ticks.
        {"triangle with a negative depth",
         2,
         0xEC,
         120,
         {{0, 80},  {1, 81},  {2, 83},  {3, 84},  {4, 86},  {5, 87},  {6, 89},  {7, 91},  {8, 92},  {9, 94},
          {10, 95}, {11, 97}, {12, 99}, {13, 98}, {14, 96}, {15, 95}, {16, 93}, {17, 92}, {18, 90}, {19, 88},
          {20, 87}, {21, 85}, {22, 84}, {23, 82}, {24, 80}, {25, 81}, {26, 83}, {27, 84}, {28, 86}, {29, 87}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Waveform (mode becomes 1), controller 11, level 127, center 100, the depth; 30 ticks.
        Bytes zmd = ZmdBuilder{}
                        .midi(cat({{0x98, 0xFF, c.waveform, 0x9A, 0x0B, 0x7F, 0x64, 0xAE, c.depth},
                                   note(0x3C, 30, 30)}))
                        .build();
        std::vector<std::string> want = {first_bend, expression(0, c.start), key_on};
        for (const auto& [tick, value] : c.sent) want.push_back(expression(tick, value));
        want.push_back(at(30, "90 3C 00"));
        EXPECT_EQ(timeline(zmd), want);
    }
}

TEST(EffectsReview, SoftwareLfosWaitForTheirDelay) {
    struct Case {
        const char* name;
        Bytes setup;
        std::vector<std::string> events;  // after the first bend
    };
    const Case cases[] = {
        // Triangle in bend units, depth 100, pitch delay 6: the phase stands
        // still until tick 6, whose sample repeats 0.
        {"pitch",
         {0x99, 0x02, 0xFF, 0xE8, 0x00, 0x06, 0xFF, 0xFF, 0xE6, 0x00, 0x64},
         {key_on, bend(7, 16), bend(8, 33), bend(9, 50), bend(10, 66), bend(11, 83)}},
        // Triangle controller LFO, center 100, depth 20, delay 6: the center
        // is held until the slope starts at tick 6.
        {"controller",
         {0x98, 0xFF, 0x02, 0x9A, 0x0B, 0x7F, 0x64, 0xE8, 0xFF, 0xFF, 0x00, 0x06, 0xAE, 0x14},
         {expression(0, 100), key_on, expression(7, 99), expression(8, 97), expression(9, 95), expression(10, 94),
          expression(11, 92)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes zmd = ZmdBuilder{}.midi(cat({c.setup, note(0x3C, 12, 12)})).build();
        std::vector<std::string> want = {first_bend};
        want.insert(want.end(), c.events.begin(), c.events.end());
        want.push_back(at(12, "90 3C 00"));
        EXPECT_EQ(timeline(zmd), want);
    }
}

TEST(EffectsReview, PitchEnvelopeInModulationWheelMode) {
    // Eight points spread over each note's step, from point 0 at every new note.
    Bytes zmd = ZmdBuilder{}
                    .midi(cat({{0xE4, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x7F}, note(0x3C, 48, 48),
                               note(0x3E, 8, 8)}))
                    .build();
    const int values[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x7F};
    std::vector<std::string> want = {first_bend, key_on};
    for (int i = 0; i < 8; ++i) want.push_back(at(6 * i, hex({0xB0, 0x01, static_cast<uint8_t>(values[i])})));
    want.push_back(at(48, "90 3C 00"));
    want.push_back(at(48, "90 3E 7F"));
    for (int i = 0; i < 8; ++i) want.push_back(at(48 + i, hex({0xB0, 0x01, static_cast<uint8_t>(values[i])})));
    want.push_back(at(56, "90 3E 00"));
    EXPECT_EQ(timeline(zmd), want);
}

TEST(EffectsReview, GlidesThatRunIntoATie) {
    struct Case {
        const char* name;
        Bytes commands;
        std::string last_glide;           // the bend at tick 47
        std::vector<std::string> after;   // the events from tick 48 on
    };
    const Case cases[] = {
        // The continuation writes the bend the glide reached and does not
        // set the automatic bend up again.
        {"automatic bend",
         cat({{0xE1, 0, 0, 0, 0}, be16(-683 & 0xFFFF), be16(683), be16(0), {0x01}, note(0x3C, 48, 0xFF),
              note(0x3C, 48, 48)}),
         bend(47, -15),
         {bend(48, 0), at(96, "90 3C 00")}},
        // A tied portamento that reached 0x43 (4800 / 683 = 7 semitones):
        // the legato note 0x43 is no change of key, only the reached bend
        // is written.
        {"portamento into a legato",
         cat({{0xE0, 0x3C}, be16(48), be16(0xFFFF), be16(0), be16(100), {0x00, 0x01}, {0xC5, 0x01},
              note(0x43, 12, 12)}),
         bend(47, 4700),
         {bend(48, 4800), at(60, "90 3C 00")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got = timeline(ZmdBuilder{}.midi(c.commands).build());
        ASSERT_GE(got.size(), c.after.size() + 1);
        std::vector<std::string> tail(got.end() - static_cast<long>(c.after.size()), got.end());
        EXPECT_EQ(tail, c.after);
        EXPECT_EQ(got[got.size() - c.after.size() - 1], c.last_glide);
    }
}

// The LFO clocks run on through a note on which no effect plays (its ticks
// pass in one step): a free-running LFO (sync 1) switched off for a 4-tick
// note and on again for the next reaches the end of its delay at the same
// tick as when it plays from the start (SoftwareLfosWaitForTheirDelay), and
// runs on from there.
TEST(EffectsReview, LfoClocksRunThroughANoteWithoutEffects) {
    struct Case {
        const char* name;
        Bytes setup;
        uint8_t flag;                     // the effect switched back on for the second note
        std::vector<std::string> events;  // from the second key-on
    };
    const Case cases[] = {
        {"pitch",
         {0x9C, 0x01, 0xFF, 0x99, 0x02, 0xFF, 0xE8, 0x00, 0x06, 0xFF, 0xFF, 0xE6, 0x00, 0x64},
         0x01,
         {bend(7, 16), bend(8, 33), bend(9, 50), bend(10, 66), bend(11, 83), bend(12, 100), bend(13, 84),
          bend(14, 67), bend(15, 50)}},
        {"controller",
         {0x9C, 0xFF, 0x01, 0x98, 0xFF, 0x02, 0x9A, 0x0B, 0x7F, 0x64, 0xE8, 0xFF, 0xFF, 0x00, 0x06, 0xAE, 0x14},
         0x02,
         {expression(4, 100), expression(7, 99), expression(8, 97), expression(9, 95), expression(10, 94),
          expression(11, 92), expression(12, 90), expression(13, 89), expression(14, 87), expression(15, 85)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes zmd = ZmdBuilder{}
                        .midi(cat({c.setup, {0xC7, 0x00}, note(0x3C, 4, 4), {0xC7, c.flag}, note(0x3E, 12, 12)}))
                        .build();
        std::vector<std::string> want = {first_bend, key_on, at(4, "90 3C 00"), at(4, "90 3E 7F")};
        want.insert(want.end(), c.events.begin(), c.events.end());
        want.push_back(at(16, "90 3E 00"));
        EXPECT_EQ(timeline(zmd), want);
    }
}

// The modulation delay counts the ticks since the last key-on, also when
// the key went on in a span on which no effect played: the pitch LFO is off
// (C7 00) for the first part of a tie and on (C7 01) for the rest, whose new
// depth sets the delay to the tie's 8 ticks. A strummed chord counts from
// its last key.
TEST(EffectsReview, ModulationDelayCountsFromAKeyOnWithoutEffects) {
    struct Case {
        const char* name;
        Bytes first;                      // the first part, tied on
        std::vector<std::string> events;  // after the first bend
    };
    const Case cases[] = {
        {"one key",
         note(0x3C, 8, 0xFF),
         {key_on, at(8, "B0 01 40"), at(32, "90 3C 00")}},
        {"a chord strummed 2 ticks apart",
         chord(8, 0xFF, 2, {0x3C, 0x40, 0x43}),
         {key_on, at(2, "90 40 7F"), at(4, "90 43 7F"), at(8, "90 40 00"), at(8, "90 43 00"), at(12, "B0 01 40"),
          at(32, "90 3C 00")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes zmd = ZmdBuilder{}
                        .midi(cat({{0xE8, 0x00, 0x0C, 0xFF, 0xFF, 0xE6, 0x00, 0x40, 0xC7, 0x00}, c.first, {0xC7, 0x01},
                                   note(0x3C, 24, 24)}))
                        .build();
        std::vector<std::string> want = {first_bend};
        want.insert(want.end(), c.events.begin(), c.events.end());
        EXPECT_EQ(timeline(zmd), want);
    }
}
