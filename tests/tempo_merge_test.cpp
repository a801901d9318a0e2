// The tempo map: tempo and timer commands of every track become Set Tempo
// events in the conductor track, at the time the track really plays them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run/conversion.h"
#include "passes/tempo_merge.h"
#include "support/run.h"

using namespace melkon;
using namespace melkon::test;

namespace {

TempoRecord tempo(int32_t clock, int32_t value, int track = 0, int32_t order = 1) {
    return {value, clock, TempoKind::tempo, track, order};
}
TempoRecord tempo_change(int32_t clock, int32_t value) { return {value, clock, TempoKind::tempo_change, 0, 1}; }
TempoRecord timer(int32_t clock, int32_t value) { return {value, clock, TempoKind::timer, 0, 1}; }
TempoRecord timer_change(int32_t clock, int32_t value) { return {value, clock, TempoKind::timer_change, 0, 1}; }

// A wait of track 1 (index 1) at clock and order, released at `release`.
SyncRecord wait(int32_t clock, int32_t order, int32_t release) {
    return {.kind = SyncKind::wait, .track = 1, .clock = clock, .order = order, .position = 8, .release = release};
}

struct MergeRun {
    Conversion conv;
    std::FILE* err = std::tmpfile();

    explicit MergeRun(const std::string& track0) {
        conv.con.err = err;
        TrackBuffer c;
        c.bytes = cat({{'M', 'T', 'r', 'k'}, be32(0), unhex(track0)});
        c.finish();
        conv.chunks.push_back(c);
    }
    ~MergeRun() { std::fclose(err); }

    // Returns the events behind the 8-byte chunk header. The length check runs on every merge, so
    // each test also shows that the header keeps up with the inserted bytes. Without sync records
    // no clock is moved.
    std::string merge(std::vector<TempoRecord> recs, std::vector<SyncRecord> sync = {}) {
        conv.tempo_records = std::move(recs);
        conv.sync_records = std::move(sync);
        merge_tempo_map(conv);
        const auto& b = conv.chunks[0].bytes;
        EXPECT_EQ(conv.chunks[0].length() + 8, b.size());
        return hex(Bytes(b.begin() + 8, b.end()));
    }
    // Reads the stream from its start, so the result is everything reported since the run was
    // built, not just the last merge.
    std::string messages() const {
        std::fflush(err);
        std::rewind(err);
        std::string s;
        int ch;
        while ((ch = std::fgetc(err)) != EOF) s += static_cast<char>(ch);
        return s;
    }
};

// A conductor track with nothing but End of Track at time 0.
const char* eot = "00 FF 2F 00";

}  // namespace

TEST(TempoMerge, MicrosecondsPerQuarterNote) {
    struct Case {
        const char* name;
        std::vector<TempoRecord> recs;
        bool timer_a, round;
        const char* events;
    };
    // A tempo gives 60000000 / tempo: 120 is 500000 (07 A1 20), and 70 is 857142.86, cut to 0D 14
    // 36 or rounded to 0D 14 37. Timer 200 gives (256 - 200) * 12288 = 688128 (0A 80 00) directly,
    // while the change of +0 after it works from the truncated tempo 87 and gives 689655 (0A 85
    // F7). Under TIMER-A, 1000 first becomes the tempo 78125 / 24 = 3255, and 60000000 / 3255 is
    // 18433 (00 48 01).
    const std::vector<Case> cases = {
        {"tempo 120", {tempo(0, 120)}, false, false, "00 FF 51 03 07 A1 20 00 FF 2F 00"},
        {"tempo 120 rounded", {tempo(0, 120)}, false, true, "00 FF 51 03 07 A1 20 00 FF 2F 00"},
        {"tempo 70 truncated", {tempo(0, 70)}, false, false, "00 FF 51 03 0D 14 36 00 FF 2F 00"},
        {"tempo 70 rounded", {tempo(0, 70)}, false, true, "00 FF 51 03 0D 14 37 00 FF 2F 00"},
        {"timer 200", {timer(0, 200)}, false, false, "00 FF 51 03 0A 80 00 00 FF 2F 00"},
        // The timer leaves the tempo at 4882 / 56 = 87 for a relative change.
        {"timer 200 then tempo +0", {timer(0, 200), tempo_change(10, 0)}, false, false,
         "00 FF 51 03 0A 80 00 0A FF 51 03 0A 85 F7 00 FF 2F 00"},
        {"TIMER-A 1000", {timer(0, 1000)}, true, false, "00 FF 51 03 00 48 01 00 FF 2F 00"},
        {"tempo 120 then +10", {tempo(0, 120), tempo_change(0, 10)}, false, false,
         "00 FF 51 03 07 A1 20 00 FF 51 03 07 0A E2 00 FF 2F 00"},
        // Tempo 120 sets the timer to 256 - 651 / 16 = 216; lowering it by 16 gives 200.
        {"timer change after a tempo", {tempo(0, 120), timer_change(0, -16)}, false, false,
         "00 FF 51 03 07 A1 20 00 FF 51 03 0A 80 00 00 FF 2F 00"},
        // Under TIMER-A, tempo 120 sets the timer to 1024 - 651 = 373.
        {"TIMER-A timer change after a tempo", {tempo(0, 120), timer_change(0, 627)}, true, false,
         "00 FF 51 03 07 A1 20 00 FF 51 03 00 48 01 00 FF 2F 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeRun run(eot);
        // The merge takes both switches from conv, so they have to be set before it is called.
        run.conv.opt.timer_a = c.timer_a;
        run.conv.opt.round_tempo = c.round;
        EXPECT_EQ(run.merge(c.recs), c.events);
        EXPECT_EQ(run.messages(), "");
    }
}

TEST(TempoMerge, TemposWithoutAValueKeepTheTempoInForce) {
    struct Case {
        const char* name;
        std::vector<TempoRecord> recs;
        bool timer_a;
        const char* events;
        const char* messages;
    };
    const std::string keep = "; the tempo in force stays.\n";
    // A rejected value writes no event and is not used as a base: after tempo 0 the +10 is added
    // to 120, which is in force from the start, and gives 130 (07 0A E2). Timer 256 and TIMER-A
    // 1024 leave a period of 0 to divide by. In the last case timer 0 gives 78125 / 1024 = 76,
    // which is 789473 microseconds (0C 0B E1), and the change then brings the period to 1024 +
    // 77102 = 78126.
    const std::vector<Case> cases = {
        {"tempo 0, then +10 on 120", {tempo(0, 0), tempo_change(5, 10)}, false,
         "05 FF 51 03 07 0A E2 00 FF 2F 00", "\nWarning: track 1: tempo 0 has no Set Tempo value"},
        {"lowered below 0", {tempo(0, 120), tempo_change(5, -200)}, false, "00 FF 51 03 07 A1 20 00 FF 2F 00",
         "\nWarning: track 1: tempo -80 has no Set Tempo value"},
        {"timer 256", {timer(0, 256)}, false, "00 FF 2F 00", "\nWarning: track 1: timer setting 256 has no Set Tempo value"},
        {"TIMER-A 1024", {timer(0, 1024)}, true, "00 FF 2F 00",
         "\nWarning: track 1: timer setting 1024 has no Set Tempo value"},
        // 78125 / 78126 is 0: no tempo at all.
        {"TIMER-A far below 0", {timer(0, 0), timer_change(0, -77102)}, true, "00 FF 51 03 0C 0B E1 00 FF 2F 00",
         "\nWarning: track 1: timer setting -77102 has no Set Tempo value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeRun run(eot);
        run.conv.opt.timer_a = c.timer_a;
        EXPECT_EQ(run.merge(c.recs), c.events);
        // The whole stream is compared, so each case must give exactly one warning.
        EXPECT_EQ(run.messages(), c.messages + keep);
    }
}

TEST(TempoMerge, TooSlowForASetTempoEventWritesTheSlowest) {
    MergeRun run(eot);
    // A Set Tempo event holds three bytes, at most 16777215. Tempo 3 needs 20000000 and is limited
    // to FF FF FF; tempo 4 needs 15000000 (E4 E1 C0), which fits and raises no message.
    EXPECT_EQ(run.merge({tempo(0, 3), tempo(1, 4)}), "00 FF 51 03 FF FF FF 01 FF 51 03 E4 E1 C0 00 FF 2F 00");
    EXPECT_EQ(run.messages(),
              "\nWarning: track 1: 20000000 microseconds per quarter note do not fit a Set Tempo event; the slowest "
              "tempo (16777215) is written.\n");
}

TEST(TempoMerge, PlacesEachEventAfterEverythingUpToItsTime) {
    // A title at 0, texts at 96 and 128, End of Track at 128.
    const std::string track0 = "00 FF 03 01 41 60 FF 01 01 42 20 FF 01 01 43 00 FF 2F 00";
    // The event without its delta, which depends on where it lands.
    const std::string t120 = "FF 51 03 07 A1 20";
    struct Case {
        const char* name;
        int32_t clock;
        std::string events;
    };
    // An insertion splits the delta of the event behind it, so that later events keep their times:
    // at 100 the 32 ticks between the texts become 4 and 28 (1C). At an equal time the tempo
    // follows the existing events with delta 0, but stays before End of Track. At 500 it takes 500
    // - 128 = 372 (82 74) and End of Track moves along. A negative clock counts as 0.
    const std::vector<Case> cases = {
        {"at the start", 0, "00 FF 03 01 41 00 " + t120 + " 60 FF 01 01 42 20 FF 01 01 43 00 FF 2F 00"},
        {"with an existing event", 96, "00 FF 03 01 41 60 FF 01 01 42 00 " + t120 + " 20 FF 01 01 43 00 FF 2F 00"},
        {"between two events", 100, "00 FF 03 01 41 60 FF 01 01 42 04 " + t120 + " 1C FF 01 01 43 00 FF 2F 00"},
        {"with the last event", 128, "00 FF 03 01 41 60 FF 01 01 42 20 FF 01 01 43 00 " + t120 + " 00 FF 2F 00"},
        {"beyond the end", 500, "00 FF 03 01 41 60 FF 01 01 42 20 FF 01 01 43 82 74 " + t120 + " 00 FF 2F 00"},
        {"before the piece starts", -20, "00 FF 03 01 41 00 " + t120 + " 60 FF 01 01 42 20 FF 01 01 43 00 FF 2F 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeRun run(track0);
        EXPECT_EQ(run.merge({tempo(c.clock, 120)}), c.events);
    }
}

TEST(TempoMerge, TitleThenTempoInAnEmptyConductorTrack) {
    MergeRun run("00 FF 03 01 41 00 FF 2F 00");
    EXPECT_EQ(run.merge({tempo(0, 120)}), "00 FF 03 01 41 00 FF 51 03 07 A1 20 00 FF 2F 00");
    // Title 5 bytes, tempo 7 and End of Track 4, deltas included; the 8-byte chunk header is not
    // counted.
    EXPECT_EQ(run.conv.chunks[0].length(), 16u);
}

TEST(TempoMerge, InsertionBeyondTheEnd) {
    // The last event is at 100; a tempo at 500 takes the delta 400 (83 10).
    MergeRun run("64 FF 01 01 42 00 FF 2F 00");
    // End of Track was at 100 as well and now follows the tempo at 500 with delta 0.
    EXPECT_EQ(run.merge({tempo(500, 120)}), "64 FF 01 01 42 83 10 FF 51 03 07 A1 20 00 FF 2F 00");
}

TEST(TempoMerge, EndOfTrackKeepsItsTimeUnlessATempoComesLater) {
    // End of Track at 96, after the title at 0.
    MergeRun early("00 FF 03 01 41 60 FF 2F 00");
    // The 96 ticks before End of Track are split into 50 (32) and 46 (2E), so the track ends when
    // it did before.
    EXPECT_EQ(early.merge({tempo(50, 120)}), "00 FF 03 01 41 32 FF 51 03 07 A1 20 2E FF 2F 00");
    MergeRun late("00 FF 03 01 41 60 FF 2F 00");
    // 200 is 81 48. End of Track cannot stay at 96 behind an event at 200, so it gets delta 0 and
    // moves there.
    EXPECT_EQ(late.merge({tempo(200, 120)}), "00 FF 03 01 41 81 48 FF 51 03 07 A1 20 00 FF 2F 00");
}

// Both records at clock 100 have order 1, so order cannot separate them; the one of track 2, which
// stands earlier in the array, has to come out first. The deltas are 20, 30, 50 and 0.
TEST(TempoMerge, SortsByTimeAndKeepsTrackOrderAtEqualTimes) {
    MergeRun run(eot);
    // Track 5's record stands before track 2's in time, and later in the
    // array a track-2 record shares the time 100 with one of track 5.
    std::string out = run.merge({tempo(100, 100, 2), tempo(50, 120, 2, 2), tempo(100, 60, 5), tempo(20, 70, 5, 2)});
    EXPECT_EQ(out,
              "14 FF 51 03 0D 14 36 "   // 70 at 20 (track 5)
              "1E FF 51 03 07 A1 20 "   // 120 at 50 (track 2)
              "32 FF 51 03 09 27 C0 "   // 100 at 100 (track 2 first)
              "00 FF 51 03 0F 42 40 "   // 60 at 100 (track 5)
              "00 FF 2F 00");
    // The sorted order is also left in conv.tempo_records, with no record dropped or added.
    ASSERT_EQ(run.conv.tempo_records.size(), 4u);
    EXPECT_EQ(run.conv.tempo_records[0].value, 70);
    EXPECT_EQ(run.conv.tempo_records[3].value, 60);
}

TEST(TempoMerge, RecordsMoveWithTheWaitsBeforeThem) {
    struct Case {
        const char* name;
        TempoRecord rec;
        const char* events;
    };
    // Track 1 waited at 480 (order 3) until 576; a later wait at 1200 was never released.
    const std::vector<SyncRecord> waits = {
        wait(480, 3, 576), wait(1200, 1, never_released),
        {.kind = SyncKind::signal, .track = 0, .clock = 1000, .order = 1, .target = 1}};
    const std::vector<Case> cases = {
        {"after the wait", tempo(960, 120, 1), "88 20 FF 51 03 07 A1 20 00 FF 2F 00"},           // 1056
        {"same clock, lower order", tempo(480, 120, 1, 2), "83 60 FF 51 03 07 A1 20 00 FF 2F 00"},  // 480
        {"same clock, higher order", tempo(480, 120, 1, 4), "84 40 FF 51 03 07 A1 20 00 FF 2F 00"}, // 576
        {"behind the unreleased wait", tempo(1300, 120, 1), "8A 74 FF 51 03 07 A1 20 00 FF 2F 00"}, // 1396
        {"another track", tempo(960, 120, 0), "87 40 FF 51 03 07 A1 20 00 FF 2F 00"},             // 960
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeRun run(eot);
        EXPECT_EQ(run.merge({c.rec}, waits), c.events);
    }
}

TEST(TempoMerge, OddEventsOfTheConductorTrackAreReported) {
    // Each event the conductor track never holds is reported by the byte in
    // the status byte's place, and the walk goes on past it; a tempo at 100
    // follows them.
    struct Case {
        const char* events;
        const char* message;
        const char* delta = "64";  // of the tempo
    };
    const std::vector<Case> cases = {
        {"00 F0 03 41 10 F7 00 F7 01 00", ""},
        {"00 F1", "F?(f1): error!\n"},
        {"00 FE", "F?(fe): error!\n"},
        {"00 C5 10", "CD?(c5): ???\n"},
        {"00 D0 10", "CD?(d0): ???\n"},
        {"00 90 3C 64", "?(90): ???\n"},
        // A data byte with no status in force is a delta time alone, and
        // the byte after it the next delta: the text lies at 60.
        {"00 3C FF 01 00", "?(3c): ???\n", "28"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        MergeRun run(std::string(c.events) + " 00 FF 2F 00");
        EXPECT_EQ(run.merge({tempo(100, 120)}),
                  std::string(c.events) + " " + c.delta + " FF 51 03 07 A1 20 00 FF 2F 00");
        EXPECT_EQ(run.messages(), c.message);
    }
}

TEST(TempoMerge, ChannelEventsInTheConductorTrackAreReportedOnEveryWalk) {
    // A stray channel event at 10 is reported when the end is found, and
    // again by each insertion that walks past it.
    MergeRun run("0A 90 3C 64 00 FF 2F 00");
    // The stray event keeps its bytes and its time: its delta of 10 is split into 5 and 5 around
    // the first tempo. The second tempo follows it with delta 0, the third 10 ticks later.
    EXPECT_EQ(run.merge({tempo(5, 120), tempo(10, 120), tempo(20, 120)}),
              "05 FF 51 03 07 A1 20 05 90 3C 64 00 FF 51 03 07 A1 20 0A FF 51 03 07 A1 20 00 FF 2F 00");
    // Three insertions give just two reports, so the number of walks past the event is part of
    // what is checked.
    EXPECT_EQ(run.messages(), "?(90): ???\n?(90): ???\n");
}

TEST(TempoMerge, ABrokenConductorTrackIsNotReadPastItsEnd) {
    // A meta event whose length runs past the chunk: the events before it
    // keep their place and the tempo goes where the walk stopped.
    MergeRun run("00 FF 03 01 41 00 FF 01 7F 41");
    // The broken event declares 127 bytes (7F) and has one. Its bytes stay unchanged behind the
    // tempo, and no End of Track is added to the chunk.
    EXPECT_EQ(run.merge({tempo(0, 120)}), "00 FF 03 01 41 00 FF 51 03 07 A1 20 00 FF 01 7F 41");
}

TEST(TempoMerge, SwitchesOfAWholePiece) {
    // Tempo 70 at 48 in the first track, timer 1000 at 96 in the second.
    Bytes zmd = ZmdBuilder{}
                    .midi(cat({rest(48, 0), {0x91}, be16(70), note(60, 48, 40)}))
                    .midi(cat({rest(96, 0), {0x90}, be16(1000), note(62, 48, 40)}))
                    .build();
    struct Case {
        std::vector<std::string> switches;
        const char* track0;
        bool warned;  // 1000 is no timer B setting
    };
    // Timer 1000 lies above 256, so without -a it is rejected with a warning and one event at 48
    // remains. With -a it is valid and lands at 96, 48 ticks (30) after the first. -u changes just
    // the last byte of tempo 70, from 36 to 37. End of Track follows the last tempo with delta 0,
    // although the notes play on after it.
    const std::vector<Case> cases = {
        {{}, "30 FF 51 03 0D 14 36 00 FF 2F 00", true},
        {{"-u"}, "30 FF 51 03 0D 14 37 00 FF 2F 00", true},
        {{"-a"}, "30 FF 51 03 0D 14 36 30 FF 51 03 00 48 01 00 FF 2F 00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches.empty() ? "none" : c.switches[0]);
        RunResult r = convert(zmd, c.switches);
        // Stops here on a failed run, with the diagnostics as the message, because the track
        // comparison needs an output file.
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(hex(track_events(r.midi, 0)), c.track0);
        const std::string warning =
            "\nWarning: track 2: timer setting 1000 has no Set Tempo value; the tempo in force stays.\nCompleted.\n";
        // Comparing with c.warned also checks that the warning is absent under -a. The text ends
        // in "Completed.", so the warning has to be the last one printed before it.
        EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warned) << r.err;
        EXPECT_EQ(check_with_readers(r.midi), "");
    }
}
