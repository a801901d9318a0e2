// Runs on files held in memory: the same files and messages as on disk,
// dump files and signature files found by name, nothing written on failure.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/memory_run.h"
#include "run/load_file.h"
#include "run/memory_files.h"
#include "support/run.h"
#include "text/catalogue.h"
#include "text/cp932.h"

using namespace melkon::test;
using melkon::MemoryRequest;
using melkon::MemoryResult;
using melkon::NamedFile;
using melkon::run_in_memory;
namespace text = melkon::text;

namespace {

// The path ends in a slash, so a test can append the bare file name.
const std::string examples = std::string(MELKON_SOURCE_DIR) + "/examples/";

// Erases each occurrence of part and searches again from the start after every erase, so an
// occurrence that forms when the two ends join goes too. part must not be empty: find would then
// succeed for ever and the loop would not end.
std::string without(std::string s, const std::string& part) {
    for (size_t at; (at = s.find(part)) != std::string::npos;) s.erase(at, part.size());
    return s;
}

// Keeps the order of r.written, so a test that compares the whole list checks the order of the
// files as well as their names.
std::vector<std::string> names(const MemoryResult& r) {
    std::vector<std::string> out;
    for (const NamedFile& f : r.written) out.push_back(f.name);
    return out;
}

}  // namespace

// Each set of switches runs twice over the same bytes, once through files in a temporary directory
// and once through a request in memory. The two runs have to agree in exit code, MIDI data and the
// text of both streams.
TEST(MemoryRun, SameFileAndMessagesAsOnDisk) {
    TempDir dir;
    const Bytes zmd = read_file(examples + "example.ZMD");
    const Bytes sig = read_file(examples + "example.sig");
    write_file(dir.file("song.ZMD"), zmd);
    write_file(dir.file("song.sig"), sig);
    const std::vector<std::vector<std::string>> switch_sets = {
        {}, {"-k"}, {"-j", "-u"}, {"-l3", "-f5", "-d96", "-b4"}, {"-i", "-r1", "-a", "-s"}, {"-c"}, {"-x5", "-m"},
    };
    for (const auto& switches : switch_sets) {
        std::string trace;
        for (const auto& s : switches) trace += s + " ";
        SCOPED_TRACE(trace);
        std::vector<std::string> args = switches;
        args.push_back(dir.file("song.ZMD"));
        // With -c the MIDI data comes out on standard output, so no output name is given. The
        // other sets name a file in the temporary directory, where it is read back below.
        if (switches != std::vector<std::string>{"-c"}) {
            args.push_back("-o");
            args.push_back(dir.file("song.MID"));
        }
        RunResult disk = run_melkon(args);
        Bytes disk_midi = read_file(dir.file("song.MID"));
        // The sets share one output name. Without the removal, a later run that wrote nothing
        // could pass on the file of the run before. A missing file is reported by the return value
        // and does not throw.
        std::filesystem::remove(dir.file("song.MID"));
        // Moves the captured standard output into the MIDI bytes, since the memory run is expected
        // to return the data in midi with -c too and to leave out without it. The comparisons
        // below then serve both kinds of run.
        if (switches == std::vector<std::string>{"-c"}) {
            disk_midi.assign(disk.out.begin(), disk.out.end());
            disk.out.clear();
        }

        MemoryRequest req;
        req.args = switches;
        // The song is named without a folder here, so the messages lack the directory that those
        // of the disk run carry; without() cuts it out before they are compared.
        req.args.push_back("song.ZMD");
        req.files = {{"song.ZMD", zmd}, {"song.sig", sig}};
        // The messages are compared byte for byte with those of the disk run, so they must not be
        // converted.
        req.utf8 = false;
        MemoryResult mem = run_in_memory(req);
        // Code 0 is checked by itself, because two runs that failed alike would also have equal
        // codes.
        EXPECT_EQ(mem.code, 0) << mem.err;
        EXPECT_EQ(mem.code, disk.code);
        // No set passes -o to the memory run, so the name is derived from the song, and it is
        // expected with -c as well.
        EXPECT_EQ(mem.midi_name, "song.MID");
        EXPECT_FALSE(mem.midi.empty());
        EXPECT_EQ(mem.midi, disk_midi);
        EXPECT_EQ(mem.out, disk.out);
        EXPECT_EQ(mem.err, without(disk.err, dir.path + "/"));
    }
}

// utf8 keeps its default here, unlike in the other tests that run a request, and the signature
// message is expected in UTF-8.
TEST(MemoryRun, MessagesInUtf8) {
    MemoryRequest req;
    req.args = {"song.ZMD"};
    req.files = {{"song.ZMD", read_file(examples + "example.ZMD")}, {"song.sig", read_file(examples + "example.sig")}};
    MemoryResult r = run_in_memory(req);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("song.sig:signatureファイルを読み込みます。\n"), std::string::npos) << r.err;
    // Without -o the file takes the song's name; nothing else is written.
    EXPECT_EQ(names(r), std::vector<std::string>{"song.MID"});

    // The summary of --json, up to its messages, as the command line gives it.
    TempDir dir;
    // The same bytes go to disk, so the two summaries should match once the directory is cut out
    // of the names.
    write_file(dir.file("song.ZMD"), req.files[0].data);
    write_file(dir.file("song.sig"), req.files[1].data);
    const RunResult json = run_melkon({"--json", dir.file("song.ZMD")});
    ASSERT_EQ(json.code, 0) << json.err;
    // If the key is absent, find gives npos and substr returns the whole string, so such a summary
    // is compared in full.
    auto head = [](const std::string& s) { return s.substr(0, s.find(",\"messages\":")); };
    EXPECT_EQ(head(r.summary_json), head(without(json.out, dir.path + "/")));
    EXPECT_NE(r.summary_json.find("\"name\":\"Lead flute\""), std::string::npos);
}

TEST(MemoryRun, MessagesOfBothStreamsInTheirOrder) {
    MemoryRequest req;
    // The request supplies no files at all: the run is expected to stop at the switch, before the
    // missing song matters.
    req.args = {"-q", "song.ZMD"};
    req.utf8 = false;
    MemoryResult r = run_in_memory(req);
    EXPECT_EQ(r.code, 1);
    // The rejected switch is named before the usage text on standard output.
    ASSERT_GE(r.messages.size(), 3u);
    using melkon::Stream;
    EXPECT_EQ(r.messages[0].stream, Stream::err);
    // An entry in messages lacks the line end that the catalogue text has, so it is added before
    // comparing.
    EXPECT_EQ(r.messages[0].text + "\n", text::banner);
    EXPECT_EQ(r.messages[1].stream, Stream::err);
    EXPECT_EQ(r.messages[1].kind, text::Kind::error);
    EXPECT_EQ(r.messages[1].text + "\n", formatted(text::invalid_switch, "q"));
    EXPECT_EQ(r.messages[2].stream, Stream::out);
    // Compares just the opening of the output, as long as this one message, so further output may
    // follow it.
    EXPECT_EQ(r.out.substr(0, r.messages[2].text.size()), r.messages[2].text);
    // A failed run's summary says no more than that.
    EXPECT_NE(r.summary_json.find(",\"exit_code\":1,"), std::string::npos) << r.summary_json;
    EXPECT_EQ(r.summary_json.find("\"tracks\""), std::string::npos);
}

TEST(MemoryRun, DumpFilesByName) {
    // The song asks for SC55.TXT, and the name looked for has .MDD in place of that extension. The
    // title command behind the name shows that reading goes on at the right byte.
    const Bytes zmd = ZmdBuilder{}.with_common(cat({{0x62}, str0("SC55.TXT"), {0x7F}, str0("T")})).build();
    MemoryRequest req;
    req.args = {"dir/song.ZMD", "-o", "out.MID"};
    // The dump is the text F0 41 F7 with CR LF. It becomes the event 0A F0 02 41 F7: a delta of 10
    // clocks, the status, a length of 2 and the two bytes that follow.
    req.files = {{"dir/song.ZMD", zmd}, {"dir/SC55.MDD", Bytes{'F', '0', ' ', '4', '1', ' ', 'F', '7', '\r', '\n'}}};
    req.utf8 = false;
    MemoryResult r = run_in_memory(req);
    ASSERT_EQ(r.code, 0) << r.err;
    // Not in the working folder, the dump file was found beside the song.
    EXPECT_EQ(hex(track_events(r.midi, 0)), "0A F0 02 41 F7 00 FF 03 01 54 00 FF 2F 00");
    EXPECT_EQ(progress({0, "", r.err, {}}), formatted(text::mdd_loading, "dir/SC55.MDD") + "TITLE:T\n");
    EXPECT_EQ(r.midi_name, "out.MID");
    EXPECT_EQ(names(r), std::vector<std::string>{"out.MID"});

    // Drops the dump file, which is last in the list, and repeats the request. The run must now
    // fail, and its message gives the name without the song's folder.
    req.files.pop_back();
    r = run_in_memory(req);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(progress({0, "", r.err, {}}), formatted(text::mdd_missing, "SC55.MDD"));
    EXPECT_TRUE(r.midi.empty());
    EXPECT_TRUE(r.written.empty());
}

TEST(MemoryRun, FailedRunsWriteNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<NamedFile> files;
        int code;
        std::string message;
    } cases[] = {
        {"not ZMD data", {"junk.ZMD"}, {{"junk.ZMD", Bytes{'h', 'e', 'l', 'l', 'o'}}}, 1,
         formatted(text::not_zmd, "junk.ZMD")},
        {"an empty file", {"empty.ZMD"}, {{"empty.ZMD", {}}}, 1, formatted(text::not_zmd, "empty.ZMD")},
        {"no such file", {"gone"}, {}, 1, formatted(text::file_not_found, "gone")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryRequest req;
        req.args = c.args;
        req.files = c.files;
        req.utf8 = false;
        MemoryResult r = run_in_memory(req);
        EXPECT_EQ(r.code, c.code);
        // The whole text is compared, so an extra message after the expected one fails the test
        // too.
        EXPECT_EQ(r.err, std::string(text::banner) + c.message);
        EXPECT_TRUE(r.midi.empty());
        EXPECT_TRUE(r.written.empty());
    }
}

TEST(MemoryRun, StandardInputAndErrorFile) {
    const Bytes zmd = ZmdBuilder{}.midi(note(60, 48, 40)).build();
    MemoryRequest req;
    // The song named - is read from standard_input.
    req.args = {"-e", "log.txt", "-", "-o", "x.MID"};
    req.standard_input = zmd;
    req.utf8 = false;
    MemoryResult r = run_in_memory(req);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.midi, convert(zmd).midi);
    EXPECT_EQ(names(r), (std::vector<std::string>{"log.txt", "x.MID"}));
    // The banner went out before -e; everything after it is in the file, and
    // the run's messages hold both.
    const std::string log(r.written[0].data.begin(), r.written[0].data.end());
    EXPECT_EQ(r.err, std::string(text::banner) + log);
    // Takes as many characters from the end as the closing message has. A log shorter than that
    // makes substr throw, which fails the test.
    EXPECT_EQ(log.substr(log.size() - text::completed.size()), text::completed);
}

TEST(MemoryRun, FilesFoundAsTheMusicsSystemFindsThem) {
    melkon::MemoryFiles files;
    // Each file holds the first byte of its name, but the checks go by address, so the contents
    // play no part. The fourth name is a katakana A in UTF-8; the same character is 83 41 in code
    // page 932.
    for (const char* n : {"SONG.SIG", "song.sig", "GS.MDD", "\xE3\x82\xA2.MDD", "b.zmd"}) files.inputs[n] = Bytes{uint8_t(n[0])};
    struct Case {
        const char* asked;
        const char* found;  // nullptr: none
    } cases[] = {
        {"song.sig", "song.sig"},       // the exact name first
        {"Song.Sig", "SONG.SIG"},       // then either case
        {"B.ZMD", "b.zmd"},
        {"A:\\MDD\\gs.mdd", "GS.MDD"},  // the caller's files have no folders
        {"dir/GS.MDD", "GS.MDD"},
        {"\x83\x41.MDD", "\xE3\x82\xA2.MDD"},  // a name from the music data, in code page 932
        {"b", nullptr},
        {"GS.MDD.x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        const Bytes* got = melkon::find_memory_file(files, c.asked);
        if (!c.found) {
            EXPECT_EQ(got, nullptr);
        } else {
            // Compares addresses: the search must return the entry in the map itself, not an equal
            // copy. Where two names differ only in case, as for Song.Sig, this also tells which of
            // them was taken.
            EXPECT_EQ(got, &files.inputs.at(c.found));
        }
    }
}
