// Waiting tracks: each wait is matched with the signal that releases it, the
// delta after it is lengthened by the time the track stood still, and the
// wait remembers the clock at which the track went on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run/conversion.h"
#include "passes/sync.h"
#include "support/run.h"

using namespace melkon;
using namespace melkon::test;

namespace {

SyncRecord signal_rec(int from, int32_t clock, int to, int32_t order = 1) {
    return {.kind = SyncKind::signal, .track = from, .clock = clock, .order = order, .target = to};
}
SyncRecord wait_rec(int track, int32_t position, int32_t clock, int32_t pending, int32_t order = 1) {
    return {.kind = SyncKind::wait, .track = track, .clock = clock, .order = order, .position = position, .pending = pending};
}

TrackBuffer make_chunk(const std::string& events) {
    TrackBuffer c;
    c.bytes = cat({{'M', 'T', 'r', 'k'}, be32(0), unhex(events)});
    c.finish();
    return c;
}

// A run with the given track chunks (hex events), ready for the pass.
struct SyncRun {
    Conversion conv;
    std::FILE* err = std::tmpfile();

    explicit SyncRun(const std::vector<std::string>& tracks) {
        conv.con.err = err;
        conv.chunks.push_back(make_chunk("00 FF 2F 00"));
        for (const std::string& t : tracks) conv.chunks.push_back(make_chunk(t));
        conv.track_count = static_cast<int32_t>(tracks.size());
    }
    ~SyncRun() { std::fclose(err); }

    void resolve(std::vector<SyncRecord> recs) {
        conv.sync_records = std::move(recs);
        resolve_sync(conv);
    }
    std::string events(size_t t) const {
        const auto& b = conv.chunks[t].bytes;
        EXPECT_EQ(conv.chunks[t].length() + 8, b.size());
        return hex(Bytes(b.begin() + 8, b.end()));
    }
    std::vector<int32_t> releases() const {
        std::vector<int32_t> v;
        for (const SyncRecord& r : conv.sync_records)
            if (r.kind == SyncKind::wait) v.push_back(r.release);
        return v;
    }
    std::string messages() const {
        std::fflush(err);
        std::rewind(err);
        std::string s;
        int ch;
        while ((ch = std::fgetc(err)) != EOF) s += static_cast<char>(ch);
        return s;
    }
};

// Track 1's chunk after a wait at offset 8: a note of 16 ticks, then the end.
const std::string waiting_track = "30 90 3C 64 10 90 3C 00 00 FF 2F 00";

}  // namespace

TEST(Sync, WaitsAndSignalsInEitherOrder) {
    struct Case {
        const char* name;
        std::vector<SyncRecord> recs;
        const char* track1;
        std::vector<int32_t> releases;
    };
    const std::vector<Case> cases = {
        // The wait comes first: the track stands still from 0 to 96.
        {"signal after the wait", {signal_rec(0, 96, 1), wait_rec(1, 8, 0, 0)},
         "81 10 90 3C 64 10 90 3C 00 00 FF 2F 00", {96}},
        // The signal is stored; the 24 pending ticks come back, nothing more.
        {"signal before the wait", {signal_rec(0, 0, 1), wait_rec(1, 8, 96, 24)},
         "48 90 3C 64 10 90 3C 00 00 FF 2F 00", {96}},
        {"equal clocks, signal first", {signal_rec(0, 96, 1), wait_rec(1, 8, 96, 0)}, waiting_track.c_str(), {96}},
        {"two signals before the wait count as one",
         {signal_rec(0, 0, 1), signal_rec(0, 10, 1, 1), wait_rec(1, 8, 96, 0)}, waiting_track.c_str(), {96}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncRun run({"00 FF 2F 00", waiting_track});
        run.resolve(c.recs);
        EXPECT_EQ(run.events(2), c.track1);
        EXPECT_EQ(run.events(1), "00 FF 2F 00");
        EXPECT_EQ(run.releases(), c.releases);
        EXPECT_EQ(run.messages(), "");
    }
}

TEST(Sync, EqualClocksWithTheWaitingTrackFirst) {
    // Track 0 reaches its wait at 96 in the same tick as track 1 signals it.
    SyncRun run({waiting_track, "00 FF 2F 00"});
    run.resolve({wait_rec(0, 8, 96, 0), signal_rec(1, 96, 0)});
    EXPECT_EQ(run.events(1), waiting_track);
    EXPECT_EQ(run.releases(), std::vector<int32_t>{96});
}

TEST(Sync, GrowingDeltaMovesTheRestOfTheChunkAndLaterWaits) {
    // Track 1 waits at 0 and again at its own clock 100, after a rest of 100.
    // The first signal at 100 makes the rest 200 ticks, two bytes long; the
    // second wait is then reached at 200 and the signal at 300 adds 100.
    SyncRun run({"00 FF 2F 00", "64 90 3C 64 10 90 3C 00 00 FF 2F 00"});
    run.resolve({signal_rec(0, 100, 1), signal_rec(0, 300, 1, 2), wait_rec(1, 8, 0, 0), wait_rec(1, 12, 100, 0)});
    EXPECT_EQ(run.events(2), "81 48 90 3C 64 74 90 3C 00 00 FF 2F 00");
    EXPECT_EQ(run.releases(), (std::vector<int32_t>{100, 300}));
    EXPECT_EQ(run.conv.sync_records[3].position, 13);
}

TEST(Sync, SecondWaitIsReachedLaterByTheFirstDelay) {
    // Signals at 96 and 192; the second wait at the track's own clock 48 is
    // reached at 144 after the first delay and waits 48 more.
    SyncRun run({"00 FF 2F 00", "30 90 3C 64 10 90 3C 00 00 FF 2F 00"});
    run.resolve({signal_rec(0, 96, 1), signal_rec(0, 192, 1, 2), wait_rec(1, 8, 0, 0), wait_rec(1, 12, 48, 0)});
    EXPECT_EQ(run.events(2), "81 10 90 3C 64 40 90 3C 00 00 FF 2F 00");
    EXPECT_EQ(run.releases(), (std::vector<int32_t>{96, 192}));
}

TEST(Sync, TwoWaitsInARowShareOneDelta) {
    // Two waits with nothing between them point at the same delta; both
    // add to it, and the growth of that delta does not move either of them.
    SyncRun run({"00 FF 2F 00", "78 90 3C 64 00 FF 2F 00"});
    run.resolve({signal_rec(0, 50, 1), signal_rec(0, 60, 1, 2), wait_rec(1, 8, 10, 10, 1), wait_rec(1, 8, 10, 0, 2)});
    EXPECT_EQ(run.events(2), "81 34 90 3C 64 00 FF 2F 00");  // 10 pending + 40 + 10 waited + 120
    EXPECT_EQ(run.releases(), (std::vector<int32_t>{50, 60}));
    EXPECT_EQ(run.conv.sync_records[2].position, 8);
    EXPECT_EQ(run.conv.sync_records[3].position, 8);
}

TEST(Sync, UnreleasedWaitsPlayOnWithTheirPendingTime) {
    const std::string idle = "00 FF 2F 00";
    struct Case {
        const char* name;
        std::vector<std::string> before;  // events of the tracks
        std::vector<SyncRecord> recs;
        std::vector<std::string> after;
        std::vector<int32_t> releases;
        const char* messages;
    };
    const std::vector<Case> cases = {
        // Track 2 (index 1) waits for a signal nobody sends; track 3 is
        // released by track 1 as usual.
        {"signal never sent", {idle, waiting_track, waiting_track},
         {signal_rec(0, 96, 2), wait_rec(1, 8, 96, 24), wait_rec(2, 8, 0, 0)},
         {idle, "48 90 3C 64 10 90 3C 00 00 FF 2F 00", "81 10 90 3C 64 10 90 3C 00 00 FF 2F 00"},
         {-1, 96},
         "\nWarning: track 2 waits for a signal that never comes; it plays on without waiting.\n"},
        // Each track waits for a signal that the other sends after its own wait.
        {"deadlock", {waiting_track, waiting_track},
         {wait_rec(0, 8, 10, 10), signal_rec(0, 20, 1, 2), wait_rec(1, 8, 5, 5), signal_rec(1, 30, 0, 2)},
         {"3A 90 3C 64 10 90 3C 00 00 FF 2F 00", "35 90 3C 64 10 90 3C 00 00 FF 2F 00"},
         {-1, -1},
         "\nWarning: track 1 waits for a signal that never comes; it plays on without waiting.\n"
         "\nWarning: track 2 waits for a signal that never comes; it plays on without waiting.\n"},
        // After a released wait, a later wait that nothing releases keeps
        // the delay of the first one and gets its pending 7 ticks back.
        {"second wait never released", {idle, waiting_track},
         {signal_rec(0, 96, 1), wait_rec(1, 8, 0, 0), wait_rec(1, 12, 48, 7)},
         {idle, "81 10 90 3C 64 17 90 3C 00 00 FF 2F 00"},
         {96, -1},
         "\nWarning: track 2 waits for a signal that never comes; it plays on without waiting.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncRun run(c.before);
        run.resolve(c.recs);
        for (size_t t = 0; t < c.after.size(); ++t) EXPECT_EQ(run.events(t + 1), c.after[t]) << "track " << t + 1;
        EXPECT_EQ(run.releases(), c.releases);
        EXPECT_EQ(run.messages(), c.messages);
    }
}

TEST(Sync, SignalsToNoTrackAreIgnored) {
    // An index inside the tables is stored like any early signal, and no
    // track ever waits for it; one beyond them is reported.
    for (int target : {2, 79, 80, 255}) {
        SCOPED_TRACE(target);
        SyncRun run({"00 FF 2F 00", waiting_track});
        run.resolve({signal_rec(0, 10, target), signal_rec(0, 96, 1, 2), wait_rec(1, 8, 0, 0)});
        EXPECT_EQ(run.events(2), "81 10 90 3C 64 10 90 3C 00 00 FF 2F 00");
        EXPECT_EQ(run.releases(), std::vector<int32_t>{96});
        const std::string beyond = "\nWarning: track 1 signals track " + std::to_string(target + 1) +
                                   ", which does not exist; the signal is ignored.\n";
        EXPECT_EQ(run.messages(), target < 80 ? "" : beyond);
    }
}

TEST(Sync, WaitsAtPositionsOutsideTheChunkChangeNoBytes) {
    SyncRun run({"00 FF 2F 00", waiting_track});
    run.resolve({signal_rec(0, 96, 1), wait_rec(1, 4000, 0, 0), signal_rec(0, 100, 1, 2), wait_rec(1, 2, 0, 0)});
    EXPECT_EQ(run.events(2), waiting_track);
    EXPECT_EQ(run.releases(), (std::vector<int32_t>{96, 100}));
}

TEST(Sync, ChainOfSignalsThroughAWholePiece) {
    // Track 1 plays 96 ticks and releases track 2, which waited at 24 after
    // a rest; track 2 releases track 3 after 48 ticks, and track 3 releases
    // track 4 after 48 more. Tracks 1, 2 and 4 change the tempo where they
    // go on: 100 at 96, +20 at 144, timer 200 at 192.
    const uint8_t signal = 0xAF, wait = 0x83;
    Bytes zmd = ZmdBuilder{}
                    .track(9, cat({note(60, 96, 90), {signal, 1}, {0x91}, be16(100), note(62, 48, 40)}))
                    .track(10, cat({rest(24, 0), {wait}, note(64, 48, 40), {signal, 2}, {0x94}, be16(20), note(65, 48, 40)}))
                    .track(11, cat({{wait}, note(67, 48, 40), {signal, 3}, note(69, 24, 20)}))
                    .track(12, cat({rest(10, 0), {wait}, {0x90}, be16(200), note(71, 48, 40)}))
                    .build();
    RunResult r = convert(zmd);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("\nSetting Synchronous.Completed.\n"), std::string::npos) << r.err;
    EXPECT_EQ(hex(track_events(r.midi, 0)),
              "60 FF 51 03 09 27 C0 30 FF 51 03 07 A1 20 30 FF 51 03 0A 80 00 00 FF 2F 00");
    EXPECT_EQ(hex(track_events(r.midi, 1)), "00 E0 00 40 00 90 3C 7F 5A 3C 00 06 3E 7F 28 3E 00 08 FF 2F 00");
    // The first event after each wait is the note's pitch bend, at the signal's time.
    EXPECT_EQ(hex(track_events(r.midi, 2)),  // 24 of rest + 72 waited
              "60 E1 00 40 00 91 40 7F 28 40 00 08 41 7F 28 41 00 08 FF 2F 00");
    EXPECT_EQ(hex(track_events(r.midi, 3)),  // 144
              "81 10 E2 00 40 00 92 43 7F 28 43 00 08 45 7F 14 45 00 04 FF 2F 00");
    EXPECT_EQ(hex(track_events(r.midi, 4)),  // 10 of rest + 182 waited
              "81 40 E3 00 40 00 93 47 7F 28 47 00 08 FF 2F 00");
    EXPECT_EQ(check_with_readers(r.midi), "");
}

TEST(Sync, DeadlockedPieceStillConverts) {
    // Each track waits for the other's signal, which comes after its own wait.
    const uint8_t signal = 0xAF, wait = 0x83;
    Bytes zmd = ZmdBuilder{}
                    .midi(cat({rest(12, 0), {wait}, note(60, 48, 40), {signal, 1}}))
                    .midi(cat({{wait}, note(62, 48, 40), {signal, 0}}))
                    .build();
    RunResult r = convert(zmd);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("\nSetting Synchronous."
                         "\nWarning: track 1 waits for a signal that never comes; it plays on without waiting.\n"
                         "\nWarning: track 2 waits for a signal that never comes; it plays on without waiting.\n"
                         "Completed.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(hex(track_events(r.midi, 1)).substr(0, 2), "0C");  // the rest before the wait is kept
    EXPECT_EQ(check_with_readers(r.midi), "");
}
