// The -j re-run: unroll counts and fade-out delays chosen per track so that
// every [do]...[loop] section ends where the longest one does.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "driver/auto_unroll.h"
#include "support/run.h"
#include "text/catalogue.h"

using namespace melkon;
using namespace melkon::test;

namespace {

const Bytes do_ = {0xC0, 0x09}, loop = {0xC0, 0x0A}, pair = {0xC0, 0x0C}, coda = {0xC0, 0x06},
            tocoda = {0xC0, 0x07}, segno = {0xC0, 0x04}, ds = {0xC0, 0x05};

Bytes notes(int key, int count) {
    Bytes b;
    for (int k = 0; k < count; ++k) b = cat({b, note(key, 48, 40)});
    return b;
}

int count_of(const std::string& s, std::string_view part) {
    int n = 0;
    for (size_t p = s.find(part); p != std::string::npos; p = s.find(part, p + part.size())) ++n;
    return n;
}

// Note-ons of one key in a track, and the time of its End of Track.
int note_ons(const Bytes& events, int key) {
    int n = 0;
    for (const TimedEvent& e : timed_events(events))
        if (e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0x90 && e.bytes[1] == key && e.bytes[2] != 0) ++n;
    return n;
}
int64_t end_time(const Bytes& events) {
    auto ev = timed_events(events);
    return ev.empty() ? -1 : ev.back().time;
}

// Track 1 loops from 96 to 480, track 2 from 0 to 192.
Bytes worked_example() {
    return ZmdBuilder{}
        .midi(cat({rest(96, 96), do_, notes(0x3C, 8), loop}))
        .track(10, cat({do_, notes(0x40, 4), loop}))
        .build();
}

}  // namespace

TEST(AutoUnroll, PlanPerTrack) {
    struct {
        const char* name;
        int32_t do_clock, loop_clock, longest, l0, d0;
        UnrollPlan plan;
    } cases[] = {
        {"track 1 of the worked example", 96, 480, 864, 2, 0, {2, 0}},
        {"track 2: four passes, 96 ticks over", 0, 192, 864, 2, 0, {4, 96}},
        {"the first pass's delay counts in", 0, 192, 864, 2, 100, {5, 4}},
        {"no section keeps the given values", 100, 100, 864, 3, 7, {3, 7}},
        {"[loop] before [do]: the division truncates toward zero", 500, 200, 864, 2, 0, {-1, 64}},
        {"-2^31 / -1 wraps instead of trapping", 1, 0, INT32_MAX, 2, 2, {INT32_MIN, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnrollPlan p = plan_unroll(c.do_clock, c.loop_clock, c.longest, c.l0, c.d0);
        EXPECT_EQ(p.loop_count, c.plan.loop_count);
        EXPECT_EQ(p.fade_delay, c.plan.fade_delay);
    }
}

TEST(AutoUnroll, WorkedExampleUnrollsToTheLongestTrack) {
    RunResult r = convert(worked_example(), {"-j", "-f0"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count_of(r.err, text::adjusting_unroll), 1);
    EXPECT_EQ(r.out, std::string(text::mode_auto_unroll) + "\n");
    EXPECT_EQ(note_ons(track_events(r.midi, 1), 0x3C), 16);  // 2 passes of 8
    EXPECT_EQ(note_ons(track_events(r.midi, 2), 0x40), 16);  // 4 passes of 4
    // Each track was converted twice: two progress lines apiece.
    EXPECT_EQ(count_of(r.err, "MIDI ch 01 converting..."), 2);
    EXPECT_EQ(count_of(r.err, "MIDI ch 02 converting..."), 2);
    EXPECT_EQ(check_with_readers(r.midi), "");
}

TEST(AutoUnroll, FadeOutsStartTogether) {
    // Both sections reach 864, track 2 by its 96 ticks of fade-out delay, so
    // both fades end at the same tick; without -j track 2 ends 480 earlier.
    RunResult with = convert(worked_example(), {"-j"});
    RunResult without = convert(worked_example());
    ASSERT_EQ(with.code, 0) << with.err;
    ASSERT_EQ(without.code, 0) << without.err;
    EXPECT_EQ(end_time(track_events(with.midi, 1)), end_time(track_events(with.midi, 2)));
    EXPECT_EQ(end_time(track_events(without.midi, 1)) - end_time(track_events(without.midi, 2)), 480);
    EXPECT_EQ(check_with_readers(with.midi), "");
}

TEST(AutoUnroll, NoSectionNoSecondPass) {
    Bytes zmd = ZmdBuilder{}.midi(cat({notes(0x3C, 2), pair, notes(0x3D, 2), pair})).midi(notes(0x40, 3)).build();
    RunResult with = convert(zmd, {"-j"});
    RunResult without = convert(zmd);
    ASSERT_EQ(with.code, 0) << with.err;
    EXPECT_EQ(count_of(with.err, text::adjusting_unroll), 0);
    EXPECT_EQ(count_of(with.err, "converting..."), 2);
    EXPECT_EQ(hex(with.midi), hex(without.midi));
}

TEST(AutoUnroll, GeneratedPieceConvertsToValidFiles) {
    // Four tracks: nested repeats, a dal segno with its coda, a [do]...[loop]
    // section and a "[@]" pair spread over two tracks, and a wait for a signal.
    const Bytes t1 = cat({repeat(2, cat({notes(0x3C, 1), repeat(3, notes(0x3E, 2))})), segno, notes(0x40, 2), tocoda,
                          notes(0x41, 2), ds, coda, notes(0x43, 1), pair, do_, notes(0x45, 3), loop});
    const Bytes t2 = cat({{0x83}, notes(0x30, 4), do_, repeat(2, notes(0x32, 2)), loop, notes(0x34, 2)});
    const Bytes t3 = cat({notes(0x50, 6), {0xAF, 0x01}, repeat(4, cat({{0xB5, 0x07, 0x40}, notes(0x52, 1)})), pair,
                          notes(0x54, 4)});
    const Bytes t4 = cat({{0xA0, 0x05}, repeat(2, cat({notes(0x60, 2), repeat(2, notes(0x62, 1))})), do_,
                          notes(0x64, 2), loop});
    const Bytes zmd = ZmdBuilder{}.track(9, t1).track(10, t2).track(11, t3).track(12, t4).build();
    for (const char* j : {"", "-j"}) {
        SCOPED_TRACE(j);
        RunResult r = convert(zmd, j[0] ? std::vector<std::string>{j} : std::vector<std::string>{});
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(chunks(r.midi).size(), 6u);
        EXPECT_EQ(count_of(r.err, text::setting_sync), j[0] ? 2 : 1);
        // With -j only the second pass's two markers are left.
        EXPECT_EQ(count_of(r.err, text::cue_pair_count), 0);
        EXPECT_EQ(check_with_readers(r.midi), "");
    }
}
