// -k: the [do]...[loop] section played once and marked with control change
// 111 at [do] in each looping track and the Markers "loopStart" and
// "loopEnd" in the conductor track.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "passes/loop_points.h"
#include "support/run.h"

using namespace melkon;
using namespace melkon::test;

namespace {

const Bytes do_ = {0xC0, 0x09}, loop = {0xC0, 0x0A};
const uint8_t wait = 0x83, signal = 0xAF;

const std::string loop_start = "FF 06 09 6C 6F 6F 70 53 74 61 72 74";  // Marker "loopStart"
const std::string loop_end = "FF 06 07 6C 6F 6F 70 45 6E 64";          // Marker "loopEnd"
const std::string override_warning =
    "Warning: -k plays the [do]\x81\x60[loop] section once without a fade-out; -l, -f and -j are ignored.\n";
const std::string none_warning = "Warning: -k: no track has a [do]\x81\x60[loop] section; there is nothing to mark.\n";
const std::string differ_warning =
    "Warning: the tracks reach [do] or [loop] at different times; no loop points (control change 111, loopStart, "
    "loopEnd) are written.\n";

// Track 1 on channel 1 plays 48 ticks, then loops 96; track 2 on channel 2
// rests 48 and loops two notes of 48. Both sections run from 48 to 144.
Bytes aligned_piece() {
    return ZmdBuilder{}
        .midi(cat({note(60, 48, 40), do_, note(62, 96, 80), loop, note(63, 24, 20)}))
        .track(10, cat({rest(48, 0), do_, note(64, 48, 40), note(65, 48, 40), loop}))
        .build();
}

// Track 2 starts its section at once but waits for track 1's signal at 48.
// A third track has a [do] and no [loop], so it has no section.
Bytes waiting_piece() {
    return ZmdBuilder{}
        .midi(cat({note(60, 48, 40), {signal, 1}, do_, note(62, 96, 80), loop}))
        .track(10, cat({{wait}, do_, note(64, 96, 80), loop}))
        .track(11, cat({rest(48, 0), do_, note(67, 48, 40)}))
        .build();
}

// Track 2's section runs from 0 to 96.
Bytes misaligned_piece() {
    return ZmdBuilder{}
        .midi(cat({note(60, 48, 40), do_, note(62, 96, 80), loop}))
        .track(10, cat({do_, note(64, 96, 80), loop, note(65, 48, 40)}))
        .build();
}

Bytes piece_without_do() {
    return ZmdBuilder{}.midi(cat({note(60, 48, 40), loop, note(62, 48, 40)})).track(10, note(64, 96, 80)).build();
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST(LoopPoints, SectionsMarkedOnlyWhenAllTracksAgree) {
    struct Case {
        const char* name;
        Bytes (*piece)();
        std::vector<std::string> switches;
        std::vector<std::string> tracks;  // exact events of each chunk; empty: not checked
        std::vector<std::string> same_as;  // switches of a run whose file is identical; empty: none
        std::string warning;               // expected on the diagnostics stream; empty: no "Warning"
    };
    const Case cases[] = {
        {"two tracks with aligned loops",
         aligned_piece,
         {"-k"},
         {"30 " + loop_start + " 60 " + loop_end + " 00 FF 2F 00",
          // The controller comes first at [do], before the sequencer's start marker.
          "00 E0 00 40 00 90 3C 7F 28 3C 00 08 B0 6F 00 00 FF 7F 02 58 00 00 90 3E 7F 50 3E 00 10 FF 7F 02 58 01 "
          "00 90 3F 7F 14 3F 00 04 FF 2F 00",
          "30 B1 6F 00 00 FF 7F 02 58 00 00 E1 00 40 00 91 40 7F 28 40 00 08 41 7F 28 41 00 08 FF 7F 02 58 01 00 "
          "FF 2F 00"},
         {},
         ""},
        {"a track that waits for the other's signal, and one with [do] alone",
         waiting_piece,
         {"-k"},
         {"30 " + loop_start + " 60 " + loop_end + " 00 FF 2F 00",
          "00 E0 00 40 00 90 3C 7F 28 3C 00 08 B0 6F 00 00 FF 7F 02 58 00 00 90 3E 7F 50 3E 00 10 FF 7F 02 58 01 "
          "00 FF 2F 00",
          // The wait moves [do] to 48 in the file; the controller goes with it.
          "30 B1 6F 00 00 FF 7F 02 58 00 00 E1 00 40 00 91 40 7F 50 40 00 10 FF 7F 02 58 01 00 FF 2F 00",
          "30 FF 7F 02 58 00 00 E2 00 40 00 92 43 7F 28 43 00 08 FF 2F 00"},
         {},
         ""},
        {"loops at different times",
         misaligned_piece,
         {"-k"},
         {},
         {"-l0", "-f0"},
         differ_warning + "  track 1: [do] at clock 48, [loop] at clock 144\n"
                          "  track 2: [do] at clock 0, [loop] at clock 96\n"},
        {"a piece without [do]", piece_without_do, {"-k"}, {}, {"-l0", "-f0"}, none_warning},
        {"-k with -l3 -f10 -j plays the section once", aligned_piece, {"-l3", "-k", "-f10", "-j"}, {}, {"-k"},
         override_warning},
        {"-k with -l2 alone: a value of its own", aligned_piece, {"-l2", "-k"}, {}, {"-k"}, override_warning},
        {"-k with -f1", aligned_piece, {"-k", "-f1"}, {}, {"-k"}, override_warning},
        {"-k with -j", aligned_piece, {"-j", "-k"}, {}, {"-k"}, override_warning},
        {"-k with -l0 -f0: what -k does anyway", aligned_piece, {"-l0", "-f0", "-k"}, {}, {"-k"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = convert(c.piece(), c.switches);
        ASSERT_EQ(r.code, 0) << r.err;
        for (size_t t = 0; t < c.tracks.size(); ++t) {
            SCOPED_TRACE("track " + std::to_string(t));
            EXPECT_EQ(hex(track_events(r.midi, t)), c.tracks[t]);
        }
        if (!c.same_as.empty()) {
            RunResult ref = convert(c.piece(), c.same_as);
            ASSERT_EQ(ref.code, 0) << ref.err;
            EXPECT_EQ(hex(r.midi), hex(ref.midi));
        }
        if (c.warning.empty()) {
            EXPECT_FALSE(contains(r.err, "Warning")) << r.err;
        } else {
            EXPECT_TRUE(contains(r.err, c.warning)) << r.err;
        }
        EXPECT_FALSE(contains(r.err, "Adjusting")) << r.err;
        EXPECT_EQ(check_with_readers(r.midi), "");
    }
}

TEST(LoopPoints, WithoutTheSwitchNothingChanges) {
    // A file converted without -k has neither the controller nor the markers.
    for (auto piece : {aligned_piece, waiting_piece}) {
        RunResult r = convert(piece(), {"-l0", "-f0"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_FALSE(contains(hex(r.midi), "6F 00 00")) << hex(r.midi);
        EXPECT_EQ(hex(track_events(r.midi, 0)), "00 FF 2F 00");
    }
}

TEST(LoopPoints, MarkersGoInTimeOrderAmongTempoEvents) {
    // Tempo 120 at 0 and 150 at 96, both from track 1: the markers at 48 and
    // 144 fall before and after the second one.
    Bytes zmd = ZmdBuilder{}
                    .midi(cat({{0x91}, be16(120), note(60, 48, 40), do_, note(62, 48, 40), {0x91}, be16(150),
                               note(62, 48, 40), loop}))
                    .build();
    RunResult r = convert(zmd, {"-k"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(hex(track_events(r.midi, 0)), "00 FF 51 03 07 A1 20 30 " + loop_start +
                                                " 30 FF 51 03 06 1A 80 30 " + loop_end + " 00 FF 2F 00");
    EXPECT_EQ(check_with_readers(r.midi), "");
}

TEST(LoopPoints, MidoReadsTheLoopPointsBack) {
    const char* python = "/usr/bin/python3";
    if (std::system((std::string(python) + " -c 'import mido' >/dev/null 2>&1").c_str()) != 0) {
        const char* ci = std::getenv("CI");
        if (ci && *ci) FAIL() << "python3-mido is not installed";
        GTEST_SKIP() << "python3-mido is not installed";
    }
    RunResult r = convert(waiting_piece(), {"-k"});
    ASSERT_EQ(r.code, 0) << r.err;
    TempDir dir;
    write_file(dir.file("f.mid"), r.midi);
    write_file(dir.file("read.py"),
               "import sys, mido\n"
               "f = mido.MidiFile(sys.argv[1])\n"
               "for n, track in enumerate(f.tracks):\n"
               "    tick = 0\n"
               "    for m in track:\n"
               "        tick += m.time\n"
               "        if m.type == 'marker':\n"
               "            print(n, tick, m.text)\n"
               "        if m.type == 'control_change' and m.control == 111:\n"
               "            print(n, tick, 'cc111', m.channel, m.value)\n");
    const std::string cmd = std::string(python) + " '" + dir.file("read.py") + "' '" + dir.file("f.mid") + "' >'" +
                            dir.file("out") + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const Bytes out = read_file(dir.file("out"));
    EXPECT_EQ(std::string(out.begin(), out.end()),
              "0 48 loopStart\n"
              "0 144 loopEnd\n"
              "1 48 cc111 0 0\n"
              "2 48 cc111 1 0\n");
}

TEST(LoopPoints, TheLoopHoldsEverythingAtItsFirstTick) {
    // [do] at 48 in two tracks, each followed by a volume, a program change
    // and, in track 1, a tempo; a tempo at [loop] (144) in track 2. The
    // controller and loopStart come before everything at 48, so that a
    // player that loops back replays them; loopEnd comes after the tempo at
    // 144.
    const Bytes volume = {0xB6, 10}, program = {0xA0, 5};
    Bytes zmd = ZmdBuilder{}
                    .midi(cat({note(60, 48, 40), do_, {0x91}, be16(100), volume, program, note(62, 96, 80), loop}))
                    .midi(cat({rest(48, 0), do_, volume, program, note(64, 96, 80), {0x91}, be16(150), loop}))
                    .build();
    RunResult r = convert(zmd, {"-k"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(hex(track_events(r.midi, 0)),
              "30 " + loop_start + " 00 FF 51 03 09 27 C0 60 FF 51 03 06 1A 80 00 " + loop_end + " 00 FF 2F 00");
    const std::string at_do = "B0 6F 00 00 FF 7F 02 58 00 00 B0 07 75 00 C0 04 ";
    EXPECT_EQ(hex(track_events(r.midi, 1)),
              "00 E0 00 40 00 90 3C 7F 28 3C 00 08 " + at_do + "00 90 3E 7F 50 3E 00 10 FF 7F 02 58 01 00 FF 2F 00");
    EXPECT_EQ(hex(track_events(r.midi, 2)),
              "30 " + at_do + "00 E0 00 40 00 90 40 7F 50 40 00 10 FF 7F 02 58 01 00 FF 2F 00");
    EXPECT_EQ(check_with_readers(r.midi, Notes::must_end), "");
}

TEST(LoopPoints, ControllerInFrontOfTheFirstEventAtTheLoopsTick) {
    const std::string start = "FF 7F 02 58 00", end = "FF 7F 02 58 01";
    struct Case {
        const char* name;
        std::string events;
        bool inserted;
        std::string expected;
    };
    const Case cases[] = {
        // Two events at 48 before the marker, the first in running status:
        // the controller takes its delta time, and it writes its status out.
        {"events before the marker at its tick", "00 90 3C 64 30 3C 00 00 B0 01 00 00 " + start + " 00 90 3E 64 00 " +
             end + " 00 FF 2F 00", true,
         "00 90 3C 64 30 B2 6F 00 00 90 3C 00 00 B0 01 00 00 " + start + " 00 90 3E 64 00 " + end + " 00 FF 2F 00"},
        {"the marker first in the chunk", "00 " + start + " 10 92 3C 64 00 FF 2F 00", true,
         "00 B2 6F 00 00 " + start + " 10 92 3C 64 00 FF 2F 00"},
        // Of two start markers before the end marker the last counts.
        {"the last start marker before the end", "00 " + start + " 10 " + start + " 00 " + end + " 00 FF 2F 00", true,
         "00 " + start + " 10 B2 6F 00 00 " + start + " 00 " + end + " 00 FF 2F 00"},
        {"no start marker", "00 90 3C 64 00 FF 2F 00", false, "00 90 3C 64 00 FF 2F 00"},
        {"a chunk that cannot be walked", "00 " + start + " 00 90 3C", false, "00 " + start + " 00 90 3C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackBuffer chunk;
        const Bytes b = unhex(c.events);
        chunk.bytes.insert(chunk.bytes.end(), b.begin(), b.end());
        chunk.finish();
        EXPECT_EQ(insert_loop_controller(chunk, 2), c.inserted);
        EXPECT_EQ(chunk.length() + 8, chunk.bytes.size());
        EXPECT_EQ(hex(Bytes(chunk.bytes.begin() + 8, chunk.bytes.end())), c.expected);
    }
}
