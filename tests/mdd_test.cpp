// Exclusive dump files: the file name, the hexadecimal scanner and the
// errors that end the run.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <filesystem>

#include "conductor/mdd.h"
#include "run/conversion.h"
#include "support/run.h"
#include "text/catalogue.h"

using namespace melkon::test;
namespace text = melkon::text;

TEST(Mdd, FileName) {
    struct Case {
        std::string stored, name;
    } cases[] = {
        {"SC55.MDD", "SC55.MDD"},
        {"SC55", "SC55.MDD"},
        {"SC55.TXT", "SC55.MDD"},
        {"a.b.c", "a.b.MDD"},
        {".hidden", ".hidden.MDD"},  // a dot in first place is part of the name
        {"dir.x/GS", "dir.x/GS.MDD"},  // a dot in a directory name is no extension
        {"", ".MDD"},
        {std::string(100, 'A') + ".MDD", std::string(75, 'A') + ".MDD"},
        {std::string(76, 'A'), std::string(75, 'A') + ".MDD"},
        {std::string(75, 'A'), std::string(75, 'A') + ".MDD"},
        // A two-byte character that would be split is left out whole.
        {std::string(74, 'A') + "\x83\x41", std::string(74, 'A') + ".MDD"},
        {std::string(73, 'A') + "\x83\x41", std::string(73, 'A') + "\x83\x41" + ".MDD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(melkon::mdd_file_name(c.stored), c.name);
        EXPECT_LE(melkon::mdd_file_name(c.stored).size(), 79u);
    }
}

TEST(Mdd, Scanner) {
    struct Case {
        const char* name;
        std::string file;
        int32_t wait;
        std::string events;
        int64_t total;
    } cases[] = {
        {"the example file",
         "; GS reset\r\nF0 41 10 42 12 40 00 7F 00 41 F7\r\nF0 41 10 42 12 40 01 30 00 0F F7\r\n", 10,
         "0A F0 0A 41 10 42 12 40 00 7F 00 41 F7 0A F0 0A 41 10 42 12 40 01 30 00 0F F7", 20},
        {"a message across two lines", "F0 41 10\r\n42 12 F7\r\n", 3, "03 F0 05 41 10 42 12 F7", 3},
        {"two messages on one line", "F0 41 F7 F0 42 F7 ", 5, "05 F0 02 41 F7 05 F0 02 42 F7", 10},
        {"a lower-case line is a comment", "f0 41 f7\r\nF0 43 F7\r\n", 1, "01 F0 02 43 F7", 1},
        // The 41 before the tab is still being written when F7 follows.
        {"a tab starts a comment", "F0 41\t42 F7\r\nF7\r\n", 1, "01 F0 01 F7", 1},
        {"a comment keeps the unfinished byte", "F0 4;x\r1 F7 ", 1, "01 F0 02 41 F7", 1},
        {"the last message without CR LF is lost", "F0 41 F7\r\nF0 42 F7", 1, "01 F0 02 41 F7", 1},
        {"LF alone runs the lines together", "F0 41 F\nF0 42 F7\n", 1, "", 0},
        {"LF alone, then a CR ends it", "F0 41 F7\nF0 42 F7\r", 1, "01 F0 04 41 F0 42 F7", 1},
        {"a message that starts with F7", "F7 F0 41 F7 ", 2, "02 F7 00 02 F0 02 41 F7", 4},
        {"more than two digits keep the low byte", "F0 141 0F7 ", 1, "01 F0 02 41 F7", 1},
        {"spaces and CRs only separate", "  F0   41  \r\r F7\r\n", 1, "01 F0 02 41 F7", 1},
        {"an empty file", "", 10, "", 0},
        {"a comment without CR runs to the end", "F0 41 F7 ;F0 42 F7 ", 1, "01 F0 02 41 F7", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        melkon::Conversion conv;
        conv.con.err = std::tmpfile();
        melkon::ChunkBytes out;
        int64_t total = melkon::append_mdd_messages(conv, out, Bytes(c.file.begin(), c.file.end()), c.wait);
        std::fclose(conv.con.err);
        EXPECT_EQ(hex(Bytes(out.begin(), out.end())), c.events);
        EXPECT_EQ(total, c.total);
    }
}

TEST(Mdd, LoadedIntoTheConductorTrack) {
    TempDir dir;
    write_file(dir.file("SC55.MDD"), std::string("F0 41 F7\r\nF0 42 F7\r\n"));
    // The stored name is left as it was, so the title after it is read as
    // the next command; without -x the messages are 10 clocks apart.
    RunResult r = convert_in(dir, ZmdBuilder{}.with_common(cat({{0x62}, str0("SC55.TXT"), {0x7F}, str0("T")})).build());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(hex(track_events(r.midi, 0)), "0A F0 02 41 F7 0A F0 02 42 F7 00 FF 03 01 54 00 FF 2F 00");
    // Not found as named in the current directory, the file was found
    // beside the song.
    EXPECT_EQ(progress(r), fill(text::mdd_loading, dir.file("SC55.MDD")) + "TITLE:T\n");
}

TEST(Mdd, ErrorsEndTheRun) {
    TempDir dir;
    write_file(dir.file("BAD.MDD"), std::string("F0 41 F7\r\n41 10 F7\r\n"));
    std::filesystem::create_directory(dir.file("DIR.MDD"));
    // A name that exists but cannot be opened as a file, whoever runs the test.
    const std::string sock_name = dir.file("SOCK.MDD");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sock_name.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock_name.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    struct Case {
        const char* name;
        std::string stored;
        std::string message;
    } cases[] = {
        {"missing", "NONE", fill(text::mdd_missing, "NONE.MDD")},
        {"a directory", "DIR", fill(text::mdd_missing, "DIR.MDD")},
        {"not an exclusive message", "BAD",
         fill(text::mdd_loading, dir.file("BAD.MDD")) + std::string(text::mdd_not_exclusive)},
        {"there but not readable: the system's reason", "SOCK",
         fill(text::mdd_loading, sock_name) + fill(text::mdd_unreadable, sock_name) +
             formatted(text::reason_line, sock_name.c_str(), std::strerror(ENXIO))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = convert_in(dir, ZmdBuilder{}.with_common(cat({{0x62}, str0(c.stored)})).build());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(progress(r), c.message);
        EXPECT_TRUE(r.midi.empty());
    }
    ::close(sock);
}
