// Repeats with their endings, the score jumps, [do]...[loop] with its loop
// markers and fade-out, and the cue markers, as the finished track shows them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/track_unit.h"
#include "text/catalogue.h"

using namespace melkon;
using namespace melkon::test;

namespace {

// Score commands, laid out the way the offsets of the format expect them
// (repeat() is in the builder).
Bytes ending(int k, const Bytes& body) { return cat({{0xC3, static_cast<uint8_t>(k)}, be16(static_cast<int>(body.size())), body}); }
// Leaves the repeat on its last pass; `rest` is what follows up to the 0xC2.
Bytes leave_last(const Bytes& rest) { return cat({{0xC4}, be16(static_cast<int>(rest.size()) + 3), rest}); }
Bytes sub(uint8_t s) { return {0xC0, s}; }
const Bytes dc = sub(0x03), segno = sub(0x04), ds = sub(0x05), coda = sub(0x06), tocoda = sub(0x07), fine = sub(0x08),
            do_ = sub(0x09), loop = sub(0x0A), cue_once = sub(0x0B), cue_pair = sub(0x0C);

// A quarter note of the given key (48 ticks, 40 sounding).
Bytes q(int key) { return note(key, 48, 40); }

// The labels on the progress line of the only track.
std::string labels(const RunResult& r) {
    std::string s = r.err;
    const std::string head = std::string(text::banner) + "MIDI ch 01 converting...";
    if (s.rfind(head, 0) == 0) s.erase(0, head.size());
    const std::string tail = std::string(text::done) + std::string(text::completed);
    if (s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0)
        s.erase(s.size() - tail.size());
    return s;
}

// The keys that sound in a track, in order.
std::string keys_played(const Bytes& events) {
    std::string out;
    for (const TimedEvent& e : timed_events(events))
        if (e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] != 0)
            out += (out.empty() ? "" : " ") + std::to_string(e.bytes[1] - 0x3C);
    return out;
}

struct Case {
    const char* name;
    Bytes commands;
    std::vector<std::string> switches;
    std::string keys;      // the keys played, as offsets from 0x3C
    std::string progress;  // labels and messages on the progress line
};

void check(const Case& c) {
    SCOPED_TRACE(c.name);
    RunResult r = convert(ZmdBuilder{}.midi(c.commands).build(), c.switches);
    ASSERT_EQ(r.code, 0) << r.err;
    Bytes ev = track_events(r.midi, 1);
    EXPECT_EQ(keys_played(ev), c.keys);
    EXPECT_EQ(labels(r), c.progress);
    EXPECT_EQ(check_with_readers(r.midi), "");
}

}  // namespace

TEST(Repeat, TwoPassesWithOffsetEight) {
    RunResult r = convert(ZmdBuilder{}.midi(cat({{0xC1, 0xCF, 0x02}, q(0x3C), {0xC2, 0x00, 0x08}, q(0x3E)})).build());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(hex(track_events(r.midi, 1)),
              "00 E0 00 40 00 90 3C 7F 28 3C 00 08 3C 7F 28 3C 00 08 3E 7F 28 3E 00 08 FF 2F 00");
}

TEST(Repeat, PassesEndingsAndNesting) {
    const Bytes A = q(0x3C), B = q(0x3D), C = q(0x3E), D = q(0x3F), E = q(0x40);
    const Case cases[] = {
        {"0 passes play the body once", cat({repeat(0, A), B}), {}, "0 1", ""},
        {"1 pass plays it once", cat({repeat(1, A), B}), {}, "0 1", ""},
        {"3 passes", cat({repeat(3, A), B}), {}, "0 0 0 1", ""},
        {"endings on their passes, the last pass leaves at 0xC4",
         cat({repeat(3, cat({A, ending(1, B), ending(2, C), leave_last(D)})), E}), {}, "0 1 3 0 2 3 0 4", ""},
        {"nested repeats", cat({repeat(2, cat({A, repeat(2, B)})), C}), {}, "0 1 1 0 1 1 2", ""},
        {"ending 3 of a two-pass repeat is never played", cat({repeat(2, cat({A, ending(3, B)})), C}), {},
         "0 0 2", ""},
    };
    for (const Case& c : cases) check(c);
}

TEST(Repeat, BrokenStructuresAreReportedAndSkipped) {
    const Bytes A = q(0x3C);
    const std::string broken(text::repeat_broken), never(text::never_shown);
    const Case cases[] = {
        {"repeat start without 0xCF opens no level", cat({{0xC1, 0x00, 0x05}, A, {0xC2, 0x00, 0x08}}), {}, "0",
         broken + std::string(text::too_many_repeat_ends) + never},
        {"repeat end with no open repeat", cat({{0xC2, 0x00, 0x10}, A}), {}, "0",
         std::string(text::too_many_repeat_ends) + never},
        {"ending with no open repeat", cat({{0xC3, 0x02, 0x00, 0x10}, A}), {}, "0",
         std::string(text::ending_misplaced) + never},
        {"early exit with no open repeat", cat({{0xC4, 0x00, 0x10}, A}), {}, "0", ""},
        // The offset leads to the first of two no-operation bytes, not to the
        // 0xCF; playing goes on two bytes later, at the note.
        {"repeat end that misses the 0xCF", cat({{0xC1, 0xCF, 0x02, 0xF0, 0xF0}, A, {0xC2, 0x00, 0x08}}), {}, "0 0",
         broken},
    };
    for (const Case& c : cases) check(c);
}

TEST(ScoreJump, DaCapoDalSegnoCodaFine) {
    const Bytes A = q(0x3C), B = q(0x3D), C = q(0x3E), D = q(0x3F);
    const Case cases[] = {
        {"[d.c.] once, then [fine] ends", cat({A, fine, B, dc, C}), {}, "0 1 0", "[fine][d.c.][fine]"},
        {"[d.c.] jumps only once", cat({A, dc, B}), {}, "0 0 1", "[d.c.]"},
        {"[fine] before any jump is passed", cat({A, fine, B}), {}, "0 1", "[fine]"},
        {"[d.s.] back to the segno once", cat({A, segno, B, ds, C}), {}, "0 1 1 2", "[$][d.s.][d.s.]"},
        {"[d.s.] without a segno stays", cat({A, ds, B}), {}, "0 1", "[d.s.]"},
        {"[tocoda] before any mark does nothing", cat({tocoda, A}), {}, "0", "[tocoda]"},
        // Without a [coda] met before the jump, the coda is what follows [d.s.].
        {"[tocoda] after [d.s.] goes on after the jump", cat({A, segno, B, tocoda, C, ds, D}), {}, "0 1 2 1 3",
         "[$][tocoda][d.s.][tocoda]"},
        {"[tocoda] to the [coda] mark", cat({A, segno, B, tocoda, C, ds, coda, D}), {}, "0 1 2 1 3",
         "[$][tocoda][d.s.][tocoda][coda]"},
        {"[d.c.] with [tocoda] and [fine]", cat({A, tocoda, B, dc, C, fine}), {}, "0 1 0 2", "[tocoda][d.c.][tocoda][fine]"},
        {"reserved and unknown sub-commands", cat({sub(0x00), sub(0x02), sub(0x0D), sub(0xFF), A}), {}, "0",
         "[RESERVED][RESERVED][][]"},
    };
    for (const Case& c : cases) check(c);
}

namespace {

std::string format(std::string_view fmt, int n) {
    char buf[256];
    std::snprintf(buf, sizeof buf, std::string(fmt).c_str(), n);
    return buf;
}

std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(DoLoop, UnrollCountsAndFadeOut) {
    const Bytes A = q(0x3C), B = q(0x3D), C = q(0x3E), D = q(0x3F);
    const Case cases[] = {
        {"unroll 0 plays the section once", cat({A, do_, B, loop, C}), {"-l0", "-f0"}, "0 1 2", "[do][loop]"},
        {"unroll 1", cat({A, do_, B, loop, C}), {"-l1", "-f0"}, "0 1 2", "[do][loop]"},
        {"unroll 3", cat({A, do_, B, loop, C}), {"-l3", "-f0"}, "0 1 1 1 2", "[do][loop]"},
        // The pass count is never reset: a second section finds it used up.
        {"a second section plays once", cat({A, do_, B, loop, do_, C, loop, D}), {"-f0"}, "0 1 1 2 3",
         "[do][loop][do][loop]"},
        // After the two passes the section plays on while the level falls by
        // one every 256 / 20 ticks: 128 steps take 1639 ticks, 35 more notes,
        // and the track ends inside the 35th, before C.
        {"fade-out after the last pass ends the track", cat({A, do_, B, loop, C}), {}, "0" + times(" 1", 37),
         "[do][loop]"},
        {"unroll 0 with fade-out", cat({A, do_, B, loop, C}), {"-l0"}, "0" + times(" 1", 36), "[do][loop]"},
        {"unroll 1 with fade-out", cat({A, do_, B, loop, C}), {"-l1"}, "0" + times(" 1", 36), "[do][loop]"},
        {"unroll 3 with fade-out", cat({A, do_, B, loop, C}), {"-l3"}, "0" + times(" 1", 38), "[do][loop]"},
        // A fade-out delay of 96 ticks: two more notes before the level falls.
        {"fade-out delay", cat({A, do_, B, loop, C}), {"-d96"}, "0" + times(" 1", 39), "[do][loop]"},
        {"[loop] without [do]", cat({A, loop, B}), {}, "0 1", std::string(text::loop_without_do)},
    };
    for (const Case& c : cases) check(c);
}

TEST(DoLoop, UnrolledZeroTimesGetsLoopMarkers) {
    RunResult r = convert(ZmdBuilder{}.midi(cat({q(0x3C), do_, q(0x3D), loop})).build(), {"-l0", "-f0"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(hex(track_events(r.midi, 1)),
              "00 E0 00 40 00 90 3C 7F 28 3C 00 08 FF 7F 02 58 00 00 90 3D 7F 28 3D 00 08 FF 7F 02 58 01 00 FF 2F 00");
}

TEST(DoLoop, FadedOutTrackEndsOnItsLastEvent) {
    RunResult r = convert(ZmdBuilder{}.midi(cat({do_, q(0x3D), loop})).build());
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string ev = hex(track_events(r.midi, 1));
    EXPECT_EQ(ev.substr(ev.size() - 20), "28 3D 00 00 FF 2F 00");
}

TEST(DoLoop, ClocksOfDoAndFirstLoop) {
    // [do] at 192, a section of 384 ticks: the clocks do not depend on the unroll count.
    const Bytes track = cat({rest(192, 192), do_, note(0x3C, 192, 100), note(0x3E, 192, 100), loop});
    for (int unroll : {0, 1, 2, 3}) {
        SCOPED_TRACE(unroll);
        TrackUnit u(track);
        u.args.unroll = unroll;
        const ConvertedTrack done = convert_track(u.conv, u.args);
        EXPECT_EQ(done.do_clock, 192);
        EXPECT_EQ(done.loop_clock, 576);
    }
    TrackUnit none(q(0x3C));
    const ConvertedTrack done = convert_track(none.conv, none.args);
    EXPECT_EQ(done.do_clock, 0);
    EXPECT_EQ(done.loop_clock, 0);
}

TEST(CueMarker, WritesCuePointAndRecord) {
    struct {
        const char* name;
        uint8_t sub;
        const char* events;
        const char* label;
        CueKind kind;
    } cases[] = {
        {"[@]", 0x0C, "0A FF 07 03 5B 40 5D 00 FF 2F 00", "[@]", CueKind::pair},
        {"[!]", 0x0B, "0A FF 07 03 5B 21 5D 00 FF 2F 00", "[!]", CueKind::once},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackUnit u(cat({rest(10, 10), sub(c.sub)}));
        u.args.track_index = 3;
        EXPECT_EQ(u.convert(), c.events);
        EXPECT_EQ(u.errors(), std::string("MIDI ch 01 converting...") + c.label + "done.\n");
        ASSERT_EQ(u.conv.cue_records.size(), 1u);
        EXPECT_EQ(u.conv.cue_records[0].clock, 10);
        EXPECT_EQ(u.conv.cue_records[0].track, 3);
        EXPECT_EQ(u.conv.cue_records[0].kind, c.kind);
    }
}

// Data that would loop for ever, or jump out of its track, ends the track
// with a warning and still gives a valid file.
TEST(ScoreSafety, EndlessLoopsAndStrayJumpsEndTheTrack) {
    const Bytes A = q(0x3C);
    const std::string runaway = format(text::runaway_loop, 1), outside = format(text::jump_outside, 1);
    const Case cases[] = {
        // Every arrival at [loop] jumps back, and the fade-out starts afresh
        // at arrival 2 and every 1024 + 2 arrivals after it, until the jump
        // back that passes the bound.
        {"a section that takes no time, fading out", cat({A, do_, loop, A}), {}, "0",
         "[do]" + times("[loop]", (Limits{}.max_loop_backs + 1 - 2) / 1026 + 1) + runaway},
        // [d.c.] leaves the coda at the [tocoda] right after it, which then
        // jumps to itself; [d.c.] was the first of the jumps back.
        // Past a thousand prints the label is only counted.
        {"a [tocoda] that jumps to itself", cat({A, dc, tocoda}), {}, "0 0",
         "[d.c.]" + times("[tocoda]", 1000) + runaway +
             formatted(text::same_message_more, static_cast<long long>(Limits{}.max_loop_backs - 1000))},
        {"repeat end before the track's start", cat({{0xC1, 0xCF, 0x02}, A, {0xC2, 0xFF, 0xFF}, A}), {}, "0", outside},
        {"ending past the image", cat({{0xC1, 0xCF, 0x02, 0xC3, 0x02, 0xFF, 0x00}, A}), {}, "", outside},
        {"early exit past the image", cat({{0xC1, 0xCF, 0x01, 0xC4, 0xFF, 0x00}, A}), {}, "", outside},
    };
    for (const Case& c : cases) check(c);
}

// A message that one command prints over and over (a label inside nested
// repeats, a broken structure played without end) is printed a thousand
// times in a track; the prints past that are counted at the track's end.
TEST(ScoreSafety, MessagesRepeatedFarBeyondMusicAreCounted) {
    const Bytes rest = {0x80, 0x01, 0x01};
    const std::string mark = "[$]";
    auto more = [](long long n) { return formatted(text::same_message_more, n); };
    const Case cases[] = {
        {"a section played 255 times prints every pass", repeat(255, cat({segno, rest})), {}, "", times(mark, 255)},
        {"a thousand passes print every one", repeat(4, repeat(250, cat({segno, rest}))), {}, "", times(mark, 1000)},
        {"past a thousand, the rest is counted", repeat(5, repeat(255, cat({segno, rest}))), {}, "",
         times(mark, 1000) + more(275)},
        {"each command is counted on its own", repeat(5, repeat(255, cat({segno, rest, segno, rest}))), {}, "",
         times(mark + mark, 1000) + more(275) + more(275)},
    };
    for (const Case& c : cases) check(c);
}

TEST(ScoreSafety, JumpIntoTheNextTrackEndsTheTrack) {
    // Track 1's ending skips 64 bytes: beyond its end, into track 2.
    RunResult r = convert(ZmdBuilder{}
                              .midi(cat({{0xC1, 0xCF, 0x02, 0xC3, 0x02, 0x00, 0x40}, q(0x3C)}))
                              .midi(cat({q(0x3E), q(0x3E), q(0x3E)}))
                              .build());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(format(text::jump_outside, 1)), std::string::npos);
    EXPECT_EQ(keys_played(track_events(r.midi, 1)), "");
    EXPECT_EQ(keys_played(track_events(r.midi, 2)), "2 2 2");
    EXPECT_EQ(check_with_readers(r.midi), "");
}

TEST(ScoreSafety, TocodaBackBeforeItselfIsCut) {
    // [tocoda] has no pass count: leading back to an earlier [coda] it would
    // play the two notes for ever.
    RunResult r = convert(ZmdBuilder{}.midi(cat({coda, q(0x3C), tocoda})).build());
    ASSERT_EQ(r.code, 0) << r.err;
    // The label of every pass is printed a thousand times, then counted.
    const std::string tail = format(text::runaway_loop, 1) +
                             formatted(text::same_message_more, static_cast<long long>(Limits{}.max_loop_backs + 1 - 1000)) +
                             std::string(text::done) + std::string(text::completed);
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    // The file is large; the outside readers would take long over it.
    const Bytes ev = track_events(r.midi, 1);
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(hex(Bytes(ev.end() - 3, ev.end())), "FF 2F 00");
}
