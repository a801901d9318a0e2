// The conductor track built from the common command section: tempo, time
// base, exclusive blocks, texts, skipped and undefined commands, waveforms,
// the copyright notice and the time at which the tracks' music begins.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>

#include "conductor/common.h"
#include "run/conversion.h"
#include "support/run.h"
#include "text/catalogue.h"

using namespace melkon::test;
namespace text = melkon::text;

namespace {


Bytes conductor(const RunResult& r) { return track_events(r.midi, 0); }

// A delta time of 0 and the end-of-track meta event. Each expected string ends with it, and a
// conductor track without other events holds it alone.
const std::string eot = "00 FF 2F 00";

// Absolute time of the first key-on in track t, or -1.
int64_t first_key_on(const Bytes& midi, size_t t) {
    // A key-on with velocity 0 is a key-off in MIDI, so it doesn't count. The size test comes
    // before bytes[2] is read, and the 0xF0 mask lets a key-on of whatever channel match.
    for (const TimedEvent& e : timed_events(track_events(midi, t)))
        if ((e.bytes[0] & 0xF0) == 0x90 && e.bytes.size() == 3 && e.bytes[2] != 0) return e.time;
    return -1;
}

// Runs the common section of a ZMD image (without its end marks) alone.
struct CommonRun {
    // Stays open to the tests after the run, which read the waveforms, common_end and image_size
    // from it.
    melkon::Conversion conv;
    std::string err;
    explicit CommonRun(Bytes image) {
        // The size is taken before the four end marks are added, so image_size marks the end of
        // the data while the buffer goes on for four more bytes. Taking it afterwards would count
        // the marks as data.
        conv.image_size = static_cast<int64_t>(image.size());
        image.insert(image.end(), 4, 0xFF);
        conv.image = std::move(image);
        conv.con.err = std::tmpfile();
        // makecommon writes the conductor track into chunk 0, so that chunk has to exist before
        // the call.
        conv.chunks.assign(1, melkon::TrackBuffer());
        melkon::makecommon(conv);
        std::rewind(conv.con.err);
        for (int ch; (ch = std::fgetc(conv.con.err)) != EOF;) err.push_back(static_cast<char>(ch));
        // The messages are in err by now. conv.con.err is a closed stream from here on, so nothing
        // that reports through conv may run after the constructor.
        std::fclose(conv.con.err);
    }
    std::string events() const {
        const auto& b = conv.chunks[0].bytes;
        // The first 8 bytes are the chunk's type and length. Without them the string has the same
        // form as hex(conductor(r)) and can be compared with the same expected text.
        return hex(Bytes(b.begin() + 8, b.end()));
    }
};

}  // namespace

// The event holds microseconds per quarter note, 60000000 / tempo, in three bytes. 120 gives
// 500000 = 07 A1 20 with or without -u. 70 gives 857142.86, which is cut to 0D 14 36 and with -u
// rounded to 0D 14 37. The limits 30 and 300 are themselves allowed.
TEST(Common, TempoEvent) {
    struct Case {
        const char* name;
        int tempo;
        std::vector<std::string> switches;
        std::string events;  // empty: the run ends with the tempo error
    } cases[] = {
        {"120", 120, {}, "00 FF 51 03 07 A1 20"},
        {"120 rounded", 120, {"-u"}, "00 FF 51 03 07 A1 20"},
        {"70 truncated", 70, {}, "00 FF 51 03 0D 14 36"},
        {"70 rounded", 70, {"-u"}, "00 FF 51 03 0D 14 37"},
        {"lowest", 30, {}, "00 FF 51 03 1E 84 80"},
        {"highest", 300, {}, "00 FF 51 03 03 0D 40"},
        {"too slow", 29, {}, ""},
        {"too fast", 301, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = convert(ZmdBuilder{}.with_common(cat({{0x05}, be16(c.tempo)})).build(), c.switches);
        if (c.events.empty()) {
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(progress(r), std::string(text::illegal_tempo));
            EXPECT_TRUE(r.midi.empty());
        } else {
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(hex(conductor(r)), c.events + " " + eot);
        }
    }
}

// The byte after 0x42 is the time base, unless it is 1, in which case the word in the last two
// operand bytes is. The division is a quarter of it: 0x0180 = 384 gives 96 = 00 60, and 96 gives
// 24 = 00 18. A time base of 3 gives 0 and ends the run. In the last case a 0 is replaced by a
// later 0x42, so a bad value must not end the run as soon as it is read.
TEST(Common, TimeBaseSetsDivision) {
    struct Case {
        const char* name;
        Bytes command;
        int code;
        std::string division;  // MThd bytes 12-13
    } cases[] = {
        {"384 from the word", {0x42, 0x01, 0x00, 0x00, 0x01, 0x80}, 0, "00 60"},
        {"96 from the first byte", {0x42, 0x60, 0x00, 0x00, 0x00, 0x00}, 0, "00 18"},
        {"the word set to 0", {0x42, 0x01, 0x00, 0x00, 0x00, 0x00}, 1, ""},
        {"the byte set to 0", {0x42, 0x00, 0x12, 0x34, 0x01, 0x80}, 1, ""},
        {"3 leaves no ticks per quarter", {0x42, 0x03, 0x00, 0x00, 0x00, 0x00}, 1, ""},
        {"the last setting counts", {0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x42, 0x60, 0x00, 0x00, 0x00, 0x00}, 0, "00 18"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = convert(ZmdBuilder{}.with_common(c.command).build());
        ASSERT_EQ(r.code, c.code) << r.err;
        if (c.code == 0) {
            EXPECT_EQ(hex(Bytes(r.midi.begin() + 12, r.midi.begin() + 14)), c.division);
            EXPECT_EQ(hex(conductor(r)), eot);
        } else {
            // The message names the time base itself, not the division, so the same choice between
            // byte and word is made here: 00 12 34 01 80 reports 0, not 384.
            int tb = c.command[1] == 1 ? (c.command[4] << 8 | c.command[5]) : c.command[1];
            EXPECT_EQ(progress(r), formatted(text::timebase_too_small, tb));
            EXPECT_TRUE(r.midi.empty());
        }
    }
}

// The word after 0x18 counts the block's bytes, and each F7 closes one message. An event is the
// wait given by -x, F0, the number of bytes after the F0, and those bytes. A missing F0 is
// supplied, a missing F7 is not, and an empty block still makes one event of length 0.
TEST(Common, ExclusiveBlocks) {
    // 11 and 9 bytes, together the 20 that the block's count gives. Their event lengths are one
    // less each, 0A and 08, because the F0 is not counted.
    const Bytes two = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7,
                       0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    struct Case {
        const char* name;
        Bytes common;
        std::vector<std::string> switches;
        std::string events;
    } cases[] = {
        {"two messages, wait 5", cat({{0x18}, be16(20), two}), {"-x5"},
         "05 F0 0A 41 10 42 12 40 00 7F 00 41 F7 05 F0 08 43 10 4C 00 00 7E 00 F7"},
        {"no wait", cat({{0x18}, be16(20), two}), {},
         "00 F0 0A 41 10 42 12 40 00 7F 00 41 F7 00 F0 08 43 10 4C 00 00 7E 00 F7"},
        {"stored without its F0", cat({{0x18}, be16(3), {0x41, 0x42, 0xF7}}), {"-x2"}, "02 F0 03 41 42 F7"},
        {"last message without F7", cat({{0x18}, be16(3), {0xF0, 0x41, 0x42}}), {}, "00 F0 02 41 42"},
        {"L = 0 before another command", cat({{0x18}, be16(0), {0x61}, str0("A")}), {"-x7"},
         "07 F0 00 00 FF 01 01 41"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = convert(ZmdBuilder{}.with_common(c.common).build(), c.switches);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(hex(conductor(r)), c.events + " " + eot);
        EXPECT_EQ(progress(r), "");
    }
}

TEST(Common, LongExclusiveBlockGrowsTheTrack) {
    // 30000 one-byte messages (a lone F7 each) make 120000 bytes of events
    // from one command.
    const int n = 30000;
    // The tempo command behind the block shows that reading goes on exactly after its 30000 bytes.
    RunResult r = convert(ZmdBuilder{}.with_common(cat({{0x18}, be16(n), Bytes(n, 0xF7), {0x05}, be16(120)})).build());
    ASSERT_EQ(r.code, 0) << r.err;
    Bytes expect;
    for (int i = 0; i < n; ++i) expect.insert(expect.end(), {0x00, 0xF0, 0x01, 0xF7});
    expect.insert(expect.end(), {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00});
    EXPECT_EQ(conductor(r), expect);
}

TEST(Common, TextsAndSkippedCommands) {
    // The filler bytes are chosen to show up: 0x7F is the title command and 0x05 the tempo
    // command, so a skip that stops too early would leave a stray event. After the 19 bytes of
    // 0x40 comes a word: 0 means that no string follows, 1 that one does.
    const Bytes common = cat({{0x7F}, str0("ABC"),
                              {0x04}, Bytes(56, 0x7F),
                              {0x1B}, Bytes(56, 0x05),
                              {0x40}, Bytes(19, 0x7F), be16(0),
                              {0x40}, Bytes(19, 0x00), be16(1), str0("x.pcm"),
                              {0x60}, str0("list"),
                              {0x63}, str0("block"),
                              {0x15},
                              {0x61}, str0("memo")});
    RunResult r = convert(ZmdBuilder{}.with_common(common).build());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(hex(conductor(r)), "00 FF 03 03 41 42 43 00 FF 01 04 6D 65 6D 6F " + eot);
    // The title is reported as well as written to the track, while the memo goes to the track
    // only.
    EXPECT_EQ(progress(r), "TITLE:ABC\n" + std::string(text::skip_adpcm_config) + std::string(text::skip_adpcm_config) +
                               std::string(text::skip_adpcm_list) + std::string(text::skip_adpcm_block));
}

TEST(Common, UndefinedCommandIsReportedAndSkipped) {
    // 24 commands that do nothing put the unknown code at offset 32.
    RunResult r = convert(ZmdBuilder{}.with_common(cat({Bytes(24, 0x15), {0x33, 0x7F}, str0("T")})).build());
    ASSERT_EQ(r.code, 0) << r.err;
    // Offset 32 is the 8 header bytes plus the 24 commands of one byte each.
    EXPECT_EQ(progress(r), formatted(text::undefined_common, 32L, 0x33u) + "TITLE:T\n");
    EXPECT_NE(progress(r).find("makecommon:32"), std::string::npos);
    // Only the unknown code itself is passed over. The 0x7F right behind it is read as the title
    // command.
    EXPECT_EQ(hex(conductor(r)), "00 FF 03 01 54 " + eot);
}

TEST(Common, Waveforms) {
    // The operands of 0x4A are the number of points, the waveform's number, its loop type, the
    // loop point and then the points as signed words, so 0xFF00 becomes -256. 8 and 31 are the
    // lowest and highest numbers accepted.
    CommonRun run(ZmdBuilder{}
                      .with_common(cat({{0x4A}, be16(0), {8, 1}, be16(0),
                                        {0x4A}, be16(3), {31, 2}, be16(1), be16(100), be16(0xFF00), be16(7),
                                        {0x4A}, be16(1), {9, 0}, be16(0), be16(5),
                                        {0x4A}, be16(2), {9, 1}, be16(1), be16(1), be16(2),
                                        {0x7F}, str0("T")}))
                      .build());
    const melkon::WaveformTable& w = run.conv.waveforms;
    EXPECT_EQ(w[8].length, 0);
    EXPECT_EQ(w[8].loop_type, 1);
    EXPECT_EQ(w[31].length, 3);
    EXPECT_EQ(w[31].loop_type, 2);
    EXPECT_EQ(w[31].loop_point, 1);
    EXPECT_EQ(w[31].points, (std::vector<int16_t>{100, -256, 7}));
    // The second registration of a number is the one kept.
    EXPECT_EQ(w[9].points, (std::vector<int16_t>{1, 2}));
    EXPECT_EQ(w[9].loop_point, 1);
    // The empty waveform took exactly its six operand bytes: the title follows.
    EXPECT_EQ(run.events(), "00 FF 03 01 54 " + eot);
}

TEST(Common, WaveformNumberOutsideUserRangeEndsRun) {
    struct Case {
        int number;
        std::string_view message;
    } cases[] = {{7, text::waveform_number_reserved}, {0, text::waveform_number_reserved},
                 {32, text::waveform_number_large}, {255, text::waveform_number_large}};
    // The waveforms have no points, so the number alone can end the run. 7 and 32 lie just outside
    // the range of 8 to 31, and 255 must be taken as a large number, not as -1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        RunResult r = convert(ZmdBuilder{}.with_common(cat({{0x4A}, be16(0), {static_cast<uint8_t>(c.number), 0}, be16(0)})).build());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(progress(r), formatted(c.message, c.number));
        EXPECT_TRUE(r.midi.empty());
    }
}

TEST(Common, CopyrightNoticeComesFirst) {
    TempDir dir;
    write_file(dir.file("song.sig"), std::string("\x92\x98:(C) 2024\n"));
    // The notice comes from song.sig, yet it must stand before the tempo and the title of the
    // common section, all of them at time 0.
    RunResult r = convert_in(dir, ZmdBuilder{}.with_common(cat({{0x05}, be16(120), {0x7F}, str0("T")})).build());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(hex(conductor(r)), "00 FF 02 08 28 43 29 20 32 30 32 34 00 FF 51 03 07 A1 20 00 FF 03 01 54 " + eot);
}

// The tracks start at the end of the exclusive data and set-up sequence, rounded up to a multiple
// of 192. Two messages with -x5 end at 10, giving 192; with -x97 they end at 194, giving 384. With
// nothing to send the start stays at 0. Dump messages use the -x wait too, but are 10 clocks apart
// without it.
TEST(Common, TracksBeginAfterTheExclusiveDataOnABarLine) {
    TempDir dir;
    write_file(dir.file("GS.MDD"), std::string("F0 41 F7\r\nF0 42 F7\r\n"));
    const Bytes one = {0xF0, 0x01, 0xF7};
    const Bytes three = cat({one, one, one});
    struct Case {
        const char* name;
        Bytes common;
        std::vector<std::string> switches;
        int64_t last_exclusive;  // time of the last exclusive event in track 0, -1 for none
        int64_t start;           // time of the track's first key-on
    } cases[] = {
        {"nothing to send", {}, {}, -1, 0},
        {"two messages, wait 5", cat({{0x18}, be16(6), one, one}), {"-x5"}, 10, 192},
        {"set-up sequence of 4 clocks", {}, {"-i4"}, -1, 192},
        {"wait 3: three messages and a dump of two", cat({{0x18}, be16(9), three, {0x62}, str0("GS")}), {"-x3"}, 15, 192},
        {"dump messages 10 clocks apart", cat({{0x62}, str0("GS")}), {}, 20, 192},
        {"time base 96", cat({{0x42, 0x60, 0, 0, 0, 0}, {0x18}, be16(3), one}), {"-x100"}, 100, 192},
        {"set-up of 0 clocks adds nothing", cat({{0x18}, be16(3), one}), {"-x96", "-i0"}, 96, 192},
        {"past one bar", cat({{0x18}, be16(6), one, one}), {"-x97"}, 194, 384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = convert_in(dir, ZmdBuilder{}.with_common(c.common).midi(note(60, 48, 40)).build(), c.switches);
        ASSERT_EQ(r.code, 0) << r.err;
        int64_t last = -1;
        for (const TimedEvent& e : timed_events(conductor(r)))
            if (e.bytes[0] == 0xF0) last = e.time;
        EXPECT_EQ(last, c.last_exclusive);
        EXPECT_EQ(first_key_on(r.midi, 1), c.start);
    }
}

TEST(Common, InitialDelayWithSetUpSequence) {
    // 19 set-up events 4 clocks apart end on the bar line: the sequence starts at 116.
    RunResult r = convert(ZmdBuilder{}.midi(note(60, 48, 40)).build(), {"-i4"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto ev = timed_events(track_events(r.midi, 1));
    ASSERT_FALSE(ev.empty());
    // The first event comes one wait after the start, at 120, and the nineteenth at 116 + 19 * 4 =
    // 192.
    EXPECT_EQ(ev[0].time, 116 + 4);
}

TEST(Common, CommandsCutOffByTheEndOfTheData) {
    // A command whose operands run past the data ends the section at the
    // data's end; what it would have written is not written.
    const Bytes head = {0x10, 'Z', 'm', 'u', 'S', 'i', 'C', 0x20};
    struct Case {
        const char* name;
        Bytes common;
        std::string events;
    } cases[] = {
        {"no end byte", {0x7F, 'A', 0x00, 0x15}, "00 FF 03 01 41"},
        {"title without its NUL", {0x05, 0x00, 0x78, 0x7F, 'A', 'B'}, "00 FF 51 03 07 A1 20"},
        {"text without its NUL", {0x61, 'A'}, ""},
        {"dump file name without its NUL", {0x62, 'A'}, ""},
        {"exclusive block longer than the data", {0x18, 0x10, 0x00, 0xF0, 0x41, 0xF7}, ""},
        {"exclusive block reaching into the end marks", {0x18, 0x00, 0x05, 0xF0, 0x41}, ""},
        {"waveform points past the data", {0x4A, 0x00, 0x09, 0x08, 0x00, 0x00, 0x00, 0x01}, ""},
        {"skipped command past the data", {0x04, 0x00, 0x00}, ""},
        {"configuration string past the data", cat({{0x40}, Bytes(19, 0), be16(1), {'x'}}), ""},
        {"tempo word past the data", {0x7F, 'A', 0x00, 0x05}, "00 FF 03 01 41"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // makecommon is run alone because these images stop inside the common section and have no
        // track table for a whole conversion to read. In the case that reaches into the end marks,
        // the 5 bytes asked for do exist in the buffer, 2 of data and 3 marks, so the limit has to
        // be image_size and not the buffer's size.
        CommonRun run(cat({head, c.common}));
        EXPECT_EQ(run.events(), c.events.empty() ? eot : c.events + " " + eot);
        // The section ends at the end of the data, not at the start of the command that was cut
        // off.
        EXPECT_EQ(run.conv.common_end, run.conv.image_size);
    }
}

TEST(Common, WholeConductorTrack) {
    TempDir dir;
    // The line starting with a semicolon gives no event. The common section asks for SC.TXT, and
    // the dump is still found as SC.MDD.
    write_file(dir.file("SC.MDD"), std::string("; reset\r\nF0 41 10 42 12 40 00 7F 00 41 F7\r\nF0 43 10 4C 00 00 7E 00 F7\r\n"));
    write_file(dir.file("song.sig"),
               std::string("\x92\x98:(C) me\r\n\x8a\x79:Lead\r\n\x94\x8f:3/4\r\n\x92\xb2:2=D\r\n"));
    const Bytes common = cat({{0x7F}, str0("Song"),
                              {0x05}, be16(120),
                              {0x18}, be16(6), {0xF0, 0x7E, 0xF7, 0xF0, 0x7D, 0xF7},
                              {0x18}, be16(3), {0xF0, 0x7C, 0xF7},
                              {0x62}, str0("SC.TXT")});
    RunResult r = convert_in(dir, ZmdBuilder{}.with_common(common).midi(note(60, 48, 40)).build(), {"-x4"});
    ASSERT_EQ(r.code, 0) << r.err;

    std::vector<std::pair<int64_t, std::string>> got;
    for (const TimedEvent& e : timed_events(conductor(r))) got.push_back({e.time, hex(e.bytes)});
    // Five messages 4 clocks apart, from two blocks and the dump, end at 20, where bar 1 begins. A
    // bar of 3/4 is 3 * 48 = 144 clocks, so the key of bar 2 falls on 164.
    const std::vector<std::pair<int64_t, std::string>> expect = {
        {0, "FF 02 06 28 43 29 20 6D 65"},
        {0, "FF 03 04 53 6F 6E 67"},
        {0, "FF 51 03 07 A1 20"},
        {4, "F0 02 7E F7"},
        {8, "F0 02 7D F7"},
        {12, "F0 02 7C F7"},
        {16, "F0 0A 41 10 42 12 40 00 7F 00 41 F7"},
        {20, "F0 08 43 10 4C 00 00 7E 00 F7"},
        {20, "FF 58 04 03 02 18 08"},   // bar 1 begins after the exclusive data
        {164, "FF 59 02 02 00"},        // bar 2, one bar of 3/4 later
        {164, "FF 2F 00"},
    };
    EXPECT_EQ(got, expect);
    auto track1 = timed_events(track_events(r.midi, 1));
    ASSERT_FALSE(track1.empty());
    // 20 is rounded up to 192 here as well. The 3/4 of song.sig doesn't change the step, which
    // would otherwise give 144.
    EXPECT_EQ(track1[0].time, 192);
    EXPECT_EQ(hex(track1[0].bytes), "FF 03 04 4C 65 61 64");
    EXPECT_EQ(first_key_on(r.midi, 1), 192);
    EXPECT_NE(r.err.find("TITLE:Song\n"), std::string::npos);
    EXPECT_EQ(check_with_readers(r.midi), "");
}
