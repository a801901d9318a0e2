// Pitch effects rendered into a MIDI track: portamento, the automatic bend
// and the pitch LFO in its shapes, as pitch-bend or modulation events; glides
// into a tie, and the LFO clocks and delays through notes without effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/events.h"

using namespace melkon::test;

namespace {

// A pitch LFO in bend units (mode 2) with this depth and waveform number,
// then one note of 3C with the given step and gate.
Bytes lfo_track(int waveform, int depth, int step, Bytes extra = {}) {
    return cat({{0x99, 0x02, 0xFF, 0x98, static_cast<uint8_t>(waveform), 0xFF}, extra, {0xE6}, be16(depth),
                note(0x3C, step, step)});
}

// A user waveform of four points 100, 200, 300, 400 registered as number 8.
Bytes four_points(int loop_type, int loop_point) {
    return cat({{0x4A}, be16(4), {0x08, static_cast<uint8_t>(loop_type)}, be16(loop_point), be16(100), be16(200),
                be16(300), be16(400)});
}

}  // namespace

TEST(PitchEffects, PortamentoGlidesEveryIntervalAndAtTheSpanEnd) {
    // 0xE0: key 3C, step 48, gate 48, delay 0, speed 100, fraction 0, mode +1.
    Bytes zmd = ZmdBuilder{}
                    .midi(cat({{0xE0, 0x3C}, be16(48), be16(48), be16(0), be16(100), {0x00, 0x01}, note(0x40, 12, 6)}))
                    .build();
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        std::vector<int> ticks;
    };
    std::vector<int> every, fourth;
    for (int t = 1; t <= 47; ++t) every.push_back(t);
    for (int t = 3; t <= 43; t += 4) fourth.push_back(t);
    fourth.push_back(47);
    const Case cases[] = {{"-b1", {}, every}, {"-b4", {"-b4"}, fourth}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> want = {first_bend, key_on};
        for (int t : c.ticks) want.push_back(bend(t, 100 * t));
        // The key goes off at 48; the next note starts from an unbent pitch.
        want.push_back(at(48, "90 3C 00"));
        want.push_back(bend(48, 0));
        want.push_back(at(48, "90 40 7F"));
        want.push_back(at(54, "90 40 00"));
        EXPECT_EQ(timeline(zmd, c.switches), want);
    }
}

TEST(PitchEffects, AutomaticBendGlidesFromItsStartOffset) {
    struct Case {
        const char* name;
        int start, distance, delay;
        std::vector<std::string> head;  // the first events
        int last;                       // the bend at tick 47
        int bends;                      // bends written by the glide
    };
    const Case cases[] = {
        {"up by a semitone", -683, 683, 0, {first_bend, key_on, bend(0, -683)}, -15, 48},
        // The distance is a signed word: the bend can go down.
        {"down by a semitone", 0, -683, 0, {first_bend, key_on, bend(1, -14)}, -668, 47},
        // With a delay the start offset sounds before the key-on.
        {"after a delay", -683, 683, 12, {first_bend, bend(0, -683), key_on, bend(13, -683 + 18)}, -19, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 0xE1 with mode byte 1 (+2), then two notes of 48 ticks.
        Bytes zmd = ZmdBuilder{}
                        .midi(cat({{0xE1, 0, 0, 0, 0}, be16(c.start & 0xFFFF), be16(c.distance & 0xFFFF), be16(c.delay),
                                   {0x01}, note(0x3C, 48, 48), note(0x3C, 48, 48)}))
                        .build();
        std::vector<std::string> got = timeline(zmd);
        ASSERT_GE(got.size(), c.head.size());
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(c.head.size())), c.head);
        auto off = std::find(got.begin(), got.end(), at(48, "90 3C 00"));
        ASSERT_NE(off, got.end());
        EXPECT_EQ(*(off - 1), bend(47, c.last));
        EXPECT_EQ(std::count_if(got.begin(), off, [](const std::string& e) { return e.find(": E0") != e.npos; }),
                  1 + (c.delay ? 1 : 0) + c.bends);
        // The next note starts from the offset again.
        EXPECT_EQ(*(off + 1), bend(48, c.start));
    }
    EXPECT_EQ(bend(0, -683), at(0, "E0 55 3A"));
}

TEST(PitchEffects, LfoShapesAndDelay) {
    struct Case {
        const char* name;
        Bytes setup;
        int step;
        std::vector<std::pair<int, int>> sent;  // tick, bend
    };
    // Bends written at ticks 1, 2, ...
    auto from_tick_1 = [](std::vector<int> values) {
        std::vector<std::pair<int, int>> sent;
        for (size_t i = 0; i < values.size(); ++i) sent.push_back({static_cast<int>(i) + 1, values[i]});
        return sent;
    };
    const std::vector<int> rise = {8, 16, 25, 33, 41, 50, 58, 66, 75, 83, 91, 100};
    std::vector<int> saw = rise;
    // After 2s ticks the sawtooth drops by 2A and rises from -A over 4s ticks.
    for (int v : {-92, -84, -75, -67, -59, -50, -42, -34, -25, -17, -9, 0, 8}) saw.push_back(v);
    // Depth 100 (0xE6 00 64), speed 6, delay 0 unless the setup gives one.
    const Case cases[] = {
        {"triangle in bend units",
         {0x99, 0x02, 0xFF, 0xE6, 0x00, 0x64},
         25,
         from_tick_1({16, 33, 50, 66, 83, 100, 84, 67, 50, 34, 17, 0, -16, -33, -50, -66, -83, -100, -84, -67, -50,
                      -34, -17, 0})},
        {"mode 1 scales the depth by 1067/100",
         {0x99, 0x01, 0xFF, 0xE6, 0x00, 0x64},
         7,
         from_tick_1({177, 355, 533, 711, 889, 1067})},
        {"sawtooth", {0x99, 0x02, 0xFF, 0x98, 0x00, 0xFF, 0xE6, 0x00, 0x64}, 26, from_tick_1(saw)},
        {"one-shot rise holds its peak", {0x99, 0x02, 0xFF, 0x98, 0x03, 0xFF, 0xE6, 0x00, 0x64}, 26, from_tick_1(rise)},
        // Pitch delay 6: the phase stands still until tick 6, whose sample
        // repeats 0.
        {"a delay in bend units",
         {0x99, 0x02, 0xFF, 0xE8, 0x00, 0x06, 0xFF, 0xFF, 0xE6, 0x00, 0x64},
         12,
         {{7, 16}, {8, 33}, {9, 50}, {10, 66}, {11, 83}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes zmd = ZmdBuilder{}.midi(cat({c.setup, note(0x3C, c.step, c.step)})).build();
        std::vector<std::string> want = {first_bend, key_on};
        for (const auto& [tick, value] : c.sent) want.push_back(bend(tick, value));
        want.push_back(at(c.step, "90 3C 00"));
        EXPECT_EQ(timeline(zmd), want);
    }
}

TEST(PitchEffects, ModulationWheelModeSendsTheDepthAfterTheDelay) {
    // Mode 0, depth 64, delay 12: the sound module does the vibrato.
    Bytes zmd = ZmdBuilder{}
                    .midi(cat({{0xE8, 0x00, 0x0C, 0xFF, 0xFF, 0xE6, 0x00, 0x40}, note(0x3C, 48, 48),
                               note(0x3E, 24, 24)}))
                    .build();
    EXPECT_EQ(timeline(zmd), (std::vector<std::string>{first_bend, at(0, "B0 01 00"), key_on, at(12, "B0 01 40"),
                                                       at(48, "90 3C 00"), at(48, "B0 01 00"), at(48, "90 3E 7F"),
                                                       at(60, "B0 01 40"), at(72, "90 3E 00")}));
}

TEST(PitchEffects, SquareWritesTheLevelOfThePreviousSwitch) {
    Bytes zmd = ZmdBuilder{}.midi(lfo_track(1, 100, 40)).build();
    EXPECT_EQ(timeline(zmd), (std::vector<std::string>{first_bend, key_on, bend(12, 100), bend(24, -100),
                                                       bend(36, 100), at(40, "90 3C 00")}));
}

TEST(PitchEffects, UserWaveformsStopLoopOrRunBack) {
    struct Case {
        const char* name;
        int loop_type, loop_point;
        std::vector<int> points;  // the bends of ticks 0, 6, 12, ...
    };
    const Case cases[] = {
        {"type 0 holds the last point", 0, 0, {100, 200, 300, 400}},
        {"type 1 loops from its loop point", 1, 2, {100, 200, 300, 400, 300, 400, 300, 400}},
        {"type 2 runs back and forth", 2, 0, {100, 200, 300, 400, 300, 200, 100, 200}},
        {"a loop point past the end loops on the last point", 1, 9, {100, 200, 300, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes zmd = ZmdBuilder{}.with_common(four_points(c.loop_type, c.loop_point)).midi(lfo_track(8, 1, 48)).build();
        std::vector<std::string> want = {first_bend, key_on};
        for (size_t i = 0; i < c.points.size(); ++i) want.push_back(bend(static_cast<int>(i) * 6, c.points[i]));
        want.push_back(at(48, "90 3C 00"));
        EXPECT_EQ(timeline(zmd), want);
    }
}

TEST(PitchEffects, UserWaveformAtANegativeSpeedTurnsWithinATick) {
    // With a negative speed (0xD6 keeps the speed for 0) the next point's
    // tick moves back: a point goes out at every tick, and at the end of the
    // points the turn back takes its first point at the same tick.
    const std::vector<std::pair<int, int>> sent = {{0, 100}, {1, 200}, {2, 300}, {3, 400}, {3, 300}, {4, 200},
                                                   {5, 100}, {6, 200}, {7, 300}, {8, 400}, {8, 300}, {9, 200}};
    for (int speed : {-1, -300}) {
        SCOPED_TRACE(speed);
        Bytes zmd = ZmdBuilder{}
                        .with_common(four_points(2, 0))
                        .midi(lfo_track(8, 1, 10, cat({{0xD6}, be16(speed), be16(6)})))
                        .build();
        std::vector<std::string> want = {first_bend, key_on};
        for (const auto& [tick, value] : sent) want.push_back(bend(tick, value));
        want.push_back(at(10, "90 3C 00"));
        EXPECT_EQ(timeline(zmd), want);
    }
}

TEST(PitchEffects, UnregisteredUserWaveformWritesNothing) {
    Bytes zmd = ZmdBuilder{}.midi(lfo_track(20, 100, 24)).build();
    EXPECT_EQ(timeline(zmd), (std::vector<std::string>{first_bend, key_on, at(24, "90 3C 00")}));
}

TEST(PitchEffects, NegativeLfoSpeedRunsAtOneTickPerQuarter) {
    // A speed of 0 or less has no ticks to spread a slope over; it runs as 1.
    Bytes zmd = ZmdBuilder{}.midi(lfo_track(2, 100, 6, {0xD6, 0xFF, 0xFB, 0x00, 0x00})).build();
    EXPECT_EQ(timeline(zmd), (std::vector<std::string>{first_bend, key_on, bend(1, 100), bend(2, 0), bend(3, -100),
                                                       bend(4, 0), bend(5, 100), at(6, "90 3C 00")}));
}

TEST(PitchEffects, NewDepthInsideATieStartsAtOnce) {
    // Delay 12 in mode 0; the depth arrives while the note is tied, so the
    // continuation counts its delay from its own first tick.
    Bytes zmd = ZmdBuilder{}
                    .midi(cat({{0xE8, 0x00, 0x0C, 0xFF, 0xFF}, note(0x3C, 48, 0xFF), {0xE6, 0x00, 0x40},
                               note(0x3C, 48, 48)}))
                    .build();
    EXPECT_EQ(timeline(zmd), (std::vector<std::string>{first_bend, key_on, at(48, "B0 01 40"), at(96, "90 3C 00")}));
}

TEST(PitchEffects, PitchEnvelopeInModulationWheelMode) {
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

TEST(PitchEffects, GlidesThatRunIntoATie) {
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
// tick as when it plays from the start (the delay cases of LfoShapesAndDelay
// and ControllerEffects.LfoShapesAndDelay), and
// runs on from there.
TEST(PitchEffects, LfoClocksRunThroughANoteWithoutEffects) {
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
TEST(PitchEffects, ModulationDelayCountsFromAKeyOnWithoutEffects) {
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
