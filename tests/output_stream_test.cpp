// The output file written track by track while the run goes on: the same
// bytes as the whole file assembled in memory, whatever the passes over the
// finished chunks do, and no file left behind by a run that fails half-way.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/program.h"
#include "run/conversion.h"
#include "support/run.h"
#include "support/zmd_builder.h"
#include "text/catalogue.h"

using namespace melkon;
using namespace melkon::test;

namespace {

// The file as the run assembles it in memory, with no file written.
Bytes in_memory(const Bytes& zmd, const std::vector<std::string>& switches) {
    Conversion conv;
    conv.con.out = conv.con.err = std::tmpfile();
    std::vector<std::string> args = switches;
    args.push_back("song.ZMD");
    parse_command_line(args, conv.opt, conv.con);
    conv.opt.output_name = "song.MID";
    Bytes image = zmd;
    image.insert(image.end(), 4, 0xFF);
    conv.image_size = static_cast<int64_t>(zmd.size());
    conv.image = std::move(image);
    convert_image(conv);
    Bytes midi = midi_file(conv);
    std::fclose(conv.con.err);
    return midi;
}

// The run writing to a file, each chunk going out whenever it holds `window`
// bytes while it is built.
RunResult convert_windowed(const Bytes& zmd, const std::vector<std::string>& switches, int64_t window) {
    TempDir dir;
    write_file(dir.file("song.ZMD"), zmd);
    std::vector<std::string> args = switches;
    args.insert(args.end(), {dir.file("song.ZMD"), "-o", dir.file("out.MID")});
    RunResult r = run_prepared([window](Conversion& conv) { conv.limits.write_window_bytes = window; }, args);
    if (std::filesystem::exists(dir.file("out.MID"))) r.midi = read_file(dir.file("out.MID"));
    return r;
}

size_t files_in(const TempDir& dir) {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()));
}

Bytes notes(int count, int key) {
    Bytes b;
    for (int i = 0; i < count; ++i) {
        const Bytes n = note(key + i % 12, 6, 3);
        b.insert(b.end(), n.begin(), n.end());
    }
    return b;
}

}  // namespace

// Each case puts what a pass needs into a later track, after earlier ones
// have gone to the file: a tempo change that makes the conductor track grow
// (the tracks behind it move), a wait and its signal, cue markers; and the
// switches whose passes keep every chunk in memory. Each runs with chunks
// that go out whole and with chunks that go out a few bytes at a time while
// they are built (a wait met half-way brings its track's front back).
TEST(OutputStream, GivesTheBytesOfTheFileBuiltInMemory) {
    const Bytes plain = notes(40, 48);
    const Bytes tempo = cat({{0x91}, be16(90), notes(3, 60), {0x91}, be16(150), notes(3, 62)});
    const Bytes waits = cat({notes(2, 50), {0x83}, notes(2, 52)});
    const Bytes signal = cat({notes(5, 40), {0xAF, 0x02}, notes(2, 41)});
    const Bytes cues = cat({notes(3, 60), {0xC0, 0x0C}, notes(6, 62), {0xC0, 0x0C}, notes(3, 64)});
    const Bytes once = cat({notes(4, 50), {0xC0, 0x0B}, notes(5, 52), {0xC0, 0x0C}, notes(2, 54)});
    const Bytes lone_pair = cat({notes(7, 60), {0xC0, 0x0C}, notes(6, 62)});
    const Bytes loop = cat({notes(2, 60), {0xC0, 0x09}, notes(3, 62), {0xC0, 0x0A}});
    // Enough tempo changes to move the tracks behind the conductor by more
    // than the 1 MB the move takes at a time, behind a track of some 2 MB.
    Bytes many_tempos;
    for (int i = 0; i < 120000; ++i) {
        const Bytes t = cat({{0x91}, be16(60 + i % 100), note(60, 1, 1)});
        many_tempos.insert(many_tempos.end(), t.begin(), t.end());
    }
    struct Case {
        const char* name;
        std::vector<Bytes> tracks;
        std::vector<std::string> switches;
    } cases[] = {
        {"plain tracks", {plain, plain, plain}, {}},
        {"tempo in the last track", {plain, plain, tempo}, {}},
        {"tempo moves a long file", {notes(250000, 30), many_tempos}, {}},
        {"wait and signal after two tracks", {plain, plain, waits, signal}, {}},
        {"cue markers in the last track", {plain, plain, cues}, {}},
        {"cue markers in the first track", {cues, plain, tempo, plain}, {}},
        {"a [!] span in a middle track", {plain, once, plain, cues}, {}},
        {"a [!] span alone", {plain, once, plain}, {}},
        {"a lone [@]", {plain, lone_pair, plain}, {}},
        {"cue markers, then a wait", {cues, plain, waits, signal}, {}},
        // Read from the file for the cut a few megabytes at a time.
        {"a long track cut", {cat({notes(300000, 30), {0xC0, 0x0C}, notes(5, 40), {0xC0, 0x0C}, notes(300000, 50)}), plain}, {}},
        {"loop points", {loop, plain}, {"-k"}},
        {"unroll counts", {loop, plain, tempo}, {"-j"}},
        {"no tracks", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZmdBuilder b;
        for (const Bytes& t : c.tracks) b.midi(t);
        const Bytes zmd = b.build();
        const Bytes whole = in_memory(zmd, c.switches);
        RunResult r = convert(zmd, c.switches);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.midi, whole);
        for (const int64_t window : {1, 7, 100}) {
            SCOPED_TRACE(window);
            RunResult w = convert_windowed(zmd, c.switches, window);
            ASSERT_EQ(w.code, 0) << w.err;
            EXPECT_EQ(w.midi, whole);
            EXPECT_EQ(w.err, r.err);
        }
    }
}

// A run that fails after some tracks went to the file leaves neither the
// temporary file nor a new output, and the old output stays: a track past
// the bound on all chunks together, and a write that the system refuses
// half-way (a file size limit).
TEST(OutputStream, FailureHalfWayLeavesNoFile) {
    for (int way = 0; way < 4; ++way) {
        SCOPED_TRACE(way == 0   ? "bound on all chunks"
                     : way == 1 ? "file size limit"
                     : way == 2 ? "file size limit, cue cut"
                                : "file size limit while a track goes out in windows");
        ZmdBuilder b;
        for (int t = 0; t < 4; ++t) b.midi(notes(3000, 40 + t));
        // Cue markers in the last track: the tracks go to the file uncut,
        // to come back for the cut at the end.
        if (way == 2) b.midi(cat({notes(3000, 40), {0xC0, 0x0C}, notes(3, 50), {0xC0, 0x0C}, notes(3, 60)}));
        const Bytes zmd = b.build();
        const Bytes whole = in_memory(zmd, {});
        const int64_t two_tracks = static_cast<int64_t>(whole.size()) / 2;
        TempDir dir;
        write_file(dir.file("in.zmd"), zmd);
        write_file(dir.file("out.MID"), std::string("the old file"));
        std::FILE* err = std::tmpfile();
        Conversion conv;
        conv.con.out = conv.con.err = err;
        if (way == 3) conv.limits.write_window_bytes = 64;
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        if (way == 0) {
            conv.limits.max_file_bytes = two_tracks;
        } else {
            rlimit lim = old;
            lim.rlim_cur = static_cast<rlim_t>(two_tracks);
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        const int code = run_program(conv, {dir.file("in.zmd"), "-o", dir.file("out")});
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
        std::fclose(err);
        EXPECT_EQ(code, way == 0 ? 10 : 1);
        EXPECT_EQ(as_text(read_file(dir.file("out.MID"))), "the old file");
        EXPECT_EQ(files_in(dir), 2u);
    }
}
