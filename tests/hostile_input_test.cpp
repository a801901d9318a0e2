// Broken and malicious ZMD files: every run ends quickly with a valid MIDI
// file or a clear message and its exit code, and leaves no output file
// behind when it fails.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/program.h"
#include "support/run.h"
#include "text/catalogue.h"

using namespace melkon;
using namespace melkon::test;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Processor time of this process in milliseconds: unlike the clock on the
// wall it does not grow when other tests run beside it.
double cpu_ms() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// A guard against hangs, not a measure of speed (the benchmark measures
// that): an input that a bound should stop but does not runs for minutes,
// far past this. A sanitized build runs several times slower.
constexpr double time_budget_ms = sanitized ? 300000 : 30000;

// A ZMD header, an empty common section and a track table with these
// entries (stored offset, channel code), and nothing after it.
Bytes with_table(int16_t count, const std::vector<std::pair<uint32_t, uint8_t>>& entries) {
    Bytes z = {0x10, 'Z', 'm', 'u', 'S', 'i', 'C', 0x20, 0xFF, 0x00};  // 0xFF at 8: the table at 10
    z = cat({z, be16(static_cast<uint16_t>(count))});
    for (const auto& [offset, channel] : entries) z = cat({z, be32(offset), {0x00, channel}});
    return z;
}

// Eight nested repeats of 255 passes around a one-tick note.
Bytes repeat_bomb() {
    Bytes t;
    for (int i = 0; i < 8; ++i) t = cat({t, {0xC1, 0xCF, 0xFF}});
    t = cat({t, note(0x3C, 1, 1)});
    // Each 0xC2 leads back to its own 0xCF: 0xCF and the pass count, the
    // inner levels' starts, the note, the inner ends and its own three bytes.
    for (int i = 0; i < 8; ++i) t = cat({t, {0xC2}, be16(2 + 3 * i + 3 + 3 * i + 3)});
    return t;
}

struct Case {
    const char* name;
    Bytes zmd;
    int code;                  // expected exit code
    std::string message;       // expected in the diagnostics
    std::string mdd;           // X.MDD beside the song, when not empty
};

std::vector<Case> cases(const std::string& dir, const std::string& song) {
    std::vector<Case> v;
    // Tracks that run to the end of the file, without an end byte.
    auto unterminated = [](Bytes commands) {
        ZmdBuilder b;
        b.tracks.push_back({9, std::move(commands), true});
        return b.build();
    };
    const Bytes nothing_after_ea = unterminated(cat({note(0x3C, 48, 40), {0xEA, 0x41, 0x10, 0x42}}));
    const Bytes ec_past_end = unterminated(cat({note(0x3C, 48, 40), {0xEC, 0x10, 0x00, 0x90, 0x3C}}));
    const int64_t at = static_cast<int64_t>(ZmdBuilder{}.midi({}).track_offset(0)) + 3;

    v.push_back({"truncated header", {0x10, 'Z', 'm', 'u'}, 1, formatted(text::not_zmd, song.c_str()), ""});
    // The end of the data ends the common section; the track table that
    // should follow reads as the end marks, a count of -1.
    v.push_back({"header only", {0x10, 'Z', 'm', 'u', 'S', 'i', 'C', 0x20}, 1, formatted(text::negative_tracks, -1), ""});
    v.push_back({"track offsets past the end and before the start",
                 with_table(3, {{0x7FFFFFF0u, 9}, {0xFFFFFF00u, 9}, {0x00000000u, 9}}), 0, "", ""});
    v.push_back({"0x7FFF tracks", with_table(0x7FFF, {{0, 9}}), 1, formatted(text::too_many_tracks, 0x7FFF), ""});
    v.push_back({"negative track count", with_table(-1, {}), 1, formatted(text::negative_tracks, -1), ""});
    v.push_back({"0xEA without 0xFF before the end", nothing_after_ea, 0,
                 formatted(text::track_data_ends, 1, 0xEA, static_cast<long long>(at)), ""});
    v.push_back({"0xEC count past the end", ec_past_end, 0,
                 formatted(text::track_data_ends, 1, 0xEC, static_cast<long long>(at)), ""});
    v.push_back({"repeat end before the file",
                 ZmdBuilder{}.midi(cat({{0xC1, 0xCF, 0x02}, note(0x3C, 48, 40), {0xC2, 0xFF, 0xF0}})).build(), 0,
                 formatted(text::jump_outside, 1), ""});
    v.push_back({"zero-time [do]...[loop] with fade-out",
                 ZmdBuilder{}.midi(cat({note(0x3C, 48, 40), {0xC0, 0x09, 0xC0, 0x0A}})).build(), 0,
                 formatted(text::runaway_loop, 1), ""});
    v.push_back({"nested-repeat bomb", ZmdBuilder{}.midi(repeat_bomb()).build(), 0, formatted(text::runaway_loop, 1), ""});
    v.push_back({"signal to track 200", ZmdBuilder{}.midi(cat({note(0x3C, 48, 40), {0xAF, 200}})).build(), 0,
                 formatted(text::sync_no_such_track, 1, 201), ""});
    std::string digits;
    while (digits.size() < 10 * 1000 * 1000) digits += "12 ";
    v.push_back({"10 MB dump file of digits without F7",
                 ZmdBuilder{}.with_common(cat({{0x62}, str0("X")})).midi(note(0x3C, 48, 40)).build(), 0,
                 formatted(text::mdd_loading, (dir + "X.MDD").c_str()), "F0 " + digits});
    return v;
}

TEST(HostileInput, EachEndsQuicklyWithItsCodeAndMessage) {
    TempDir dir;
    const std::string song = dir.file("song.ZMD");
    for (const Case& c : cases(dir.path + "/", song)) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("X.MDD"));
        if (!c.mdd.empty()) write_file(dir.file("X.MDD"), c.mdd);
        write_file(song, c.zmd);
        const double start = cpu_ms();
        // The dump file is found beside the song.
        RunResult r = run_melkon({song, "-o", dir.file("out")});
        EXPECT_LT(cpu_ms() - start, time_budget_ms);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        const bool written = std::filesystem::exists(dir.file("out.MID"));
        EXPECT_EQ(written, c.code == 0);
        if (written) {
            const Bytes midi = read_file(dir.file("out.MID"));
            EXPECT_EQ(check_with_readers(midi), "");
            std::filesystem::remove(dir.file("out.MID"));
        }
    }
}

TEST(HostileInput, TracksOutsideTheImageAreEmpty) {
    RunResult r = convert(with_table(2, {{0x7FFFFFF0u, 9}, {0xFFFFFF00u, 10}}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(hex(track_events(r.midi, 1)), "00 FF 2F 00");
    EXPECT_EQ(hex(track_events(r.midi, 2)), "00 FF 2F 00");
}

// The chunks together are bounded as well as each one: the run ends with the
// allocation message and code 10 once the tracks pass the bound, and no
// file is written.
TEST(HostileInput, TracksTogetherPastTheFileBoundEndTheRun) {
    TempDir dir;
    Bytes melody;
    for (int i = 0; i < 20; ++i) melody = cat({melody, note(0x3C + i, 48, 40)});
    write_file(dir.file("song.ZMD"), ZmdBuilder{}.midi(melody).midi(melody).build());
    auto run_with_bound = [&](int64_t bound) {
        std::FILE* err = std::tmpfile();
        Conversion conv;
        set_up(conv);
        conv.limits.max_file_bytes = bound;
        conv.con.err = err;
        const int code = run_program(conv, {dir.file("song.ZMD"), "-o", dir.file("out")});
        std::fclose(err);
        return code;
    };
    ASSERT_EQ(run_with_bound(int64_t{1} << 30), 0);
    // The bound counts the chunks, not the 14 bytes of MThd.
    const int64_t chunks = static_cast<int64_t>(std::filesystem::file_size(dir.file("out.MID"))) - 14;
    std::filesystem::remove(dir.file("out.MID"));
    EXPECT_EQ(run_with_bound(chunks - 1), 10);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.MID")));
    EXPECT_EQ(run_with_bound(chunks), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("out.MID")));
}

// The MIDI data of all tracks is bounded far beyond any piece: the track
// that takes it past the bound is cut with a warning (the file is still
// written), and -l with more passes raises the bound in proportion.
TEST(HostileInput, TracksPastTheBoundOnMidiDataAreCut) {
    TempDir dir;
    Bytes melody;
    for (int i = 0; i < 20; ++i) melody = cat({melody, note(0x3C + i, 48, 40)});
    write_file(dir.file("song.ZMD"), ZmdBuilder{}.midi(melody).midi(melody).build());
    struct Run {
        int code;
        std::string err;
        Bytes midi;
    };
    auto run_with_bound = [&](int64_t bound, std::vector<std::string> args) {
        std::FILE* err = std::tmpfile();
        Run r;
        {
            Conversion conv;
            conv.limits.max_midi_bytes = bound;
            conv.con.err = err;
            args.insert(args.end(), {dir.file("song.ZMD"), "-o", dir.file("out")});
            r.code = run_program(conv, args);
        }
        std::fflush(err);
        std::rewind(err);
        for (int c; (c = std::fgetc(err)) != EOF;) r.err.push_back(static_cast<char>(c));
        std::fclose(err);
        r.midi = read_file(dir.file("out.MID"));
        std::filesystem::remove(dir.file("out.MID"));
        return r;
    };
    const Run whole = run_with_bound(int64_t{1} << 26, {});
    ASSERT_EQ(whole.code, 0);
    // The bound counts the chunks, up to the last command of track 2 (its
    // End of Track comes after the check).
    const int64_t chunks = static_cast<int64_t>(whole.midi.size()) - 14 - 4;
    const std::string warning = formatted(text::file_too_large, 2, 0LL, 960L);
    EXPECT_EQ(run_with_bound(chunks, {}).err, whole.err);
    const Run cut = run_with_bound(chunks - 1, {});
    ASSERT_EQ(cut.code, 0);
    EXPECT_EQ(cut.midi, whole.midi);
    EXPECT_NE(cut.err.find("converting..." + warning + "done."), std::string::npos) << cut.err;
    const Run earlier = run_with_bound(chunks - 7, {});
    EXPECT_EQ(hex(track_events(earlier.midi, 1)), hex(track_events(whole.midi, 1)));
    const Bytes events2 = track_events(earlier.midi, 2);
    EXPECT_EQ(hex(Bytes(events2.end() - 10, events2.end())), "08 4E 7F 28 4E 00 08 FF 2F 00");
    EXPECT_NE(earlier.err.find(formatted(text::file_too_large, 2, 0LL, 912L)), std::string::npos);
    // Twice the passes of the default two, twice the bound.
    EXPECT_EQ(run_with_bound((chunks + 1) / 2, {"-l4"}).err, whole.err);
    EXPECT_NE(run_with_bound((chunks + 1) / 2, {"-l3"}).err, whole.err);
    EXPECT_EQ(check_with_readers(cut.midi), "");
}

// Inputs that once crashed or hung a run, one folder each: song.ZMD, the
// switches in args (one a line), the exit code in expect, and song.sig or
// X.MDD when the run read them. Each must end in time with its exit code and,
// when it succeeds, a MIDI file. Two files are optional: size_below, a bound
// on the size of the MIDI file, and messages, lines "N text": the
// diagnostics hold the (ASCII) text exactly N times.
TEST(HostileInput, RegressionsEndWithTheirExitCodes) {
    const std::filesystem::path root = std::filesystem::path(MELKON_SOURCE_DIR) / "tests" / "regressions";
    ASSERT_TRUE(std::filesystem::is_directory(root));
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (!entry.is_directory()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        TempDir dir;
        for (const auto& f : std::filesystem::directory_iterator(entry.path()))
            std::filesystem::copy_file(f.path(), dir.file(f.path().filename().string()));
        std::vector<std::string> args;
        std::ifstream arg_file(dir.file("args"));
        for (std::string line; std::getline(arg_file, line);)
            if (!line.empty()) args.push_back(line);
        int expected = -1;
        std::ifstream(dir.file("expect")) >> expected;
        args.insert(args.end(), {dir.file("song.ZMD"), "-o", dir.file("out")});

        // Some of them run up to the bounds of a whole piece, which take
        // longer than the table above.
        const double start = cpu_ms();
        RunResult r = run_melkon(args);
        EXPECT_LT(cpu_ms() - start, 2 * time_budget_ms);
        EXPECT_EQ(r.code, expected);
        const bool written = std::filesystem::exists(dir.file("out.MID"));
        EXPECT_EQ(written, r.code == 0);
        // The outside readers take seconds over a large file; the fuzz
        // targets check those with their own reader.
        if (written && std::filesystem::file_size(dir.file("out.MID")) < 100000) {
            EXPECT_EQ(check_with_readers(read_file(dir.file("out.MID"))), "");
        }
        if (std::ifstream size_file(dir.file("size_below")); size_file && written) {
            uintmax_t below = 0;
            size_file >> below;
            EXPECT_LT(std::filesystem::file_size(dir.file("out.MID")), below);
        }
        std::ifstream message_file(dir.file("messages"));
        for (std::string line; std::getline(message_file, line);) {
            if (line.empty()) continue;
            const size_t space = line.find(' ');
            const std::string text = line.substr(space + 1);
            size_t n = 0;
            for (size_t at = r.err.find(text); at != std::string::npos; at = r.err.find(text, at + text.size())) ++n;
            EXPECT_EQ(n, std::stoul(line.substr(0, space))) << text;
        }
    }
}

// Under a small address space the image itself cannot be held: the run ends
// with the allocation message and code 10, and writes no file.
TEST(HostileInput, AllocationFailureEndsWithCode10) {
    if (sanitized) GTEST_SKIP() << "the sanitizers reserve far more address space than the limit allows";
    TempDir dir;
    const std::string song = dir.file("big.ZMD");
    write_file(song, ZmdBuilder{}.build());
    std::filesystem::resize_file(song, 512u << 20);  // a sparse file of 512 MB
    int pipe_fd[2];
    ASSERT_EQ(pipe(pipe_fd), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fd[0]);
        rlimit lim{256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &lim);
        RunResult r = run_melkon({song, "-o", dir.file("out")});
        const std::string report = std::to_string(r.code) + "\n" + r.err;
        if (write(pipe_fd[1], report.data(), report.size()) < 0) _exit(2);
        _exit(0);
    }
    close(pipe_fd[1]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
    close(pipe_fd[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(report, "10\n" + std::string(text::banner) + std::string(text::malloc_failed));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.MID")));
}

}  // namespace
