// --info, --json and --list: the summary of small built pieces as text and
// JSON, the JSON's figures against the converted file read back by an
// outside reader, and the listing of every command code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run/conversion.h"
#include "support/run.h"
#include "text/catalogue.h"
#include "track/command_table.h"

using namespace melkon;
using namespace melkon::test;

namespace {

// One input for the tests here: a label for failure traces, the bytes of a ZMD file, and the
// switches it needs besides the mode under test. The order of the list built from it matters,
// since tests pick pieces by index.
struct Piece {
    const char* name;
    Bytes zmd;
    // Options that go with the piece whatever the mode, such as -m for the one with FM and sample
    // tracks; run_piece puts them after the mode's own.
    std::vector<std::string> switches;
};

// A title, a tempo and a MIDI track of notes around a [do]...[loop] section.
Bytes looped() {
    // [do] falls at 48 and [loop] at 48 + 48 + 96 = 192, so the section lasts 144 ticks. With the
    // default switches it repeats under a fade: the expected 29 notes are the first one plus two
    // for each of 14 passes, the last of which is cut short at tick 2058.
    return ZmdBuilder{}
        .with_common(cat({{0x7F}, str0("Tune"), {0x05}, be16(120)}))
        .midi(cat({{0xA0, 0x01}, note(60, 48, 40), {0xC0, 0x09}, note(62, 48, 40), note(64, 96, 90), {0xC0, 0x0A}}))
        .build();
}

// Pieces shared by the tests, built once on first use. Index 4 has to stay the failing one and
// index 0 has to stay one that converts, because tests name them by number. In the cue piece the
// 48 ticks between the two markers are left out of both tracks: track 2 shrinks from 192 ticks to
// 144 and loses the note that began inside the span.
const std::vector<Piece>& pieces() {
    static const std::vector<Piece> p = {
        {"a MIDI track with notes and a loop", looped(), {}},
        {"an FM track and a skipped sample channel",
         ZmdBuilder{}.track(0, cat({note(60, 48, 40), note(67, 48, 40)})).track(8, note(60, 48, 40)).build(),
         {"-m"}},
        {"a tempo change and an LFO",
         ZmdBuilder{}
             .with_common(cat({{0x05}, be16(120)}))
             .midi(cat({{0xE6}, be16(20), {0xBB, 0x01}, note(60, 96, 90), {0x91}, be16(150), note(62, 96, 90),
                        {0x91}, be16(90), note(64, 96, 90)}))
             .build(),
         {}},
        {"a cue span",
         ZmdBuilder{}
             .midi(cat({note(60, 48, 40), {0xC0, 0x0C}, note(62, 48, 40), {0xC0, 0x0C}, note(64, 48, 40)}))
             .midi(cat({rest(48, 48), note(48, 96, 90), note(50, 48, 40)}))
             .build(),
         {}},
        {"a failing file", ZmdBuilder{}.with_common({0x05, 0x00, 0x05}).midi(note(60, 48, 40)).build(), {}},
    };
    return p;
}

// Runs the piece (as song.ZMD in a directory of its own) with these switches.
RunResult run_piece(const TempDir& dir, const Piece& p, const std::vector<std::string>& mode) {
    // The input is written again on each call, so one directory can serve several runs of the same
    // piece, and files left by an earlier run can still be checked afterwards.
    write_file(dir.file("song.ZMD"), p.zmd);
    std::vector<std::string> args = mode;
    args.insert(args.end(), p.switches.begin(), p.switches.end());
    args.push_back(dir.file("song.ZMD"));
    return run_melkon(args);
}

// The text with the test directory's path as "DIR".
std::string in_dir(const TempDir& dir, std::string text) {
    // The path may occur more than once, so the search starts over after each replacement until
    // nothing is found. The path must not be empty or a part of "DIR", or the loop would never
    // end.
    for (size_t at; (at = text.find(dir.path)) != std::string::npos;) text.replace(at, dir.path.size(), "DIR");
    return text;
}

}  // namespace

// Compares whole outputs, so a change in wording, field order or rounding shows up here. The
// seconds follow from ticks and tempo at 48 ticks a quarter note: 2058 ticks at tempo 120 are
// 42.875 quarters of 0.5 s, or 21.438. In the piece with tempo changes, 96 ticks each at 120, 150
// and 90 give 1.0 + 0.8 + 1.333 = 3.133.
TEST(Inspect, SummaryAsTextAndJson) {
    struct Case {
        // Index into pieces(); a piece inserted in the middle of that list shifts the cases after
        // it.
        size_t piece;
        const char* info;
        const char* json;
    };
    // clang-format off
    const Case cases[] = {
        {0,
         R"(file: DIR/song.ZMD
title: Tune
time base: 192 (48 ticks a quarter note)
tempo: 120 at the start, 120 to 120
length: 2058 ticks, 0:21.438
tracks: 1
[do]...[loop]: yes
cue markers: 0
signature file: -
dump files: -
track 1: MIDI channel 1; 29 notes, 60 events, 2058 ticks (0:21.438); [do] at 48; [loop] at 192; fade; 0 warnings
)",
         R"({"file":"DIR/song.ZMD","title":"Tune","timebase":192,"division":48,"tempo":{"start":120,"min":120,"max":120},"ticks":2058,"seconds":21.438,"track_count":1,"loop_section":true,"cue_markers":0,"signature_file":null,"dump_files":[],"tracks":[{"number":1,"kind":"midi","channel":1,"name":null,"notes":29,"events":60,"ticks":2058,"seconds":21.438,"do_clock":48,"loop_clock":192,"effects":["fade"],"warnings":0}],"exit_code":0,"error":null,"messages":[{"kind":"progress","text":"TITLE:Tune"},{"kind":"progress","text":"MIDI ch 01 converting...[do][loop]done."}]}
)"},
        {1,
         R"(file: DIR/song.ZMD
title: -
time base: 192 (48 ticks a quarter note)
tempo: 120 at the start, 120 to 120
length: 96 ticks, 0:01.000
tracks: 2
[do]...[loop]: no
cue markers: 0
signature file: -
dump files: -
track 1: FM channel 1; 2 notes, 8 events, 96 ticks (0:01.000); 0 warnings
track 2: sample channel 1, skipped; 0 notes, 0 events, 0 ticks (0:00.000); 0 warnings
)",
         R"({"file":"DIR/song.ZMD","title":null,"timebase":192,"division":48,"tempo":{"start":120,"min":120,"max":120},"ticks":96,"seconds":1.000,"track_count":2,"loop_section":false,"cue_markers":0,"signature_file":null,"dump_files":[],"tracks":[{"number":1,"kind":"fm","channel":1,"name":null,"notes":2,"events":8,"ticks":96,"seconds":1.000,"do_clock":null,"loop_clock":null,"effects":[],"warnings":0},{"number":2,"kind":"sample_skipped","channel":1,"name":null,"notes":0,"events":0,"ticks":0,"seconds":0.000,"do_clock":null,"loop_clock":null,"effects":[],"warnings":0}],"exit_code":0,"error":null,"messages":[{"kind":"progress","text":"FMトラックも変換します。"},{"kind":"progress","text":"OPM  ch 01 converting...done."},{"kind":"progress","text":"ADPCMch 01 skipped......done."}]}
)"},
        {2,
         R"(file: DIR/song.ZMD
title: -
time base: 192 (48 ticks a quarter note)
tempo: 120 at the start, 90 to 150
length: 288 ticks, 0:03.133
tracks: 1
[do]...[loop]: no
cue markers: 0
signature file: -
dump files: -
track 1: MIDI channel 1; 3 notes, 13 events, 288 ticks (0:03.133); pitch LFO; 0 warnings
)",
         R"({"file":"DIR/song.ZMD","title":null,"timebase":192,"division":48,"tempo":{"start":120,"min":90,"max":150},"ticks":288,"seconds":3.133,"track_count":1,"loop_section":false,"cue_markers":0,"signature_file":null,"dump_files":[],"tracks":[{"number":1,"kind":"midi","channel":1,"name":null,"notes":3,"events":13,"ticks":288,"seconds":3.133,"do_clock":null,"loop_clock":null,"effects":["pitch_lfo"],"warnings":0}],"exit_code":0,"error":null,"messages":[{"kind":"progress","text":"MIDI ch 01 converting...done."}]}
)"},
        {3,
         R"(file: DIR/song.ZMD
title: -
time base: 192 (48 ticks a quarter note)
tempo: 120 at the start, 120 to 120
length: 144 ticks, 0:01.500
tracks: 2
[do]...[loop]: no
cue markers: 2
signature file: -
dump files: -
track 1: MIDI channel 1; 2 notes, 7 events, 96 ticks (0:01.000); 0 warnings
track 2: MIDI channel 1; 1 note, 4 events, 144 ticks (0:01.500); 0 warnings
)",
         R"({"file":"DIR/song.ZMD","title":null,"timebase":192,"division":48,"tempo":{"start":120,"min":120,"max":120},"ticks":144,"seconds":1.500,"track_count":2,"loop_section":false,"cue_markers":2,"signature_file":null,"dump_files":[],"tracks":[{"number":1,"kind":"midi","channel":1,"name":null,"notes":2,"events":7,"ticks":96,"seconds":1.000,"do_clock":null,"loop_clock":null,"effects":[],"warnings":0},{"number":2,"kind":"midi","channel":1,"name":null,"notes":1,"events":4,"ticks":144,"seconds":1.500,"do_clock":null,"loop_clock":null,"effects":[],"warnings":0}],"exit_code":0,"error":null,"messages":[{"kind":"progress","text":"MIDI ch 01 converting...[@][@]done."},{"kind":"progress","text":"MIDI ch 01 converting...done."}]}
)"},
        {4,
         R"()",
         R"({"file":"DIR/song.ZMD","exit_code":1,"error":"Error: illegal tempo value is specified.","messages":[{"kind":"error","text":"Error: illegal tempo value is specified."}]}
)"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Piece& p = pieces()[c.piece];
        SCOPED_TRACE(p.name);
        TempDir dir;
        const RunResult info = run_piece(dir, p, {"--info"});
        const RunResult json = run_piece(dir, p, {"--json"});
        // Only the piece at index 4 is expected to fail, and it must fail with the same code in
        // both modes.
        const int code = c.piece == 4 ? exit_error : exit_success;
        EXPECT_EQ(info.code, code);
        EXPECT_EQ(json.code, code);
        // A failed --info run must leave standard output empty, while the JSON comparison below
        // has no such exception: a failed --json run still prints an object with its exit code,
        // error and messages.
        EXPECT_EQ(in_dir(dir, info.out), code == exit_success ? std::string(c.info) : "");
        EXPECT_EQ(in_dir(dir, json.out), c.json);
        // --json alone gives the summary too, and neither writes a file.
        EXPECT_FALSE(std::filesystem::exists(dir.file("song.MID")));
        // With both switches given, --json wins and the output is the same as with it alone. The
        // paths need no replacing here, since both runs use the same directory.
        EXPECT_EQ(run_piece(dir, p, {"--info", "--json"}).out, json.out);
    }
}

// Converts each piece twice, once with --json for the summary and once for the MIDI file itself,
// and lets a Python script compare the two. An error shared by the summary and the expected
// strings of the test above would therefore still be noticed.
TEST(Inspect, JsonFiguresAreThoseOfTheWrittenFile) {
    const std::string checker = MELKON_SOURCE_DIR "/tests/readers/check_info.py";
    // A nonzero status means that Python or its mido module cannot be used. Where CI is set in the
    // environment that is a failure, so that the check cannot drop out unnoticed there; elsewhere
    // the test is skipped. Both macros return from the test.
    if (std::system("/usr/bin/python3 -c 'import mido' >/dev/null 2>&1") != 0) {
        if (std::getenv("CI")) FAIL() << "python3 mido is not installed";
        GTEST_SKIP() << "python3 mido is not installed";
    }
    // A copy, because the shared list is const and the example song is wanted in this test alone.
    std::vector<Piece> all = pieces();
    all.push_back({"the example song", read_file(MELKON_SOURCE_DIR "/examples/example.ZMD"), {}});
    for (const Piece& p : all) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        const RunResult json = run_piece(dir, p, {"--json"});
        write_file(dir.file("summary.json"), json.out);
        // The conversion gets the piece's own switches, as the --json run did; with different ones
        // the lengths and note counts of the two would not be comparable.
        const RunResult file = convert(p.zmd, p.switches);
        std::string cmd;
        // Only a successful run has a MIDI file to compare. For a failed one the inline Python
        // exits with a truth value: with exit code 1 on both sides and a non-empty error it is
        // False, which the shell sees as status 0. Unparsable JSON raises an exception and so
        // gives a nonzero status.
        if (file.code == exit_success) {
            write_file(dir.file("song.MID"), file.midi);
            cmd = "/usr/bin/python3 '" + checker + "' '" + dir.file("summary.json") + "' '" + dir.file("song.MID") + "'";
        } else {
            // A failed run: the object parses and carries the run's code and error.
            cmd = "/usr/bin/python3 -c 'import json,sys; d = json.load(open(sys.argv[1])); "
                  "sys.exit(d[\"exit_code\"] != " + std::to_string(file.code) + " or not d[\"error\"])' '" +
                  dir.file("summary.json") + "'";
        }
        // Both commands report agreement by exit status 0; the JSON is shown when they do not.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << json.out;
    }
}

// The left column is the command's offset in the file in hexadecimal, the next its time as
// bar:beat:tick, with 48 ticks a beat and four beats a bar. Times count repeats although the
// repeated commands are listed once: the repeat starts at 1:4:024, holds one note of 12 ticks and
// has two passes, so [do] comes 24 ticks later, at 2:1:000. Running values are followed too:
// velocity 100 raised by 16 makes the next note 116.
TEST(Inspect, ListingOfEveryFamilyOfCommands) {
    // Notes, rests, ties, chords, controllers, repeats and jumps, labels,
    // exclusive data, and a command cut off by the end of the data.
    const Bytes commands = cat({
        {0xA0, 0x05, 0xB9, 0x64, 0xB5, 0x07, 0x50, 0xB4, 0x40},  // program, velocity, control change, pan
        note(60, 48, 40), rest(24, 24), note(62, 24, 0xFF), long_note(0xD0, 24, 24),
        chord(48, 40, 2, {60, 64, 67}), {0xCA, 0x10},
        repeat(2, note(66, 12, 10)),
        {0xC0, 0x09}, note(69, 48, 40), {0xC0, 0x0A},
        {0xC0, 0x04}, {0xC0, 0x0B},
        {0xEB, 0x41, 0x10, 0x42, 0xEA, 0x40, 0x00, 0x7F, 0xFF},
        {0xD1, 0x00, 0x00, 0xFF, 0xC0}, {0x81},
        {0xE0, 0x3C},  // cut off: its operands run past the data
    });
    ZmdBuilder b;
    b.with_common(cat({{0x7F}, str0("Tune"), {0x05}, be16(100)}));
    // Track number 9 is listed as MIDI channel 1. The track goes into the builder's list directly,
    // and the expected listing finishes with the cut-off command, with no end line after it.
    b.tracks.push_back({9, commands, true});
    TempDir dir;
    const Piece p{"every family", b.build(), {"-f0"}};  // no fade-out ends the track at [loop]
    // The listing goes on past [loop], although the music ends there. The commands after it stand
    // at 2:3:000, 48 ticks beyond [loop], which is the length of the section.
    const RunResult r = run_piece(dir, p, {"--list"});
    EXPECT_EQ(r.code, exit_success);
    EXPECT_EQ(in_dir(dir, r.out), R"(file: DIR/song.ZMD
track 0: common section
  000008  title "Tune"
  00000E  tempo 100
  000011  end
track 1: MIDI channel 1
  00001A  1:1:000       program 5
  00001C  1:1:000       velocity 100
  00001E  1:1:000       control change controller 7 (volume) value 80
  000021  1:1:000       pan 64
  000023  1:1:000       note C4 step 48 gate 40 velocity 100
  000026  1:2:000       rest step 24 gate 24
  000029  1:2:024       note D4 step 24 gate tie velocity 100
  00002C  1:3:000       long note key tie step 24 gate 24 velocity 100
  000032  1:3:024       chord step 48 gate 40 strum 2 keys C4 E4 G4 velocity 100
  000040  1:4:024       velocity up by 16
  000042  1:4:024       repeat start mark CF passes 2
  000045  1:4:024       note F#4 step 12 gate 10 velocity 116
  000048  1:4:036       repeat end back 8
  00004B  2:1:000       [do]
  00004D  2:1:000       note A4 step 48 gate 40 velocity 116
  000050  2:2:000       [loop]
  000052  2:3:000       [$]
  000054  2:3:000       [!]
  000056  2:3:000       exclusive header maker 41 device 10 model 42
  00005A  2:3:000       exclusive data 40 00 7F
  00005F  2:3:000       detune 00 00 bend -64
  000064  2:3:000       (not a command) 81
  000065  2:3:000       (cut off) E0 3C
)");
    // --list=0 is the common section alone, --list=1 the track alone.
    const RunResult common = run_piece(dir, p, {"--list=0"});
    const RunResult track = run_piece(dir, p, {"--list=1"});
    // Both partial listings begin with the file line, so the track's is cut at its heading before
    // the two are joined. The sum must equal the full listing, so choosing a track may not alter
    // offsets or times.
    EXPECT_EQ(common.out + track.out.substr(track.out.find("track 1")), r.out);
    EXPECT_EQ(common.out.find("track 1"), std::string::npos);
    // The piece has only the common section and track 1, so asking for track 2 is an error and
    // prints nothing on standard output.
    const RunResult none = run_piece(dir, p, {"--list=2"});
    EXPECT_EQ(none.code, exit_error);
    EXPECT_EQ(none.out, "");
}

// Builds a one-command track for each of the 256 byte values and checks the listing against the
// command table, so a table entry and the way it is listed cannot drift apart.
TEST(Inspect, ListingNamesEveryCodeByTheTable) {
    for (int code = 0; code < 256; ++code) {
        const CommandEntry& e = command_table()[static_cast<size_t>(code)];
        SCOPED_TRACE(std::string(e.name) + " " + std::to_string(code));
        // The code and operands of 0x01 (for counted data, a count of 1), then the end.
        Bytes commands{static_cast<uint8_t>(code)};
        // The entry's size counts operands without the code byte: a fixed entry of size 2 gives
        // the code and two bytes of 0x01. The other kinds add nothing here and get their data
        // below.
        commands.insert(commands.end(), e.kind == OperandKind::fixed ? e.size : 0, 0x01);
        // The count takes two bytes, high byte first, and is followed by the single data byte it
        // announces.
        if (e.kind == OperandKind::counted) commands.insert(commands.end(), {0x00, 0x01, 0x01});
        // One data byte and then the 0xFF that closes this kind of data; it is separate from the
        // end of the track.
        if (e.kind == OperandKind::until_ff) commands.insert(commands.end(), {0x01, 0xFF});
        TempDir dir;
        const RunResult r = run_piece(dir, {"one code", ZmdBuilder{}.midi(commands).build(), {}}, {"--list=1"});
        // 0xC0 is a prefix whose operand selects the command, so the listing shows the name of the
        // selected entry, here the one for 0x01, in place of the prefix's own.
        const std::string name(code == 0xC0 ? score_entry(0x01).name : e.name);
        // The command's line, and the end after it.
        const size_t line = r.out.find('\n', r.out.find("track 1")) + 1;
        const std::string first = r.out.substr(line, r.out.find('\n', line) - line);
        // The two spaces in front tie the match to the start of a column, so a name found in the
        // middle of other text does not count.
        EXPECT_NE(first.find("  " + name), std::string::npos) << first;
        // Codes without a meaning must show their byte value as well, as in "(not a command) 81",
        // since the name alone would not tell them apart.
        if (e.handler == not_a_command) {
            EXPECT_NE(first.find(melkon::test::hex(Bytes{static_cast<uint8_t>(code)})), std::string::npos);
        }
        // The end line shows that the lister took no more operands than the table states; with one
        // too many it would have swallowed the end. 0xFF is exempt, being the end itself.
        if (code != 0xFF) {
            EXPECT_NE(r.out.find("  end\n", line + first.size()), std::string::npos) << r.out;
        }
    }
}

TEST(Inspect, StandardInputAndSeveralInputs) {
    TempDir dir;
    const Bytes song = pieces()[0].zmd;
    // Standard input needs no output name, since no file is written.
    const RunResult in = run_melkon({"--info", "-"}, song);
    EXPECT_EQ(in.code, exit_success);
    EXPECT_EQ(in.out.substr(0, 8), "file: -\n");
    // Several inputs: one summary after another, each headed by its name;
    // with --json one object per line, the failed one's too.
    write_file(dir.file("a.ZMD"), song);
    write_file(dir.file("b.ZMD"), pieces()[4].zmd);
    const RunResult text = run_melkon({"--info", dir.file("a.ZMD"), dir.file("b.ZMD")});
    // One failed input makes the whole run fail, yet the summary of the good one before it is
    // still printed.
    EXPECT_EQ(text.code, exit_error);
    EXPECT_EQ(in_dir(dir, text.out).substr(0, 20), "file: DIR/a.ZMD\ntitl");
    const RunResult json = run_melkon({"--json", dir.file("a.ZMD"), dir.file("b.ZMD")});
    EXPECT_EQ(json.code, exit_error);
    const std::string lines = in_dir(dir, json.out);
    // The first line break ends the object for a.ZMD. The rest is compared to its last character,
    // so the failed input must give exactly one line and nothing may follow it.
    const size_t second = lines.find('\n') + 1;
    EXPECT_EQ(lines.substr(0, 23), R"({"file":"DIR/a.ZMD","ti)");
    EXPECT_EQ(lines.substr(second), R"({"file":"DIR/b.ZMD","exit_code":1,"error":"Error: illegal tempo value is specified.","messages":[{"kind":"error","text":"Error: illegal tempo value is specified."}]})"
                                    "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.MID")));
}

TEST(Inspect, ListingIsBounded) {
    // A piece of more commands than a listing shows: the listing says where
    // it stops, and the commands after it are left out.
    TempDir dir;
    write_file(dir.file("song.ZMD"), ZmdBuilder{}.midi(cat({note(60, 1, 1), note(62, 1, 1), note(64, 1, 1)})).build());
    // The limit is lowered on the Conversion before the run, so three commands are enough to reach
    // it. It covers the piece as a whole, not a track: the end of the common section uses one,
    // which leaves two notes and drops the third. Stopping early still counts as success.
    const RunResult r = run_prepared([](Conversion& conv) { conv.limits.max_listed_commands = 3; },
                                     {"--list", dir.file("song.ZMD")});
    EXPECT_EQ(r.code, exit_success);
    EXPECT_EQ(in_dir(dir, r.out), R"(file: DIR/song.ZMD
track 0: common section
  000008  end
track 1: MIDI channel 1
  000012  1:1:000       note C4 step 1 gate 1 velocity 127
  000015  1:1:001       note D4 step 1 gate 1 velocity 127
  ... the listing stops here: it shows at most this many commands of a piece
)");
}
