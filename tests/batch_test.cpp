// Several inputs in one call: the files they name, where the MIDI files go,
// the errors found before anything is converted, and the messages of each
// file as one block in input order, whatever order the conversions end in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/program.h"
#include "support/run.h"
#include "support/song_gen.h"
#include "text/catalogue.h"

using namespace melkon;
using namespace melkon::test;
namespace fs = std::filesystem;

namespace {


// Runs in dir as the current directory.
RunResult run_in(const TempDir& dir, const std::vector<std::string>& args, const Limits& limits = {}) {
    // The current directory belongs to the whole process, so it is saved here and put back after
    // the run. In between, relative names in args, and the same names echoed in messages, count
    // from dir.
    const auto before = fs::current_path();
    fs::current_path(dir.path);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    RunResult r;
    {
        // The block ends the life of conv before the two streams it points to are read and closed
        // below.
        Conversion conv;
        conv.limits = limits;
        conv.con.out = out;
        conv.con.err = err;
        r.code = run_program(conv, args);
        // An -e switch puts another stream into con.err. Closing that one flushes it to its file;
        // the comparison leaves err itself open, because it is still read below and closed at the
        // end.
        if (conv.con.err != err) std::fclose(conv.con.err);
    }
    fs::current_path(before);
    r.out = slurp(out);
    r.err = slurp(err);
    std::fclose(out);
    std::fclose(err);
    return r;
}

// Every MIDI file under dir, by its path below dir, with its bytes.
std::map<std::string, Bytes> midi_files(const TempDir& dir) {
    // Keys have forward slashes, so expected paths can be written as plain strings such as
    // out/sub/END.MID. The extension test is case-sensitive: a file ending in .mid would not be
    // listed.
    std::map<std::string, Bytes> found;
    for (const auto& e : fs::recursive_directory_iterator(dir.path))
        if (e.is_regular_file() && e.path().extension() == ".MID")
            found[e.path().lexically_relative(dir.path).generic_string()] = read_file(e.path().string());
    return found;
}

void remove_midi_files(const TempDir& dir) {
    // The loop walks a finished snapshot, not a live directory iterator, so removing files cannot
    // disturb it. Any .MID file goes, even one that serves as an input.
    for (const auto& [name, bytes] : midi_files(dir)) fs::remove(dir.file(name));
}

// One file converted alone: its messages without the banner, its stdout and its MIDI bytes.
struct Alone {
    int code;
    std::string block, out;
    Bytes midi;
};
// The result is the yardstick for the batch runs. The output goes to a scratch directory, so dir
// gains no MIDI file from this and a later midi_files(dir) shows just what the batch wrote.
Alone alone(const TempDir& dir, const std::string& input, const std::vector<std::string>& switches = {}) {
    TempDir scratch;
    std::vector<std::string> args = switches;
    args.push_back(dir.file(input));
    args.push_back("-o");
    // The name has no extension; the converter adds .MID, which is why x.MID is read back below.
    args.push_back(scratch.file("x"));
    RunResult r = run_melkon(args);
    const std::string banner(text::banner);
    // The banner appears once per run, so it is cut here and the callers put it back once in front
    // of all blocks. The loop below then strips dir.path and its slash: with dir.path as /tmp/t,
    // eight characters go from "/tmp/t/" plus name only up to the name, leaving "a.ZMD".
    std::string block = r.err.substr(banner.size());
    // Messages name the input as typed, and the batch types it relative to dir.
    for (size_t at; (at = block.find(dir.path + "/")) != std::string::npos;) block.erase(at, dir.path.size() + 1);
    return {r.code, block, r.out, read_file(scratch.file("x.MID"))};
}

std::string header(int i, int n, const std::string& name) {
    // The first argument is the number of digits in n, which holds for n up to 99: 1 for a batch
    // of 2, 2 for a batch of 12.
    return formatted(text::batch_header, n >= 10 ? 2 : 1, i, n, name.c_str());
}

struct Song {
    std::string path;
    Bytes zmd;
};

}  // namespace

// No MIDI bytes or messages are spelled out here. What a batch must give is put together from
// alone() and the catalogue, so the test holds the batch to the behaviour of single conversions.
TEST(Batch, WhichFilesAndWhereTheirMidiFilesGo) {
    TempDir dir;
    // The notes differ from song to song, so a MIDI file made from the wrong input would show in
    // the byte comparison. The two files named OPENING.ZMD exist to collide when no output
    // directory separates them.
    const std::vector<Song> songs = {
        {"a.ZMD", ZmdBuilder{}.midi(note(60, 48, 40)).build()},
        {"b.zmd", ZmdBuilder{}.midi(note(62, 24, 20)).build()},
        {"disk1/OPENING.ZMD", ZmdBuilder{}.midi(note(64, 12, 10)).build()},
        {"disk2/OPENING.ZMD", ZmdBuilder{}.midi(note(65, 12, 10)).build()},
        {"disk2/sub/END.zmd", ZmdBuilder{}.midi(note(67, 96, 90)).build()},
        {"bad.ZMD", Bytes{'n', 'o', 't', ' ', 'Z', 'M', 'D'}},
    };
    fs::create_directories(dir.file("disk1"));
    fs::create_directories(dir.file("disk2/sub"));
    // This directory serves two cases: as the target of -o, and as an input without songs. The
    // second use works because MIDI files are removed after each run; a subdirectory left behind
    // contains no song either.
    fs::create_directories(dir.file("out"));
    for (const Song& s : songs) write_file(dir.file(s.path), s.zmd);
    // A file that the directory search has to pass over: the disk2 cases expect two songs, not
    // three.
    write_file(dir.file("disk2/notes.txt"), std::string("not a song"));
    write_file(dir.file("file.txt"), std::string("a file"));
    std::map<std::string, Alone> by_input;
    for (const Song& s : songs) by_input.emplace(s.path, alone(dir, s.path));

    const std::string banner(text::banner);
    // Numbers start at 1 and the total is the length of the list. For a.ZMD and b.zmd the text is
    // header 1 of 2, the block of a.ZMD, header 2 of 2, the block of b.zmd. A name must be a key
    // of by_input, so the case with the missing file builds its text by hand.
    auto blocks = [&](std::vector<std::string> inputs) {
        std::string s;
        for (size_t i = 0; i < inputs.size(); ++i)
            s += header(static_cast<int>(i + 1), static_cast<int>(inputs.size()), inputs[i]) + by_input[inputs[i]].block;
        return s;
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        // The whole of stderr, compared exactly; stdout must be empty in all these cases.
        std::string err;
        // An empty map means the run is refused before anything is converted, so even the good
        // inputs leave no file.
        std::map<std::string, std::string> written;  // MIDI file -> the input it comes from
    } cases[] = {
        {"several files", {"a.ZMD", "b.zmd"}, 0,
         banner + blocks({"a.ZMD", "b.zmd"}) + formatted(text::batch_all_converted, 2),
         {{"a.MID", "a.ZMD"}, {"b.MID", "b.zmd"}}},
        {"a directory, recursively and sorted, .zmd in any case", {"disk2"}, 0,
         banner + blocks({"disk2/OPENING.ZMD", "disk2/sub/END.zmd"}) + formatted(text::batch_all_converted, 2),
         {{"OPENING.MID", "disk2/OPENING.ZMD"}, {"END.MID", "disk2/sub/END.zmd"}}},
        {"two inputs with one output name", {"disk1", "disk2"}, 1,
         banner + formatted(text::batch_output_clash, "disk1/OPENING.ZMD", "disk2/OPENING.ZMD", "OPENING.MID"), {}},
        {"the same file twice", {"a.ZMD", "a"}, 1, banner + formatted(text::batch_output_clash, "a.ZMD", "a", "a.MID"), {}},
        {"-o DIR keeps the paths below a directory", {"a.ZMD", "disk2/", "-o", "out"}, 0,
         banner + blocks({"a.ZMD", "disk2/OPENING.ZMD", "disk2/sub/END.zmd"}) + formatted(text::batch_all_converted, 3),
         {{"out/a.MID", "a.ZMD"}, {"out/OPENING.MID", "disk2/OPENING.ZMD"}, {"out/sub/END.MID", "disk2/sub/END.zmd"}}},
        {"-o FILE", {"a.ZMD", "b.zmd", "-o", "file.txt"}, 1, banner + formatted(text::batch_output_not_dir, "file.txt"), {}},
        {"-o naming nothing", {"disk2", "-o", "nowhere"}, 1, banner + formatted(text::batch_output_not_dir, "nowhere"), {}},
        {"-c", {"a.ZMD", "b.zmd", "-c"}, 1, banner + std::string(text::batch_to_stdout), {}},
        {"standard input", {"a.ZMD", "-"}, 1, banner + std::string(text::too_many_inputs), {}},
        {"a directory without songs", {"a.ZMD", "out"}, 1, banner + formatted(text::batch_empty_dir, "out"), {}},
        {"one failing file among good ones", {"a.ZMD", "bad.ZMD", "b.zmd"}, 1,
         banner + blocks({"a.ZMD", "bad.ZMD", "b.zmd"}) + formatted(text::batch_some_failed, 2, 1, "bad.ZMD"),
         {{"a.MID", "a.ZMD"}, {"b.MID", "b.zmd"}}},
        {"a missing file", {"gone", "a.ZMD"}, 1,
         banner + header(1, 2, "gone") + formatted(text::file_not_found, "gone") + header(2, 2, "a.ZMD") +
             by_input["a.ZMD"].block + formatted(text::batch_some_failed, 1, 1, "gone"),
         {{"a.MID", "a.ZMD"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expectations do not depend on the number of jobs, so messages that came out in order
        // of completion would fail with four.
        for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
            SCOPED_TRACE(jobs);
            std::vector<std::string> args = c.args;
            args.push_back(jobs);
            RunResult r = run_in(dir, args);
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, "");
            std::map<std::string, Bytes> expected;
            for (const auto& [out, in] : c.written) expected[out] = by_input[in].midi;
            // Whole maps are compared, so a surplus file, such as one left by bad.ZMD, fails the
            // test just as a missing one does.
            EXPECT_EQ(midi_files(dir), expected);
            // The next run must start without MIDI files, or leftovers would pass for its own
            // output.
            remove_midi_files(dir);
        }
    }
}

TEST(Batch, TheFirstFailureInInputOrderGivesTheExitCode) {
    TempDir dir;
    write_file(dir.file("good.ZMD"), ZmdBuilder{}.midi(note(60, 48, 40)).build());
    write_file(dir.file("big.ZMD"), ZmdBuilder{}.midi(Bytes(4000, 0x80)).build());
    Limits limits;
    limits.max_image_bytes = 1000;  // big.ZMD passes it: exit code 10
    struct Case {
        std::vector<std::string> args;
        int code;
        // The failed names in input order, as the summary lists them. The two cases use the same
        // three files, so the exit code changes from 10 to 1 through the order alone.
        std::string failed;
    } cases[] = {
        {{"good.ZMD", "big.ZMD", "missing.ZMD"}, 10, "big.ZMD, missing.ZMD"},
        {{"missing.ZMD", "good.ZMD", "big.ZMD"}, 1, "missing.ZMD, big.ZMD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failed);
        RunResult r = run_in(dir, c.args, limits);
        EXPECT_EQ(r.code, c.code);
        // One file converted, two failed.
        const std::string summary = formatted(text::batch_some_failed, 1, 2, c.failed.c_str());
        // Just the tail is compared, since the messages of the single files come first. The min
        // keeps the start position in range when stderr is shorter than the summary; the
        // comparison then fails instead of substr throwing.
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), summary.size())), summary);
        EXPECT_TRUE(fs::exists(dir.file("good.MID")));
        // Removed so that the next case has to make the file itself.
        fs::remove(dir.file("good.MID"));
    }
}

// Songs of realistic size, the first far longer than the others, so that the
// others finish first when they run side by side: the files and the
// messages must still be those of each file converted alone, in input order.
TEST(Batch, OutputsAreThoseOfEachFileConvertedAlone) {
    TempDir dir;
    fs::create_directories(dir.file("songs/more"));
    fs::create_directories(dir.file("out"));
    std::vector<std::string> inputs;
    // Seeds 2, 5, 8 and 11 go into songs/more. Starting the numbers at 10 gives all names two
    // digits, s10 to s21, so that sorting by text is also sorting by number.
    for (uint32_t seed = 0; seed < 12; ++seed) {
        const std::string name = (seed % 3 == 2 ? "songs/more/" : "songs/") + std::string("s") +
                                 std::to_string(10 + seed) + ".ZMD";
        write_file(dir.file(name), generated_song(seed, seed == 0 ? 96 : 4));
        inputs.push_back(name);
    }
    // The batch gets just the directory and lists the songs sorted, so the expected order is
    // sorted too. "songs/more/" comes before "songs/s", which makes the long s10 the fifth input,
    // with seven short songs behind it.
    std::sort(inputs.begin(), inputs.end());
    const std::vector<std::string> switches = {"-b2", "-l1"};
    std::string expected_err(text::banner), expected_out;
    std::map<std::string, Bytes> expected_files;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Alone a = alone(dir, inputs[i], switches);
        // The expectations below are built from this result, so a failure here ends the test.
        ASSERT_EQ(a.code, 0) << a.block;
        expected_err += header(static_cast<int>(i + 1), static_cast<int>(inputs.size()), inputs[i]) + a.block;
        expected_out += a.out;
        // Drops the six characters of "songs/" and the four of ".ZMD": songs/more/s12.ZMD has 18
        // characters, the 8 kept are more/s12, and the file expected is out/more/s12.MID.
        expected_files["out/" + inputs[i].substr(6, inputs[i].size() - 6 - 4) + ".MID"] = a.midi;
    }
    expected_err += formatted(text::batch_all_converted, static_cast<int>(inputs.size()));
    // One job, fewer jobs than the twelve songs, and far more jobs than songs.
    for (const char* jobs : {"--jobs=1", "--jobs=6", "--jobs=256"}) {
        SCOPED_TRACE(jobs);
        std::vector<std::string> args = switches;
        args.insert(args.end(), {"songs", "-o", "out", jobs});
        RunResult r = run_in(dir, args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, expected_err);
        EXPECT_EQ(r.out, expected_out);
        EXPECT_EQ(midi_files(dir), expected_files);
        remove_midi_files(dir);
    }
}

TEST(Batch, NamesThatWouldOverwriteTheWrongFileAreRefusedFirst) {
    TempDir dir;
    const Bytes song = ZmdBuilder{}.midi(note(60, 48, 40)).build();
    write_file(dir.file("song.ZMD"), song);
    write_file(dir.file("other.zmd"), song);
    write_file(dir.file("tune.MID"), song);  // a song under an odd name
    write_file(dir.file("dump.mdd"), std::string("F0 F7\r\n"));
    write_file(dir.file("song.sig"), std::string(""));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // An empty string marks the case that is accepted.
        std::string err;  // after the banner
    } cases[] = {
        {"-e names the output", {"song.ZMD", "-e", "song.MID"}, formatted(text::errfile_is_output, "song.MID", "song.MID")},
        {"-e names the output given by -o", {"-e", "x.MID", "song.ZMD", "-o", "x"}, formatted(text::errfile_is_output, "x.MID", "x.MID")},
        {"-e names a batch's output", {"song.ZMD", "other.zmd", "-e", "./other.MID"},
         formatted(text::errfile_is_output, "./other.MID", "other.MID")},
        {"-e names the input", {"-e", "tune.MID", "tune.MID", "-o", "t"}, formatted(text::errfile_is_input, "tune.MID", "tune.MID")},
        {"-e names an existing song", {"-e", "other.zmd", "song.ZMD", "-o", "a"}, formatted(text::errfile_is_music, "other.zmd")},
        {"-e names a dump file", {"-e", "dump.mdd", "song.ZMD"}, formatted(text::errfile_is_music, "dump.mdd")},
        {"-e names a signature file", {"-eSong.SIG", "song.ZMD"}, ""},  // no such file: made as asked
        {"-e names an existing signature file", {"-e", "song.sig", "song.ZMD"}, formatted(text::errfile_is_music, "song.sig")},
        {"-o names the input", {"tune.MID", "-o", "tune.MID"}, formatted(text::output_is_input, "tune.MID", "tune.MID")},
        {"-o names the input, its extension replaced", {"tune.MID", "-o", "tune.txt"},
         formatted(text::output_is_input, "tune.txt", "tune.MID")},
        {"-o names the input as typed", {"-o", "song.ZMD", "song"}, formatted(text::output_is_input, "song.ZMD", "song.ZMD")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because tune.MID is itself an input with the extension of an
        // output and belongs in the comparison.
        const auto before = midi_files(dir);
        RunResult r = run_in(dir, c.args);
        if (c.err.empty()) {
            EXPECT_EQ(r.code, 0);
            // The accepted run creates this file through -e.
            fs::remove(dir.file("Song.SIG"));
        } else {
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err, std::string(text::banner) + c.err);
            EXPECT_EQ(midi_files(dir), before);  // nothing written, nothing harmed
        }
        // The songs must survive each case byte for byte, whether the run was refused or not.
        EXPECT_EQ(read_file(dir.file("song.ZMD")), song);
        EXPECT_EQ(read_file(dir.file("other.zmd")), song);
        EXPECT_EQ(read_file(dir.file("tune.MID")), song);
        // Removing a file that does not exist is no error, so one list serves all cases.
        // remove_midi_files would not do here: it would delete tune.MID.
        for (const char* made : {"song.MID", "x.MID", "other.MID", "a.MID"}) fs::remove(dir.file(made));
    }
}

// The other tests send stderr to a temporary file and compare it exactly, so they would fail on
// progress text. This one gives the program a pseudo-terminal and reads what appears on it.
TEST(Batch, ProgressLineOnlyOnATerminal) {
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process. The grant
    // and unlock calls must come before the other end is opened.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::FILE* terminal = std::fopen(ptsname(master), "w");
    ASSERT_NE(terminal, nullptr);
    termios raw{};
    tcgetattr(fileno(terminal), &raw);
    cfmakeraw(&raw);  // the bytes as written, no newline translation
    tcsetattr(fileno(terminal), TCSANOW, &raw);
    TempDir dir;
    write_file(dir.file("a.ZMD"), ZmdBuilder{}.midi(note(60, 48, 40)).build());
    write_file(dir.file("b.ZMD"), ZmdBuilder{}.midi(note(62, 48, 40)).build());
    {
        Conversion conv;
        std::FILE* out = std::tmpfile();
        conv.con.out = out;
        conv.con.err = terminal;
        const auto before = fs::current_path();
        fs::current_path(dir.path);
        // Nothing reads the master end until the run is over, so all output has to fit in the
        // terminal's buffer; two short songs keep it small.
        EXPECT_EQ(run_program(conv, {"a.ZMD", "b.ZMD", "--jobs=2"}), 0);
        fs::current_path(before);
        std::fclose(out);
    }
    // Closing flushes the stream, so the loop below finds everything that was written.
    std::fclose(terminal);
    std::string seen;
    char buf[4096];
    // The loop ends when 200 ms pass without data, when poll reports a hangup with nothing left to
    // read, or when read fails, as it does on Linux once the other end is closed and drained.
    for (pollfd p{master, POLLIN, 0}; poll(&p, 1, 200) > 0 && (p.revents & POLLIN);) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
    }
    close(master);
    // The progress line names the file being waited for and is wiped
    // before its block; none stands after the last one.
    const std::string progress_a = formatted(text::batch_progress, 1, 1, 2, "a.ZMD");
    const std::string progress_b = formatted(text::batch_progress, 1, 2, 2, "b.ZMD");
    // A carriage return to the first column, then the escape sequence that erases to the end of
    // the line.
    const std::string wipe = "\r\033[K";
    // The three parts are searched for as one string, so the wipe must follow the progress line
    // directly and the header must follow the wipe.
    EXPECT_NE(seen.find(progress_a + wipe + header(1, 2, "a.ZMD")), std::string::npos) << seen;
    EXPECT_NE(seen.find(progress_b + wipe + header(2, 2, "b.ZMD")), std::string::npos) << seen;
    const std::string end = completed() + formatted(text::batch_all_converted, 2);
    // The closing text of a block must run straight into the summary, which leaves no room for a
    // progress line between them.
    EXPECT_EQ(seen.substr(seen.size() - std::min(seen.size(), end.size())), end) << seen;
}
