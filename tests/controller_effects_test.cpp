// Controller effects rendered into a MIDI track: the controller LFO, the
// note envelopes and the fades through the volume controller or the
// master-volume exclusive message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/events.h"

using namespace melkon::test;

namespace {

Bytes pressure_table(std::initializer_list<int> values) {
    Bytes b = {0xE3};
    for (int v : values) b.push_back(static_cast<uint8_t>(v));
    return b;
}

}  // namespace

TEST(ControllerEffects, ModeZeroSendsLevelAtTheNoteAndDepthAfterTheDelay) {
    struct Case {
        const char* name;
        uint8_t depth;
        int sent;  // the value after the delay
    };
    const Case cases[] = {{"depth 100", 100, 100}, {"a negative depth is sent as 0", 0xF0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Depth, delay 24 on the controller LFO; mode 0, controller 11, level 127.
        Bytes zmd = ZmdBuilder{}
                        .midi(cat({{0xAE, c.depth, 0xE8, 0xFF, 0xFF, 0x00, 0x18}, note(0x3C, 48, 48),
                                   note(0x3E, 48, 48)}))
                        .build();
        EXPECT_EQ(timeline(zmd),
                  (std::vector<std::string>{first_bend, expression(0, 127), key_on, expression(24, c.sent),
                                            at(48, "90 3C 00"), expression(48, 127), at(48, "90 3E 7F"),
                                            expression(72, c.sent), at(96, "90 3E 00")}));
    }
}

TEST(ControllerEffects, LfoShapesTheirStartValuesAndDelay) {
    struct Case {
        const char* name;
        Bytes setup;                            // the LFO commands
        int step;
        int start;                              // the value sent before the key-on
        std::vector<std::pair<int, int>> sent;  // tick, value
    };
    // Waveform w (mode becomes 1), controller 11, level 127, center 100.
    auto lfo = [](uint8_t waveform, Bytes rest) { return cat({{0x98, 0xFF, waveform, 0x9A, 0x0B, 0x7F, 0x64}, rest}); };
    const Case cases[] = {
        // Depth 20: falls from the center by the depth and rises back.
        {"triangle",
         lfo(2, {0xAE, 0x14}),
         26,
         100,
         {{1, 99},   {2, 97},   {3, 95},   {4, 94},   {5, 92},   {6, 90},  {7, 89},  {8, 87},  {9, 85},
          {10, 84},  {11, 82},  {12, 80},  {13, 81},  {14, 83},  {15, 85}, {16, 86}, {17, 88}, {18, 90},
          {19, 91},  {20, 93},  {21, 95},  {22, 96},  {23, 98},  {24, 100}, {25, 99}}},
        // Falls by the depth over 4s ticks, jumps back up, falls again.
        {"sawtooth",
         lfo(0, {0xAE, 0x14}),
         30,
         100,
         {{2, 99},  {3, 98},  {4, 97},  {5, 96},  {6, 95},  {8, 94},  {9, 93},  {10, 92}, {11, 91}, {12, 90},
          {14, 89}, {15, 88}, {16, 87}, {17, 86}, {18, 85}, {20, 84}, {21, 83}, {22, 82}, {23, 81}, {24, 80},
          {25, 100}, {26, 99}, {27, 98}, {28, 97}, {29, 96}}},
        // The one-shot starts a note at center + depth, then falls and holds.
        {"one-shot",
         lfo(3, {0xAE, 0x14}),
         30,
         120,
         {{0, 100}, {2, 99},  {3, 98},  {4, 97},  {5, 96},  {6, 95},  {8, 94},  {9, 93},  {10, 92}, {11, 91},
          {12, 90}, {14, 89}, {15, 88}, {16, 87}, {17, 86}, {18, 85}, {20, 84}, {21, 83}, {22, 82}, {23, 81},
          {24, 80}}},
        // A negative depth: the note starts at center - depth, the LFO at
        // center + depth and rises by |depth| - 1 over 2s ticks.
        {"triangle with a negative depth",
         lfo(2, {0xAE, 0xEC}),
         30,
         120,
         {{0, 80},  {1, 81},  {2, 83},  {3, 84},  {4, 86},  {5, 87},  {6, 89},  {7, 91},  {8, 92},  {9, 94},
          {10, 95}, {11, 97}, {12, 99}, {13, 98}, {14, 96}, {15, 95}, {16, 93}, {17, 92}, {18, 90}, {19, 88},
          {20, 87}, {21, 85}, {22, 84}, {23, 82}, {24, 80}, {25, 81}, {26, 83}, {27, 84}, {28, 86}, {29, 87}}},
        // Depth 20, delay 6: the center is held until the slope starts at
        // tick 6.
        {"triangle after a delay",
         lfo(2, {0xE8, 0xFF, 0xFF, 0x00, 0x06, 0xAE, 0x14}),
         12,
         100,
         {{7, 99}, {8, 97}, {9, 95}, {10, 94}, {11, 92}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes zmd = ZmdBuilder{}.midi(cat({c.setup, note(0x3C, c.step, c.step)})).build();
        std::vector<std::string> want = {first_bend, expression(0, c.start), key_on};
        for (const auto& [tick, value] : c.sent) want.push_back(expression(tick, value));
        want.push_back(at(c.step, "90 3C 00"));
        EXPECT_EQ(timeline(zmd), want);
    }
}

TEST(ControllerEffects, PressureEnvelopePlaysEveryOtherSpanOfATieChain) {
    Bytes zmd = ZmdBuilder{}
                    .midi(cat({pressure_table({10, 20, 30, 40, 50, 60, 70, 80}), note(0x3C, 48, 0xFF),
                               note(0x3C, 48, 0xFF), note(0x3C, 48, 48)}))
                    .build();
    std::vector<std::string> want = {first_bend, key_on};
    for (int i = 0; i < 8; ++i) want.push_back(pressure(6 * i, 10 * (i + 1)));
    // The first continuation rests; the second starts the table again.
    for (int i = 0; i < 8; ++i) want.push_back(pressure(96 + 6 * i, 10 * (i + 1)));
    want.push_back(at(144, "90 3C 00"));
    EXPECT_EQ(timeline(zmd), want);
}

TEST(ControllerEffects, EnvelopePointsSpreadOverTheStep) {
    struct Case {
        const char* name;
        int step;
        std::vector<int> ticks;  // where the points 1, 2, ... are sent
    };
    const Case cases[] = {
        {"step 12: the points past the gate are not taken", 12, {0, 2, 4, 6, 8, 10}},
        {"step 50 carries the remainder", 50, {0, 7, 13, 20, 26, 33, 39, 46}},
        {"step 4: one point a tick", 4, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes zmd =
            ZmdBuilder{}.midi(cat({pressure_table({1, 2, 3, 4, 5, 6, 7, 8}), note(0x3C, c.step, c.step)})).build();
        std::vector<std::string> want = {first_bend, key_on};
        for (size_t i = 0; i < c.ticks.size(); ++i) want.push_back(pressure(c.ticks[i], static_cast<int>(i) + 1));
        want.push_back(at(c.step, "90 3C 00"));
        EXPECT_EQ(timeline(zmd), want);
    }
}

TEST(ControllerEffects, EnvelopeValuesStayDataBytes) {
    // A repeated pressure is not sent again; a pressure above 127 goes out as 127.
    Bytes zmd = ZmdBuilder{}.midi(cat({pressure_table({10, 0xFF, 20, 200, 0xFF, 5, 0xFF, 0xFF}), note(0x3C, 48, 48)}))
                    .build();
    EXPECT_EQ(timeline(zmd), (std::vector<std::string>{first_bend, key_on, pressure(0, 10),
                                                       pressure(12, 20), pressure(18, 127), pressure(30, 5),
                                                       at(48, "90 3C 00")}));
    // In mode 0 the amplitude points are the controller values: negative
    // points from signed data are sent as 0.
    zmd = ZmdBuilder{}
              .midi(cat({{0xEF, 0xFF, 0x80, 0xF0, 0x00, 0x10, 0x7F, 0x7F, 0x7F, 0x7F}, note(0x3C, 48, 48)}))
              .build();
    EXPECT_EQ(timeline(zmd), (std::vector<std::string>{first_bend, expression(0, 0), key_on,
                                                       expression(18, 16), expression(24, 127), at(48, "90 3C 00")}));
}

TEST(ControllerEffects, VolumeFadeOutEndsTheTrack) {
    struct Case {
        const char* name;
        Bytes volume;  // commands before the fade
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"a track with a volume",
         {0xB6, 0x1B},
         {at(0, "B0 07 64"), first_bend, key_on, at(12, "B0 07 63"), at(25, "B0 07 62")}},
        {"a track that never wrote a volume writes no volume", {}, {first_bend, key_on}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 0xA6 0A: fade-out at 20 per tick into a 256 accumulator.
        Bytes zmd =
            ZmdBuilder{}.midi(cat({c.volume, {0xA6, 0x0A}, long_note(0x3C, 2000, 2000), note(0x40, 48, 48)})).build();
        RunResult r = convert(zmd);
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<std::string> got;
        for (const TimedEvent& e : timed_events(track_events(r.midi, 1)))
            got.push_back(std::to_string(e.time) + ": " + hex(e.bytes));
        ASSERT_GE(got.size(), c.events.size() + 2);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(c.events.size())), c.events);
        // Level 1 already gives volume 0; at level 0 the note's span stops,
        // its key-off follows at the gate and the track ends there: the
        // next note is never played.
        if (!c.volume.empty()) {
            EXPECT_EQ(got[got.size() - 3], at(1625, "B0 07 00"));
        }
        EXPECT_EQ(got[got.size() - 2], at(2000, "90 3C 00"));
        EXPECT_EQ(got.back(), at(2000, "FF 2F 00"));
        size_t volumes = static_cast<size_t>(
            std::count_if(got.begin(), got.end(), [](const std::string& s) { return s.find("B0 07") != s.npos; }));
        EXPECT_EQ(volumes, c.volume.empty() ? 0u : 101u);  // 100 down to 0
    }
}

TEST(ControllerEffects, MasterVolumeMessagesFollowTheExclusiveHeader) {
    struct Case {
        const char* name;
        Bytes header;  // 0xEB command, or none for 41 10 42 12
        int level;     // the level whose message is looked for
        const char* message;
    };
    const Case cases[] = {
        {"model 16 at level 64", {0xEB, 0x41, 0x10, 0x16}, 64, "F0 0A 41 10 16 12 10 00 16 40 1A F7"},
        {"model 42 at level 127", {}, 127, "F0 0A 41 10 42 12 40 00 04 7F 3D F7"},
        {"model 45 at level 1", {0xEB, 0x41, 0x10, 0x45}, 1, "F0 0A 41 10 45 12 40 00 04 01 3B F7"},
        {"maker 43 without checksum", {0xEB, 0x43, 0x10, 0x4C}, 100, "F0 08 43 10 4C 00 00 04 64 F7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 0xCC 0A: fade-out through exclusive messages (from 100 for model 16, else 128).
        Bytes zmd = ZmdBuilder{}.midi(cat({c.header, {0xCC, 0x0A}, long_note(0x3C, 2000, 2000)})).build();
        std::vector<std::string> got = timeline(zmd);
        const int start = c.header.size() == 4 && c.header[3] == 0x16 ? 100 : 128;
        const int carry = start - c.level;  // the carry that reaches the level
        const int tick = (256 * carry + 1 + 19) / 20 - 1;
        EXPECT_NE(std::find(got.begin(), got.end(), at(tick, c.message)), got.end());
    }
    // Another maker gets no message.
    Bytes zmd = ZmdBuilder{}.midi(cat({{0xEB, 0x7E, 0x7F, 0x04, 0xCC, 0x0A}, long_note(0x3C, 2000, 2000)})).build();
    EXPECT_EQ(timeline(zmd), (std::vector<std::string>{first_bend, key_on, at(2000, "90 3C 00")}));
}

TEST(ControllerEffects, FadeInToFullLevelSendsADataByte) {
    // 0xCC F6: fade-in from -1; at level 128 the value byte stays 7F.
    Bytes zmd = ZmdBuilder{}.midi(cat({{0xCC, 0xF6}, long_note(0x3C, 2000, 2000)})).build();
    std::vector<std::string> got = timeline(zmd);
    size_t full = static_cast<size_t>(std::count_if(got.begin(), got.end(), [](const std::string& s) {
        return s.find("F0 0A 41 10 42 12 40 00 04 7F 3D F7") != s.npos;
    }));
    EXPECT_EQ(full, 2u);  // levels 127 and 128
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& s) { return s.find("F0 0A") != s.npos; }),
              129);  // levels 0 to 128, then the fade-in is over
}

TEST(ControllerEffects, FadeOutPastZeroSendsADataByte) {
    // A fast fade-out (0xCC 7F) reaches level 0 in the first note's sounding
    // span, which stops there; the release span steps the fade once more,
    // to level -1, and its message carries 00, not the level's low byte FF
    // (no data byte of an exclusive message may have bit 7 set).
    Bytes zmd = ZmdBuilder{}.midi(cat({{0xEB, 0x41, 0x10, 0x16, 0xCC, 0x7F}, note(0x3C, 200, 150), note(0x3C, 200, 150)}))
                    .build();
    std::vector<std::string> got = timeline(zmd);
    ASSERT_GE(got.size(), 3u);
    const std::string level0 = "F0 0A 41 10 16 12 10 00 16 00 5A F7";
    EXPECT_EQ(got[got.size() - 3].substr(got[got.size() - 3].find(':')), ": " + level0);
    EXPECT_EQ(got[got.size() - 2], at(150, "90 3C 00"));
    EXPECT_EQ(got.back(), at(150, level0));
}

TEST(ControllerEffects, SquareAndUserWaveformSendTheValueOfThePreviousPoint) {
    // Points 10, 20, 30, 40 as waveform 8, looping from point 2.
    const Bytes waveform = cat({{0x4A}, be16(4), {0x08, 0x01}, be16(2), be16(10), be16(20), be16(30), be16(40)});
    struct Case {
        const char* name;
        Bytes common;
        Bytes setup;
        std::vector<std::pair<int, int>> sent;  // tick, value after the start value
    };
    const Case cases[] = {
        {"square: start value and start + depth every 12 ticks",
         {},
         {0x98, 0xFF, 0x01, 0x9A, 0x0B, 0x64, 0x64, 0xAE, 0x0A},
         {{0, 100}, {12, 110}, {24, 100}, {36, 110}}},
        {"user waveform around center 64",
         waveform,
         {0x98, 0xFF, 0x08, 0x9A, 0x0B, 0x7F, 0x40, 0xAE, 0x01},
         {{0, 127}, {0, 74}, {12, 84}, {18, 94}, {24, 104}, {30, 94}, {36, 104}, {42, 94}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes zmd = ZmdBuilder{}.with_common(c.common).midi(cat({c.setup, note(0x3C, 48, 48)})).build();
        std::vector<std::string> want = {first_bend, expression(0, c.sent[0].second), key_on};
        for (size_t i = 1; i < c.sent.size(); ++i) want.push_back(expression(c.sent[i].first, c.sent[i].second));
        want.push_back(at(48, "90 3C 00"));
        EXPECT_EQ(timeline(zmd), want);
    }
}
