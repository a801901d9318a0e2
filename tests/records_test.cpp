// The records that tracks leave for the passes across tracks: tempo
// commands, waits and signals, with their clock and order.
#include <gtest/gtest.h>

#include "support/track_unit.h"

using namespace melkon;
using namespace melkon::test;

namespace {

// Converts the given tracks (all MIDI channel 1) one after another into one
// conversion, as the driver does, leaving the records in u.conv.
void convert_tracks(TrackUnit& u, const ZmdBuilder& b) {
    for (size_t k = 0; k < b.tracks.size(); ++k) {
        u.args.start = static_cast<int64_t>(b.track_offset(k));
        u.args.track_index = static_cast<int32_t>(k);
        u.convert();
    }
}

}  // namespace

TEST(Records, TempoKinds) {
    struct Kind {
        const char* name;
        Bytes command;
        int32_t value;
        TempoKind kind;
    };
    const Kind cases[] = {
        {"timer", {0x90, 0x00, 0xC8}, 200, TempoKind::timer},
        {"tempo", {0x91, 0x00, 0x78}, 120, TempoKind::tempo},
        {"timer up", {0x92, 0x00, 0x10}, 16, TempoKind::timer_change},
        {"timer down", {0x93, 0x00, 0x10}, -16, TempoKind::timer_change},
        {"tempo up", {0x94, 0xFF, 0xFF}, 65535, TempoKind::tempo_change},
        {"tempo down", {0x95, 0xFF, 0xFF}, -65535, TempoKind::tempo_change},
    };
    for (const Kind& c : cases) {
        SCOPED_TRACE(c.name);
        TrackUnit u(c.command);
        u.args.initial_delay = 30;
        u.args.track_index = 4;
        EXPECT_EQ(u.convert(), "1E FF 2F 00");  // nothing goes into the track
        ASSERT_EQ(u.conv.tempo_records.size(), 1u);
        const TempoRecord& t = u.conv.tempo_records[0];
        EXPECT_EQ(t.value, c.value);
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.clock, 30);  // the first command of a track: at its initial delay
        EXPECT_EQ(t.track, 4);
        EXPECT_EQ(t.order, 1);
    }
}

TEST(Records, ManyTempoRecordsAcrossTracks) {
    Bytes first, second;
    for (int i = 0; i < 250; ++i) first = cat({first, {0x91, 0x00, static_cast<uint8_t>(i)}, rest(2, 1)});
    for (int i = 0; i < 150; ++i)
        second = cat({second, {static_cast<uint8_t>(i % 2 ? 0x95 : 0x94), 0x01, static_cast<uint8_t>(i)}});
    ZmdBuilder b;
    b.midi(first).midi(second);
    TrackUnit u(b.build());
    convert_tracks(u, b);
    const auto& t = u.conv.tempo_records;
    ASSERT_EQ(t.size(), 400u);
    for (int i = 0; i < 250; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[static_cast<size_t>(i)].value, i);
        EXPECT_EQ(t[static_cast<size_t>(i)].clock, 2 * i);
        EXPECT_EQ(t[static_cast<size_t>(i)].track, 0);
        EXPECT_EQ(t[static_cast<size_t>(i)].order, 1);
    }
    // Without notes the clock stands still and the order counts on.
    for (int i = 0; i < 150; ++i) {
        SCOPED_TRACE(i);
        const TempoRecord& r = t[static_cast<size_t>(250 + i)];
        EXPECT_EQ(r.value, i % 2 ? -(256 + i) : 256 + i);
        EXPECT_EQ(r.kind, TempoKind::tempo_change);
        EXPECT_EQ(r.track, 1);
        EXPECT_EQ(r.clock, 0);
        EXPECT_EQ(r.order, i + 1);
    }
}

TEST(Records, OrderCountsEveryCommand) {
    // The note's step starts the count again; then a byte that is no
    // command, F0, a reported command and a rest without step count one each.
    TrackUnit u(cat({note(0x3C, 48, 40), {0x85, 0xF0, 0x82}, rest(0, 0), {0x91, 0x00, 0x78}}));
    u.convert();
    ASSERT_EQ(u.conv.tempo_records.size(), 1u);
    EXPECT_EQ(u.conv.tempo_records[0].clock, 48);
    EXPECT_EQ(u.conv.tempo_records[0].order, 5);
}

TEST(Records, WaitsAndSignals) {
    // 3C plays 40 of its 48 ticks; the wait keeps the remaining 8.
    TrackUnit u(cat({note(0x3C, 48, 40), {0x83, 0x83, 0xAF, 0x02}, note(0x3E, 48, 40)}));
    u.args.track_index = 1;
    std::string events = u.convert();
    ASSERT_EQ(u.conv.sync_records.size(), 3u);
    const SyncRecord& w1 = u.conv.sync_records[0];
    const SyncRecord& w2 = u.conv.sync_records[1];
    const SyncRecord& sig = u.conv.sync_records[2];
    EXPECT_EQ(w1.kind, SyncKind::wait);
    EXPECT_EQ(w1.clock, 48);
    EXPECT_EQ(w1.track, 1);
    EXPECT_EQ(w1.pending, 8);
    EXPECT_EQ(w1.release, never_released);
    EXPECT_EQ(w1.order, 1);
    EXPECT_EQ(w2.kind, SyncKind::wait);
    EXPECT_EQ(w2.position, w1.position);
    EXPECT_EQ(w2.clock, 48);
    EXPECT_EQ(w2.pending, 0);
    EXPECT_EQ(w2.order, 2);
    EXPECT_EQ(sig.kind, SyncKind::signal);
    EXPECT_EQ(sig.clock, 48);
    EXPECT_EQ(sig.track, 1);
    EXPECT_EQ(sig.target, 2);
    EXPECT_EQ(sig.order, 3);
    // The wait points at the delta time of the next event, which starts at 0.
    EXPECT_EQ(hex(Bytes(u.chunk.begin() + w1.position, u.chunk.end())), "00 3E 7F 28 3E 00 08 FF 2F 00");
    EXPECT_EQ(events, "00 E0 00 40 00 90 3C 7F 28 3C 00 00 3E 7F 28 3E 00 08 FF 2F 00");
}

TEST(Records, SignalKeepsThePendingTime) {
    TrackUnit u(cat({note(0x3C, 48, 40), {0xAF, 0xFF}, note(0x3E, 48, 40)}));
    EXPECT_EQ(u.convert(), "00 E0 00 40 00 90 3C 7F 28 3C 00 08 3E 7F 28 3E 00 08 FF 2F 00");
    ASSERT_EQ(u.conv.sync_records.size(), 1u);
    EXPECT_EQ(u.conv.sync_records[0].kind, SyncKind::signal);
    EXPECT_EQ(u.conv.sync_records[0].track, 0);
    EXPECT_EQ(u.conv.sync_records[0].target, 255);
}

TEST(Records, SkippedTracksLeaveNone) {
    ZmdBuilder b;
    b.track(3, {0x91, 0x00, 0x78, 0x83}).track(30, {0x91, 0x00, 0x78, 0xAF, 0x00});
    TrackUnit u(b.build());
    for (size_t k = 0; k < 2; ++k) {
        u.args.start = static_cast<int64_t>(b.track_offset(k));
        u.args.channel_code = b.tracks[k].channel_code;
        u.convert();
    }
    EXPECT_TRUE(u.conv.tempo_records.empty());
    EXPECT_TRUE(u.conv.sync_records.empty());
}
