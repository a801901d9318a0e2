// Cutting the spans marked by cue points out of the finished chunks: the
// walk through one chunk, the choice of the spans over the whole piece, and
// whole pieces with their markers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "passes/cue_points.h"
#include "run/conversion.h"
#include "support/run.h"
#include "text/catalogue.h"

using namespace melkon;
using namespace melkon::test;

namespace {

// A chunk holding the events given in hex, its length field set.
TrackBuffer chunk_of(const std::string& events) {
    TrackBuffer c;
    c.bytes = cat({{'M', 'T', 'r', 'k', 0, 0, 0, 0}, unhex(events)});
    c.finish();
    return c;
}

// The events of a chunk after checking that its length field counts them.
std::string events_of(const TrackBuffer& c) {
    EXPECT_EQ(c.length() + 8, c.bytes.size());
    return hex(Bytes(c.bytes.begin() + 8, c.bytes.end()));
}

// The diagnostics of a Console pointed at a temporary file.
struct Captured {
    Console con;
    Captured() { con.err = std::tmpfile(); }
    ~Captured() { std::fclose(con.err); }
    std::string text() const {
        std::fflush(con.err);
        long n = std::ftell(con.err);
        std::rewind(con.err);
        std::string s(static_cast<size_t>(n), '\0');
        s.resize(std::fread(s.data(), 1, s.size(), con.err));
        return s;
    }
};

const std::string eot = "00 FF 2F 00";
const std::string pair_cue = "FF 07 03 5B 40 5D";

}  // namespace

TEST(CutSpan, OneChunk) {
    struct Case {
        const char* name;
        std::string events;
        int32_t t1, t2;
        bool own;
        std::string expected;
        std::string messages = "";
    };
    const Case cases[] = {
        // 96 holds a note-off: the Cue Point takes its delta, the note-off and
        // the notes up to 192 go, the control change stays at 96, and the
        // note at 240 comes at 144. The note that sounded up to 96 is ended
        // there, after the Cue Point.
        {"an event exactly at t1 gets the Cue Point",
         "00 90 3C 64 60 80 3C 00 00 B0 07 50 30 90 3E 64 30 80 3E 00 30 90 40 64 " + eot, 96, 192, false,
         "00 90 3C 64 60 " + pair_cue + " 00 90 3C 00 00 B0 07 50 30 90 40 64 " + eot},
        // Choice: the note-on that crosses t1 stays, at t1, and is ended
        // there too, since its note-off lies in the span.
        {"the marker's chunk keeps t1 and moves the first event after it",
         "00 90 3C 64 60 " + pair_cue + " 00 80 3C 00 30 90 3E 64 30 80 3E 00 00 " + pair_cue + " 30 90 40 64 " + eot,
         96, 192, true,
         "00 90 3C 64 60 " + pair_cue + " 00 80 3C 00 00 90 3E 64 00 90 3E 00 00 " + pair_cue + " 30 90 40 64 " + eot},
        {"no event at t1: the first one after it stays, at t1",
         "00 90 3C 64 70 80 3C 00 20 90 3E 64 30 80 3E 00 30 90 40 64 " + eot, 96, 192, false,
         "00 90 3C 64 60 80 3C 00 30 90 40 64 " + eot},
        {"an event beyond t2 only comes earlier, its delta shorter", "00 90 3C 64 83 60 80 3C 00 " + eot, 96, 192,
         false, "00 90 3C 64 83 00 80 3C 00 " + eot},
        // Volumes 10, 20, 40 and pans 30, 50: 40 and 50 stay. The volume
        // that lost its running-status predecessor gets its status byte.
        {"of three volumes and two pans the last of each stays",
         "00 90 3C 64 60 B0 07 10 10 07 20 00 0A 30 10 07 40 10 0A 50 10 80 3C 00 60 90 3E 64 " + eot, 96, 192,
         false, "00 90 3C 64 60 " + pair_cue + " 00 90 3C 00 00 B0 07 40 00 0A 50 40 90 3E 64 " + eot},
        // The note-off at 208 ends a note whose note-on was cut: it goes,
        // and End of Track takes its time.
        {"a note-off after the span whose note-on was cut goes",
         "00 90 3C 64 60 80 3C 00 10 90 3E 64 60 3E 00 " + eot, 96, 192, false,
         "00 90 3C 64 60 " + pair_cue + " 00 90 3C 00 10 FF 2F 00"},
        {"a span without an end runs to End of Track", "00 90 3C 64 60 80 3C 00 30 B0 07 10 30 90 3E 64 30 3E 00 " + eot,
         96, INT32_MAX, false, "00 90 3C 64 60 " + pair_cue + " 00 90 3C 00 00 B0 07 10 " + eot},
        {"an empty chunk stays as it is", eot, 0, 96, true, eot},
        {"a chunk that ends before t1 stays as it is", "00 90 3C 64 30 80 3C 00 " + eot, 96, 192, false,
         "00 90 3C 64 30 80 3C 00 " + eot},
        // Choice: with t1 = 0 the Cue Point goes first, at 0, and the chunk's
        // first event keeps its own time, so it lies inside the span.
        {"t1 = 0 before a first event with a delta", "30 90 3C 64 30 80 3C 00 60 90 3E 64 " + eot, 0, 96, false,
         "00 " + pair_cue + " 60 90 3E 64 " + eot},
        // Choice: a Cue Point that crosses t1 in the marker's chunk moves to
        // t1 like any other event there.
        {"a Cue Point crossing t1 in the marker's chunk",
         "00 90 3C 64 60 " + pair_cue + " 30 FF 07 03 5B 21 5D 00 80 3C 00 60 90 3E 64 " + eot, 96, 192, true,
         "00 90 3C 64 60 " + pair_cue + " 00 FF 07 03 5B 21 5D 00 90 3C 00 30 90 3E 64 " + eot},
        {"an unknown status is reported and kept", "00 90 3C 64 10 F4 50 80 3C 00 " + eot, 96, 192, false,
         "00 90 3C 64 10 F4 50 " + pair_cue + " 00 90 3C 00 " + eot, "F?(f4): error!\n"},
        // Nothing is cut: the note-off at 96 keeps its place behind the Cue
        // Point and writes out the status it leaned on. The chunk grows by
        // eight bytes.
        {"t1 = t2 on an event in running status", "00 90 3C 64 60 3C 00 30 90 3E 64 " + eot, 96, 96, false,
         "00 90 3C 64 60 " + pair_cue + " 00 90 3C 00 30 90 3E 64 " + eot},
        // The note-on at 192 is the last event walked and goes, and so does
        // its note-off after it.
        {"the event after the span follows a dropped note", "00 90 3C 64 60 80 3C 00 60 90 3E 64 00 3E 00 " + eot,
         96, 192, false, "00 90 3C 64 60 " + pair_cue + " 00 90 3C 00 " + eot},
        // Two note-ons of one key sound at 96: two note-offs end them, the
        // two note-offs after the span go, and the note at 368 comes 176
        // after the span.
        {"a key struck twice across the start", "00 90 3C 64 10 3C 64 50 B0 07 10 82 00 90 3C 00 00 3C 00 10 90 3E 64 " + eot,
         96, 192, false, "00 90 3C 64 10 3C 64 50 " + pair_cue + " 00 90 3C 00 00 90 3C 00 00 B0 07 10 81 30 90 3E 64 " + eot},
        // After the span the note-off of the note ended at 96 goes; the
        // note-on after it, at 240, takes its time (48 after the span) and
        // writes out the status it leaned on.
        {"the event after a dropped note-off writes its status", "00 90 3C 64 60 B0 07 10 81 00 90 3C 00 10 40 64 " + eot,
         96, 192, false, "00 90 3C 64 60 " + pair_cue + " 00 90 3C 00 00 B0 07 10 30 90 40 64 " + eot},
        // In the marker's chunk the note-off that crosses t1 stays and ends
        // its note; the other note is ended after it, and its note-off
        // after the span goes.
        {"a note-off crossing t1 in the marker's chunk", "00 90 3C 64 60 90 3E 64 60 3E 00 10 3C 00 " + eot, 96, 192,
         true, "00 90 3C 64 60 90 3E 64 00 3E 00 00 90 3C 00 10 FF 2F 00"},
        // With no status in force, "00" and "3C" are events of a delta time
        // alone; they and the unknown status inside the span are reported
        // there and stay as they are. The note goes, and so does its
        // note-off at 188; the note at 204 comes 96 earlier.
        {"no status and an unknown status inside the span", "00 3C 10 F4 10 90 3C 64 60 80 3C 00 10 90 3E 64 " + eot,
         0, 96, false, "00 " + pair_cue + " 00 3C 10 F4 6C 90 3E 64 " + eot,
         "err_[00]\nerr_[00]\nF?(f4): error!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Captured cap;
        TrackBuffer chunk = chunk_of(c.events);
        cut_span(chunk, c.t1, c.t2, c.own, cap.con);
        EXPECT_EQ(events_of(chunk), c.expected);
        EXPECT_EQ(cap.text(), c.messages);
    }
}

// A span in which many events stay: channel pressure, the second one of
// each pair in running status, among notes and volumes that go. The event
// at t1 is a volume that goes, so the Cue Point keeps its delta, and the
// note that sounds there is ended after it; the last volume stays; the
// note-off after t2 lost its note-on at t2 and goes. A few or hundreds of
// them give the same pattern.
TEST(CutSpan, ManyEventsThatStay) {
    for (int groups : {3, 300}) {
        SCOPED_TRACE(groups);
        std::string events = "00 90 3C 64 60 B0 07 10 ", expected = "00 90 3C 64 60 " + pair_cue + " 00 90 3C 00 ";
        for (int k = 0; k < groups; ++k) {
            events += "00 D0 05 00 06 00 90 3E 64 00 3E 00 00 B0 07 20 ";
            expected += "00 D0 05 00 06 ";
        }
        events += "60 90 40 64 10 40 00 " + eot;
        expected += "00 B0 07 20 10 FF 2F 00";
        Captured cap;
        TrackBuffer chunk = chunk_of(events);
        cut_span(chunk, 96, 192, false, cap.con);
        EXPECT_EQ(events_of(chunk), expected);
        EXPECT_EQ(cap.text(), "");
    }
}

namespace {

Bytes q(int key, int step = 48, int gate = 40) { return note(key, step, gate); }
const Bytes once = {0xC0, 0x0B}, pair = {0xC0, 0x0C};

Bytes notes(int first_key, int count, int step, int gate) {
    Bytes b;
    for (int k = 0; k < count; ++k) b = cat({b, note(first_key + k, step, gate)});
    return b;
}

}  // namespace

TEST(CuePoints, PairCutsEveryTrack) {
    // "[@]" at 96 and 192 in track 1; track 2 has a note starting at 96,
    // track 3 none there.
    RunResult r = convert(ZmdBuilder{}
                              .midi(cat({q(0x3C), q(0x3D), pair, q(0x3E), q(0x3F), pair, q(0x40)}))
                              .midi(notes(0x30, 8, 32, 16))
                              .midi(notes(0x50, 4, 64, 40))
                              .build());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find(std::string(text::cue_pair_count)), std::string::npos);
    // The marker's own track keeps what lies at 96, moves the note-off at 136
    // to 96 and drops the notes up to and including the note-on at 192; its
    // note-off at 232 goes too, and End of Track comes 48 after the span.
    EXPECT_EQ(hex(track_events(r.midi, 1)),
              "00 E0 00 40 00 90 3C 7F 28 3C 00 08 3D 7F 28 3D 00 08 " + pair_cue + " 00 90 3E 7F 00 3E 00 00 " +
                  pair_cue + " 30 FF 2F 00");
    // The note at 96 gets the Cue Point in front and goes; so does all up to
    // the note-on at 192, and that note's note-off at 208.
    EXPECT_EQ(hex(track_events(r.midi, 2)),
              "00 E0 00 40 00 90 30 7F 10 30 00 10 31 7F 10 31 00 10 32 7F 10 32 00 10 " + pair_cue +
                  " 20 90 37 7F 10 37 00 10 FF 2F 00");
    // The note-off at 104 is the first event after 96: it stays, at 96. The
    // note-off at 232 lost its note-on at 192.
    EXPECT_EQ(hex(track_events(r.midi, 3)), "00 E0 00 40 00 90 50 7F 28 50 00 18 51 7F 20 51 00 40 FF 2F 00");
    EXPECT_EQ(hex(track_events(r.midi, 0)), "00 FF 2F 00");
    EXPECT_EQ(check_with_readers(r.midi, Notes::must_end), "");
}

TEST(CuePoints, PairCountMessageAndSpansToTheEnd) {
    const std::string message(text::cue_pair_count);
    struct Case {
        const char* name;
        Bytes commands;
        std::string events;
        bool message;
    } cases[] = {
        // Alone, the "[@]" cuts to the end: the note-off that crosses 48
        // stays there, the rest goes, End of Track comes at 48.
        {"a single [@]", cat({q(0x3C), pair, q(0x3D), q(0x3E)}),
         "00 E0 00 40 00 90 3C 7F 28 3C 00 08 " + pair_cue + " 00 90 3D 7F 00 3D 00 00 FF 2F 00", true},
        {"a [!] with no later marker", cat({q(0x3C), once, q(0x3D), q(0x3E)}),
         "00 E0 00 40 00 90 3C 7F 28 3C 00 08 FF 07 03 5B 21 5D 00 90 3D 7F 00 3D 00 00 FF 2F 00", false},
        // The third "[@]" stays as a plain Cue Point, 48 earlier; the
        // note-off before it lost its note-on at the span's end.
        {"three [@]", cat({pair, q(0x3C), pair, q(0x3D), pair, q(0x3E)}),
         "00 " + pair_cue + " 00 E0 00 40 00 90 3C 7F 00 3C 00 00 " + pair_cue + " 30 " + pair_cue +
             " 00 90 3E 7F 28 3E 00 08 FF 2F 00",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = convert(ZmdBuilder{}.midi(c.commands).build());
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(hex(track_events(r.midi, 1)), c.events);
        EXPECT_EQ(r.err.find(message) != std::string::npos, c.message);
        EXPECT_EQ(check_with_readers(r.midi, Notes::must_end), "");
    }
}

// Chunks and records set up by hand, as the converters and the
// synchronisation leave them.
TEST(CuePoints, TimesAfterSynchronisation) {
    Captured cap;
    Conversion conv;
    conv.con = cap.con;
    conv.track_count = 2;
    conv.chunks = {chunk_of(eot), chunk_of("00 90 3C 64 81 10 80 3C 00 30 90 3E 64 30 80 3E 00 " + eot),
                   chunk_of("60 90 40 64 30 " + pair_cue + " 30 80 40 00 30 90 41 64 " + eot)};
    // Track 2's "[@]" at its clock 48 follows a wait released at 96: it lies
    // at 144. Its later wait and track 1's wait do not count for it. Track
    // 1's note is ended at 144 (its note-off there goes with the span), and
    // the note-off at 240 lost its note-on at 192.
    conv.cue_records = {{48, 1, CueKind::pair}, {192, 0, CueKind::pair}};
    auto wait = [](int32_t track, int32_t clock, int32_t release) {
        return SyncRecord{.kind = SyncKind::wait, .track = track, .clock = clock, .order = 1, .release = release};
    };
    conv.sync_records = {wait(1, 0, 96), {.kind = SyncKind::signal, .track = 0, .clock = 96, .order = 1, .target = 1},
                         wait(1, 100, 1000), wait(0, 300, 500)};
    process_cue_points(conv);
    EXPECT_EQ(events_of(conv.chunks[1]), "00 90 3C 64 81 10 " + pair_cue + " 00 90 3C 00 30 FF 2F 00");
    EXPECT_EQ(events_of(conv.chunks[2]), "60 90 40 64 30 " + pair_cue + " 00 80 40 00 30 90 41 64 " + eot);
    EXPECT_EQ(conv.cue_records[0].kind, CueKind::used);
    EXPECT_EQ(conv.cue_records[1].kind, CueKind::used);
    EXPECT_EQ(cap.text(), "");
}

TEST(CuePoints, OnceSpanEndsAtNextMarkerOfItsTrack) {
    Captured cap;
    Conversion conv;
    conv.con = cap.con;
    conv.track_count = 2;
    const std::string track2 = "00 90 30 64 60 80 30 00 " + eot;
    conv.chunks = {chunk_of(eot),
                   chunk_of("00 90 3C 64 30 FF 07 03 5B 21 5D 30 80 3C 00 30 FF 07 03 5B 21 5D 30 90 3E 64 " + eot),
                   chunk_of(track2)};
    // Track 2's "[!]" at 96 neither ends nor opens a span here.
    conv.cue_records = {{48, 0, CueKind::once}, {144, 0, CueKind::once}, {96, 1, CueKind::once}};
    process_cue_points(conv);
    // The note-off at 96 is the first event after 48: it stays, at 48.
    EXPECT_EQ(events_of(conv.chunks[1]),
              "00 90 3C 64 30 FF 07 03 5B 21 5D 00 80 3C 00 00 FF 07 03 5B 21 5D 30 90 3E 64 " + eot);
    EXPECT_EQ(events_of(conv.chunks[2]), track2);
    EXPECT_EQ(conv.cue_records[0].kind, CueKind::used);  // sorted: 48, 96, 144
    EXPECT_EQ(conv.cue_records[1].kind, CueKind::once);
    EXPECT_EQ(conv.cue_records[2].kind, CueKind::used);
}

// Notes across the cut of a "[@]" pair at 96 and 192 in track 1 (its own
// notes are 48 ticks long and sound 40): a note still sounding at 96 is
// ended there, a note-off whose note-on went with the span goes, and every
// track ends the notes it starts. In a track without an event at 96 the
// first event after it stays whatever it is, so a note-off there ends its
// note at 96 as before.
TEST(CuePoints, NotesAcrossTheSpan) {
    const Bytes marked = cat({q(0x3C), q(0x3D), pair, q(0x3E), q(0x3F), pair, q(0x40)});
    const std::string head = "00 E0 00 40 00 ";  // the bend every track starts with
    // Track 1 itself: the note-off at 136 crosses 96 and stays there, the
    // note-on at 192 goes and so does its note-off at 232.
    const std::string marked_events =
        head + "90 3C 7F 28 3C 00 08 3D 7F 28 3D 00 08 " + pair_cue + " 00 90 3E 7F 00 3E 00 00 " + pair_cue + " 30 FF 2F 00";
    struct Case {
        const char* name;
        Bytes track1, track2;
        std::string events1, events2;
    };
    const Case cases[] = {
        // Key 30 from 48, key 34 from 96 (a strum of 48), both to 138.
        {"a note across the start in another track", marked, cat({rest(48, 0), chord(96, 90, 48, {0x30, 0x34})}),
         marked_events, "30 E0 00 40 00 90 30 7F 30 " + pair_cue + " 00 90 30 00 00 FF 2F 00"},
        // Keys 3D and 41 tied from 48 into the span, to 136: the first
        // note-off crosses 96 and stays, the other note is ended after it.
        {"a chord across the start in the marker's own track",
         cat({q(0x3C), chord(48, 0xFF, 0, {0x3D, 0x41}), pair, chord(48, 40, 0, {0x3D, 0x41}), q(0x3F), pair, q(0x40)}),
         q(0x30),
         head + "90 3C 7F 28 3C 00 08 3D 7F 00 41 7F 30 " + pair_cue + " 00 90 3D 00 00 90 41 00 00 " + pair_cue +
             " 30 FF 2F 00",
         head + "90 30 7F 28 30 00 08 FF 2F 00"},
        // Keys 30, 34, 37 from 48 to 138.
        {"a chord across the start", marked, cat({rest(48, 0), chord(96, 90, 0, {0x30, 0x34, 0x37})}), marked_events,
         "30 E0 00 40 00 90 30 7F 00 34 7F 00 37 7F 30 30 00 00 90 34 00 00 90 37 00 00 FF 2F 00"},
        // Its note-off at 96 goes with the span and comes back at 96.
        {"a note ending exactly at the start", marked, cat({rest(48, 0), note(0x30, 48, 48)}), marked_events,
         "30 E0 00 40 00 90 30 7F 30 " + pair_cue + " 00 90 30 00 00 FF 2F 00"},
        // Key 30 from 144 to 234: the note-off goes, End of Track (240) comes
        // 48 after the span.
        {"a note-on cut with its note-off after the span", marked, cat({rest(144, 0), note(0x30, 96, 90)}),
         marked_events, "60 E0 00 40 30 FF 2F 00"},
        // Key 30 from 48 to 238: nothing else lies in the span, so its
        // note-off only comes 96 earlier.
        {"a note across the whole span", marked, cat({rest(48, 0), note(0x30, 192, 190)}), marked_events,
         "30 E0 00 40 00 90 30 7F 5E 30 00 02 FF 2F 00"},
        // Keys 30 and 34 held from 0 until the rest's gate at 140.
        {"held keys across the span", marked, cat({{0xCD, 0x30, 0xCD, 0x34}, rest(144, 140), q(0x31)}), marked_events,
         head + "90 30 7F 00 34 7F 60 30 00 00 90 34 00 00 FF 2F 00"},
        // Key 30 tied from 48 to 234: as for the whole span.
        {"a tie across the span", marked, cat({rest(48, 0), note(0x30, 96, 0xFF), note(0x30, 96, 90), q(0x31)}),
         marked_events, "30 E0 00 40 00 90 30 7F 5A 30 00 06 31 7F 28 31 00 08 FF 2F 00"},
        // The note-on at 192 is the first event after 96: it comes at 96.
        {"no note across the span", marked, cat({q(0x30), rest(48, 0), rest(96, 0), q(0x31)}), marked_events,
         head + "90 30 7F 28 30 00 38 31 7F 28 31 00 08 FF 2F 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = convert(ZmdBuilder{}.midi(c.track1).midi(c.track2).build());
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(hex(track_events(r.midi, 1)), c.events1);
        EXPECT_EQ(hex(track_events(r.midi, 2)), c.events2);
        EXPECT_EQ(check_with_readers(r.midi, Notes::must_end), "");
    }
}
