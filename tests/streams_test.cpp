// The two text streams of the program: both are buffered, and what reaches
// a terminal or file that they share keeps the order in which it was written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "driver/program.h"
#include "run/console.h"
#include "support/run.h"
#include "text/catalogue.h"

using namespace melkon;
using namespace melkon::test;

namespace {

// Runs the program itself with standard output and the diagnostics stream
// sent to one file, and returns what the file holds.
std::string run_into_one_file(const TempDir& dir, const std::vector<std::string>& args) {
    std::string cmd = "LC_ALL=C '" MELKON_BINARY "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " >'" + dir.file("both.txt") + "' 2>&1";
    EXPECT_NE(std::system(cmd.c_str()), -1);
    return as_text(read_file(dir.file("both.txt")));
}

}  // namespace

TEST(Streams, OneFileForBothStreamsKeepsTheOrder) {
    TempDir dir;
    const std::string song = dir.file("song.ZMD"), mid = dir.file("out.MID"), err = dir.file("err.txt");
    write_file(song, ZmdBuilder{}.midi(note(0x3C, 48, 40)).build());
    // The track table counts 79 tracks: the run ends after the mode lines.
    const std::string too_many = dir.file("many.ZMD");
    write_file(too_many, Bytes{0x10, 'Z', 'm', 'u', 'S', 'i', 'C', 0x20, 0xFF, 0x00, 0x00, 79});

    const std::string banner(text::banner), completed(text::completed), timer_a = std::string(text::mode_timer_a) + "\n";
    const std::string track = formatted(text::midi_converting, 1) + std::string(text::done);
    // With -c the MIDI data itself goes to standard output, between the
    // progress lines and "Completed.".
    const std::string midi = run_melkon({"-c", song}).out;
    ASSERT_EQ(midi.rfind("MThd", 0), 0u);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string both;    // what the shared file holds
        std::string errors;  // what -e wrote to err.txt
    } cases[] = {
        {"usage after the banner", {}, banner + run_melkon({}).out, ""},
        {"mode line between banner and progress", {"-a", song, "-o", mid}, banner + timer_a + track + completed, ""},
        {"MIDI data between progress and the end", {"-c", song}, banner + track + midi + completed, ""},
        {"an error after the mode line", {"-a", too_many, "-o", mid},
         banner + timer_a + formatted(text::too_many_tracks, 79), ""},
        {"-e: banner before the mode line, the rest in the file", {"-e", err, "-a", song, "-o", mid},
         banner + timer_a, track + completed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(err.c_str());
        EXPECT_EQ(run_into_one_file(dir, c.args), c.both);
        EXPECT_EQ(as_text(read_file(err)), c.errors);
    }
}

namespace {

std::string slurp_and_close(std::FILE* f) {
    std::string s = slurp(f);
    std::fclose(f);
    return s;
}

}  // namespace

TEST(Streams, MessagesKeptInMemoryAreTheBytesTheStreamsGet) {
    TempDir dir;
    const std::string song = dir.file("song.ZMD"), mid = dir.file("out.MID");
    write_file(song, ZmdBuilder{}.midi(note(0x3C, 48, 40)).build());
    const std::string many = dir.file("many.ZMD");
    write_file(many, Bytes{0x10, 'Z', 'm', 'u', 'S', 'i', 'C', 0x20, 0xFF, 0x00, 0x00, 79});
    const std::string long_name = dir.file(std::string(300, 'n'));  // longer than a short format buffer

    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool utf8;
    } cases[] = {
        {"usage", {}, false},
        {"mode lines and progress", {"-a", "-m", "-i", song, "-o", mid}, false},
        {"mode lines and progress in UTF-8", {"-a", "-m", song, "-o", mid}, true},
        {"an error after a mode line", {"-a", many, "-o", mid}, true},
        {"a long formatted name", {long_name}, false},
        {"a rejected switch before the usage", {"-z"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written: once into one file for both streams, once into two files.
        std::FILE* both = std::tmpfile();
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        int code_written[2];
        for (int shared = 0; shared < 2; ++shared) {
            Conversion conv;
            conv.con.utf8 = c.utf8;
            conv.con.out = shared ? both : out;
            conv.con.err = shared ? both : err;
            code_written[shared] = run_program(conv, c.args);
        }
        // Kept in memory.
        MessageLog log;
        Conversion conv;
        conv.con.utf8 = c.utf8;
        conv.con.log = &log;
        const int code = run_program(conv, c.args);
        EXPECT_EQ(code, code_written[0]);
        EXPECT_EQ(code, code_written[1]);

        std::string in_order;
        for (const MessageLog::Piece& p : log.pieces) in_order += p.bytes;
        EXPECT_EQ(in_order, slurp_and_close(both));
        EXPECT_EQ(log.text(Stream::out), slurp_and_close(out));
        EXPECT_EQ(log.text(Stream::err), slurp_and_close(err));
        // Played back into streams, the log gives what they would have got.
        std::FILE* again = std::tmpfile();
        Console con;
        con.out = con.err = again;
        con.replay(log);
        con.flush();
        EXPECT_EQ(slurp_and_close(again), in_order);
        std::remove(mid.c_str());
    }
}

TEST(Streams, EachMessageKeepsItsKind) {
    // A byte that is no command draws a warning inside its progress line,
    // data cut off one on a line of its own; a tempo out of range ends the
    // run with an error.
    struct Case {
        const char* name;
        Bytes song;
        std::vector<std::pair<text::Kind, std::string>> messages;  // of the diagnostics stream
        int64_t warnings;
    };
    const Case cases[] = {
        {"progress only", ZmdBuilder{}.midi(note(0x3C, 48, 40)).build(),
         {{text::Kind::progress, "ZMD(V2) to MID converter version 1.56, by Quorvin."},
          {text::Kind::progress, "MIDI ch 01 converting...done."},
          {text::Kind::progress, "Completed."}},
         0},
        {"a warning inside a progress line", ZmdBuilder{}.midi({0x81}).midi({0xE2}).build(),
         {{text::Kind::progress, "ZMD(V2) to MID converter version 1.56, by Quorvin."},
          {text::Kind::warning, "MIDI ch 01 converting...[81]done."},
          {text::Kind::progress, "MIDI ch 01 converting..."},
          {text::Kind::warning, "Warning: track 2: command E2 at offset 26 runs past the end of the data; the track ends there."},
          {text::Kind::progress, "done."},
          {text::Kind::progress, "Completed."}},
         2},
        {"an error ends the run", ZmdBuilder{}.with_common({0x05, 0x00, 0x05}).midi({}).build(),
         {{text::Kind::progress, "ZMD(V2) to MID converter version 1.56, by Quorvin."},
          {text::Kind::error, "Error: illegal tempo value is specified."}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string song = dir.file("song.ZMD");
        write_file(song, c.song);
        MessageLog log;
        Conversion conv;
        conv.con.log = &log;
        run_program(conv, {song, "-o", dir.file("out.MID")});
        std::vector<std::pair<text::Kind, std::string>> got;
        for (const MessageLog::Message& m : log.messages())
            if (m.stream == Stream::err) got.emplace_back(m.kind, m.text);
        EXPECT_EQ(got, c.messages);
        EXPECT_EQ(conv.con.warnings, c.warnings);
    }
}

TEST(Streams, CatalogueTextsThatWarnOrFailSayTheirKind) {
    // A text that tells the user "Warning:" or "Error:" must be of that kind,
    // so that --json and the browser page show it as one.
    std::ifstream f(MELKON_SOURCE_DIR "/src/text/catalogue.txt");
    int checked = 0;
    for (std::string line; std::getline(f, line);) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t'), kind_tab = line.find('\t', tab + 1);
        const std::string name = line.substr(0, tab);
        const std::string text = line.substr(tab + 1, kind_tab == std::string::npos ? std::string::npos : kind_tab - tab - 1);
        const std::string kind = kind_tab == std::string::npos ? "" : line.substr(kind_tab + 1);
        SCOPED_TRACE(name);
        const char* want = text.find("Warning:") != std::string::npos ? "warning"
                           : text.find("Error:") != std::string::npos ? "error"
                                                                       : nullptr;
        if (want) {
            EXPECT_EQ(kind, want);
        }
        ++checked;
    }
    EXPECT_GT(checked, 100);
}
