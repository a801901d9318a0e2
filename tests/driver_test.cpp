// The run as a whole: the smallest files, the header and the written output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "driver/program.h"
#include "support/run.h"
#include "text/catalogue.h"

using namespace melkon;
using namespace melkon::test;

TEST(Driver, MinimalFileGivesHeaderAndConductorTrack) {
    RunResult r = convert(ZmdBuilder{}.build());
    ASSERT_EQ(r.code, 0) << r.err;
    // After the length of 6 come format 1, one track and division 0x30 = 48. The track's four data
    // bytes are a zero delta time and End of Track.
    EXPECT_EQ(hex(r.midi),
              "4D 54 68 64 00 00 00 06 00 01 00 01 00 30 "
              "4D 54 72 6B 00 00 00 04 00 FF 2F 00");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(check_with_readers(r.midi), "");
}

TEST(Driver, OneChunkPerTrack) {
    RunResult r = convert(ZmdBuilder{}.midi({}).midi({}).build());
    ASSERT_EQ(r.code, 0) << r.err;
    auto c = chunks(r.midi);
    // Two MIDI tracks make four chunks: the header, the conductor track, then the two tracks, so
    // c[2] is the first MIDI track.
    ASSERT_EQ(c.size(), 4u);
    // Byte 11 is the low byte of the track count, after 4 bytes of id, 4 of length and 2 of
    // format. The conductor track counts too.
    EXPECT_EQ(r.midi[11], 3);
    EXPECT_EQ(hex(c[2].data), "00 FF 2F 00");
}

namespace {

std::string mode_lines() {
    std::string s;
    // The list order is the order the output must have, whatever order the switches came in.
    for (auto l : {text::mode_timer_a, text::mode_fm_tracks, text::mode_init_codes, text::mode_auto_unroll})
        s += std::string(l) + "\n";
    return s;
}

// A run with the limits set as given, fed stdin_data.
RunResult run_limited(Limits limits, const std::vector<std::string>& args, const Bytes& stdin_data = {}) {
    return run_prepared([&](Conversion& conv) { conv.limits = limits; }, args, stdin_data);
}

}  // namespace

TEST(Driver, NoArgumentsPrintsTheUsage) {
    RunResult r = run_melkon({});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, banner());
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.out.rfind(std::string(text::usage1) + "\n", 0), 0u);
    // The last usage line and its newline must end the output, with nothing after them.
    EXPECT_EQ(r.out.size() - r.out.rfind(std::string(text::usage17)), text::usage17.size() + 1);
}

TEST(Driver, SwitchesWithoutAnInput) {
    // The x is taken as the value of -o, so it does not count as an input.
    RunResult r = run_melkon({"-a", "-o", "x"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, banner() + std::string(text::no_input));
    EXPECT_EQ(r.out, "");
}

TEST(Driver, ModeLinesInTheirOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        std::string out;
    } cases[] = {
        {"none", {}, ""},
        {"all four, given in another order", {"-j", "-i", "-m", "-a"}, mode_lines()},
        {"-i with a value", {"-i5"}, std::string(text::mode_init_codes) + "\n"},
        {"timer A only", {"-A"}, std::string(text::mode_timer_a) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = convert(ZmdBuilder{}.build(), c.switches);
        // A failed ASSERT leaves the whole test, so the remaining cases do not run.
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, banner() + completed());
    }
}

TEST(Driver, ModeLinesComeAfterTheHeaderCheck) {
    ZmdBuilder v3;
    v3.version = 0x30;
    RunResult r = convert(v3.build(), {"-a"});
    EXPECT_EQ(r.code, 1);
    // Although -a was given, no mode line appears, because the version is refused first.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner() + std::string(text::v3_data));
}

TEST(Driver, StandardOutputCarriesOnlyTheMidiData) {
    TempDir dir;
    const Bytes zmd = ZmdBuilder{}.midi({}).build();
    write_file(dir.file("song.zmd"), zmd);
    RunResult file = convert(zmd);
    ASSERT_EQ(file.code, 0) << file.err;
    // The mode lines move to the diagnostics stream.
    RunResult piped = run_melkon({"-am", dir.file("song.zmd"), "-c"});
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out, as_text(file.midi));
    const std::string modes = std::string(text::mode_timer_a) + "\n" + std::string(text::mode_fm_tracks) + "\n";
    // The start and the end of the diagnostics are checked separately, so text between them would
    // not fail the test.
    EXPECT_EQ(piped.err.rfind(banner() + modes, 0), 0u);
    EXPECT_EQ(piped.err.substr(piped.err.size() - completed().size()), completed());
    EXPECT_EQ(hex(Bytes(piped.out.begin(), piped.out.end())),
              "4D 54 68 64 00 00 00 06 00 01 00 02 00 30 "
              "4D 54 72 6B 00 00 00 04 00 FF 2F 00 "
              "4D 54 72 6B 00 00 00 04 00 FF 2F 00");
}

TEST(Driver, ErrorFileReceivesEverythingAfterTheBanner) {
    TempDir dir;
    write_file(dir.file("in.zmd"), ZmdBuilder{}.build());
    // The old content must be gone afterwards, which shows that the file is overwritten and not
    // appended to.
    write_file(dir.file("ERR"), std::string("old"));
    // The overlong switch is reported but does not stop the run, which still ends with code 0.
    RunResult r = run_melkon({"-e", dir.file("ERR"), dir.file("in.zmd"), "-" + std::string(70, 'u'), "-o", dir.file("out")});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.err, banner());
    EXPECT_EQ(as_text(read_file(dir.file("ERR"))), std::string(text::option_too_long) + completed());
}

TEST(Driver, InputTooLargeForTheLimitEndsWithCode10) {
    TempDir dir;
    Bytes big = ZmdBuilder{}.build();
    // Padding to 200 bytes puts the file over the limit of 100 set below.
    big.resize(200, 0x00);
    write_file(dir.file("big.zmd"), big);
    Limits small;
    small.max_image_bytes = 100;
    RunResult named = run_limited(small, {dir.file("big.zmd"), "-o", dir.file("out")});
    EXPECT_EQ(named.code, 10);
    EXPECT_EQ(named.err, banner() + std::string(text::malloc_failed));
    // That is 100 * 200 = 20000 bytes. Input from the standard stream reports a different message
    // than a named file, with the same code.
    Bytes huge(small.max_image_bytes * 200, 0x00);
    RunResult piped = run_limited(small, {"-", "-c"}, huge);
    EXPECT_EQ(piped.code, 10);
    EXPECT_EQ(piped.err, banner() + std::string(text::realloc_failed));
    EXPECT_EQ(piped.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.MID")));
}

TEST(Driver, DivisionIsAQuarterOfTheTimeBase) {
    // Common command 42: time base 480 (form 1, two bytes skipped, high, low).
    RunResult r = convert(ZmdBuilder{}.with_common({0x42, 0x01, 0x00, 0x00, 0x01, 0xE0}).build());
    ASSERT_EQ(r.code, 0) << r.err;
    // The operand 0x01E0 is 480, and 480 / 4 = 120 = 0x78. Fourteen bytes cover the header chunk:
    // 8 of id and length, 6 of data.
    EXPECT_EQ(hex(Bytes(r.midi.begin(), r.midi.begin() + 14)), "4D 54 68 64 00 00 00 06 00 01 00 01 00 78");
}

TEST(Driver, StandardOutputOnATerminalIsRefused) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal here";
    // The slave side counts as a terminal, so it can stand in for standard output.
    std::FILE* terminal = std::fopen(ptsname(master), "w");
    ASSERT_NE(terminal, nullptr);
    TempDir dir;
    write_file(dir.file("song.zmd"), ZmdBuilder{}.midi(note(60, 48, 40)).build());
    std::FILE* err = std::tmpfile();
    int code = -1;
    {
        // The inner block ends the Conversion before its two streams are read and closed below.
        Conversion conv;
        conv.con.out = terminal;
        conv.con.err = err;
        code = run_program(conv, {dir.file("song.zmd"), "-c"});
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(slurp(err), banner() + std::string(text::stdout_is_terminal));
    std::fclose(err);
    std::fclose(terminal);
    close(master);
}
