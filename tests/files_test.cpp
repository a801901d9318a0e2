// Which files a run reads and writes, and how the input is loaded.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "run/conversion.h"
#include "driver/files.h"
#include "driver/program.h"
#include "run/load_file.h"
#include "text/names.h"
#include "support/run.h"
#include "text/catalogue.h"

using namespace melkon;
using namespace melkon::test;

namespace {

// Runs in dir as the current directory, so that outputs named after the
// input land there.
RunResult run_in(const TempDir& dir, const std::vector<std::string>& args, const Bytes& stdin_data = {}) {
    // The current directory belongs to the whole process, so it is saved here and put back after
    // the run; otherwise later tests would resolve relative names inside dir.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    RunResult r = run_melkon(args, stdin_data);
    std::filesystem::current_path(before);
    return r;
}

}  // namespace

// Calls derive_output_name directly, without touching the disk. An output name given by the user
// keeps its directory, while a name taken from the input loses it. In both, the last extension
// gives way to .MID: a.b.zmd becomes a.b.MID.
TEST(OutputName, Derivation) {
    struct Case {
        const char* name;
        std::string read, given, expected;
    } cases[] = {
        {"found with .ZMD added", "song.ZMD", "", "song.MID"},
        {"lower-case extension", "song.zmd", "", "song.MID"},
        {"no extension", "song", "", "song.MID"},
        {"only the last extension goes", "a.b.zmd", "", "a.b.MID"},
        {"backslash directory dropped", "A:\\music\\song.zmd", "", "song.MID"},
        {"slash directory dropped", "/music/song.zmd", "", "song.MID"},
        {"mixed separators", "a/b\\c/song.zmd", "", "song.MID"},
        {"a leading dot is part of the name", ".zmd", "", ".zmd.MID"},
        {"a leading dot after a directory", "dir/.zmd", "", ".zmd.MID"},
        {"a dot in a directory is no extension", "dir.v2/song", "", "song.MID"},
        {"named output keeps its directory", "song.zmd", "/tmp/x/out.mid", "/tmp/x/out.MID"},
        {"named output with a backslash path", "song.zmd", "C:\\out\\x.mid", "C:\\out\\x.MID"},
        {"named output, .mid becomes .MID", "song.zmd", "out.mid", "out.MID"},
        {"named output without extension", "song.zmd", "out", "out.MID"},
        {"named output in the parent directory", "song.zmd", "../out", "../out.MID"},
        {"named output under a dotted directory", "song.zmd", "a.d/out", "a.d/out.MID"},
        {"standard output", "song.zmd", "-", "-.MID"},
        {"standard input with a name", "-", "out", "out.MID"},
        // 0x95 0x5C is one two-byte character; its second byte is not a separator.
        {"two-byte character ending in 5C", "dir\\\x95\\x.zmd", "", "\x95\\x.MID"},
        {"two-byte character at the cut", "\x95\\song.zmd", "", "\x95\\song.MID"},
    };
    for (const Case& c : cases) {
        // Puts the case's name into a failure message, since the expectation below is shared by
        // the whole table.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(derive_output_name(c.read, c.given), c.expected);
    }
}

// Walks the full byte range, so the edges count too: 0x80, 0xA0 to 0xDF and 0xFD to 0xFF must not
// be taken for lead bytes. The name derivation depends on this to tell a real backslash from the
// second half of a character.
TEST(OutputName, ShiftJisLeadBytes) {
    for (int b = 0; b < 256; ++b) {
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        EXPECT_EQ(is_sjis_lead_byte(static_cast<unsigned char>(b)), lead) << b;
    }
}

TEST(OutputFile, ReplacedOnlyByACompleteNewFile) {
    ZmdBuilder v3;
    v3.version = 0x31;
    ZmdBuilder crowded;
    // 79 empty tracks are more than a run accepts. The input is well formed otherwise, so the
    // count alone makes it fail.
    for (int i = 0; i < 79; ++i) crowded.midi({});
    struct Case {
        const char* name;
        bool old_file;    // out.MID holds "the old file" before the run
        const char* out;  // the name given to -o
        Bytes input;
        int code;
        size_t size;      // of out.MID afterwards
    };
    // The failing cases expect this size, 12 bytes, because the old file must survive them. A
    // success gives 26: 14 bytes of MThd and one track chunk of 12, which is an 8-byte chunk
    // header and a 4-byte End of Track.
    const size_t old_size = std::string("the old file").size();
    const Case cases[] = {
        {"a new file, .mid becomes .MID", false, "out.mid", ZmdBuilder{}.build(), 0, 26},
        {"a successful run replaces the old file", true, "out", ZmdBuilder{}.build(), 0, 26},
        {"not ZMD data", true, "out", Bytes{'n', 'o', 'p', 'e'}, 1, old_size},
        {"version 3 data", true, "out", v3.build(), 1, old_size},
        {"too many tracks", true, "out", crowded.build(), 1, old_size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.old_file) write_file(dir.file("out.MID"), std::string("the old file"));
        write_file(dir.file("in.zmd"), c.input);
        RunResult r = run_melkon({dir.file("in.zmd"), "-o", dir.file(c.out)});
        EXPECT_EQ(r.code, c.code) << r.err;
        const Bytes out = read_file(dir.file("out.MID"));
        EXPECT_EQ(out.size(), c.size);
        // A matching size does not prove that the old file survived, so its content is compared as
        // well.
        if (c.code != 0) {
            EXPECT_EQ(as_text(out), "the old file");
        }
        // Nothing else is left beside them: no out.mid, no temporary file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()),
                  2);
    }
}

// Covers two points of failure. When the file cannot be created, the message names it; when it
// opens but the data does not fit, the message is the general one for writing. Both end with code
// 1 and a reason line holding the path and the system's error text.
TEST(OutputFile, ThatCannotBeCreatedOrWritten) {
    struct Case {
        const char* name;
        const char* link_to;  // out.MID made a link to this, or none
        std::string out;      // the name given to -o, in the directory
        std::string message;  // with a link; else the name that the message shows
        int error;            // the system's reason
    };
    const Case cases[] = {
        {"a directory that does not exist", nullptr, "no/such/dir/out", "no/such/dir/out.MID", ENOENT},
        // The device takes the name with .MID added; make it one.
        {"a device that is full", "/dev/full", "out", std::string(text::write_failed), ENOSPC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Not every system has /dev/full. The loop goes on instead of calling GTEST_SKIP, which
        // would leave the test function and drop the checks that follow.
        if (c.link_to && !std::filesystem::exists(c.link_to)) {
            std::printf("skipped: no %s here\n", c.link_to);
            continue;
        }
        TempDir dir;
        write_file(dir.file("in.zmd"), ZmdBuilder{}.build());
        // Opening the output follows the link and succeeds; the device then refuses the data with
        // ENOSPC, so the run gets past creation and fails while writing.
        if (c.link_to) std::filesystem::create_symlink(c.link_to, dir.file("out.MID"));
        RunResult r = run_melkon({dir.file("in.zmd"), "-o", dir.file(c.out)});
        EXPECT_EQ(r.code, 1);
        const std::string message =
            c.link_to ? c.message : fill(text::cannot_create_output, dir.file(c.message));
        // With a link, c.message holds a message text and not a name, so the path for the reason
        // line has to be out.MID itself.
        const std::string shown = dir.file(c.link_to ? "out.MID" : c.message);
        EXPECT_EQ(r.err, banner() + message + formatted(text::reason_line, shown.c_str(), std::strerror(c.error)));
    }
    // Standard output that cannot take the file: the same, without a name.
    if (std::filesystem::exists("/dev/full")) {
        TempDir dir;
        write_file(dir.file("in.zmd"), ZmdBuilder{}.build());
        // The run is set up by hand here because its standard output must be this stream, not one
        // whose content is collected for the test.
        std::FILE* full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        Conversion conv;
        std::FILE* err = std::tmpfile();
        conv.con.out = full;
        conv.con.err = err;
        // The 26 bytes of output fit into a stdio buffer. A run that wrote them without flushing
        // would not notice the full device and would return 0, so code 1 also shows that the error
        // is looked for before the run ends.
        EXPECT_EQ(run_program(conv, {dir.file("in.zmd"), "-c"}), 1);
        std::fclose(full);
        // Has to come before the fclose, because a tmpfile is deleted when it is closed.
        const std::string got = slurp(err);
        std::fclose(err);
        EXPECT_EQ(got, banner() + std::string(text::write_failed) +
                                  formatted(text::reason_line, std::string(text::standard_output).c_str(),
                                            std::strerror(ENOSPC)));
    }
}

// Three things must hold after the run: the link is still a link, its target has the new 26 bytes,
// and the target keeps its mode. Renaming a finished file onto link.MID would break the first and
// leave the old data in real.MID.
TEST(OutputFile, ThroughALinkReplacesTheLinkedFile) {
    TempDir dir;
    write_file(dir.file("in.zmd"), ZmdBuilder{}.build());
    write_file(dir.file("real.MID"), std::string("old"));
    // With the common umask of 022 a newly created file would get 0644, so 0640 shows whether the
    // permissions were carried over.
    std::filesystem::permissions(dir.file("real.MID"), std::filesystem::perms(0640));
    // A relative link target is resolved from the link's own directory, so this works whatever the
    // current directory is.
    std::filesystem::create_symlink("real.MID", dir.file("link.MID"));
    RunResult r = run_melkon({dir.file("in.zmd"), "-o", dir.file("link")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.MID")));
    EXPECT_EQ(read_file(dir.file("real.MID")).size(), 26u);
    EXPECT_EQ(std::filesystem::status(dir.file("real.MID")).permissions(), std::filesystem::perms(0640));
}

TEST(InputFile, NameWithoutExtensionIsFoundWithZmdAdded) {
    TempDir dir;
    write_file(dir.file("song.ZMD"), ZmdBuilder{}.build());
    RunResult r = run_in(dir, {"song"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The whole diagnostic text is compared, so a remark about the failed attempt to open plain
    // "song" would fail the test.
    EXPECT_EQ(r.err, banner() + std::string(text::completed));
    EXPECT_TRUE(std::filesystem::exists(dir.file("song.MID")));
}

TEST(InputFile, AbsolutePathWritesIntoTheCurrentDirectory) {
    // Input and current directory are kept apart to show that the output name drops the input's
    // directory: tune.MID appears in dir, not beside tune.zmd.
    TempDir dir, elsewhere;
    write_file(elsewhere.file("tune.zmd"), ZmdBuilder{}.build());
    RunResult r = run_in(dir, {elsewhere.file("tune.zmd")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("tune.MID")));
}

// The typed name is tried first, then with .ZMD and .zmd added. Only a name that does not exist
// leads on to the next one; a name that exists but cannot be read ends the search, and the message
// shows that name with the system's reason.
TEST(InputFile, NamesTriedAndWhyTheyFail) {
    TempDir dir;
    write_file(dir.file("low.zmd"), ZmdBuilder{}.build());
    write_file(dir.file("song.txt.zmd"), ZmdBuilder{}.build());
    // Plain "folder" does not exist, so the search reaches this directory, and the message must
    // say folder.ZMD and not the name as typed.
    std::filesystem::create_directory(dir.file("folder.ZMD"));
    // A link to itself makes opening fail with ELOOP, not ENOENT, so it must not be reported as a
    // missing file.
    std::filesystem::create_symlink("loop", dir.file("loop"));
    // A socket is a name that exists but cannot be opened as a file, whoever runs the test.
    const std::string socket_path = dir.file("sock");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a short fixed array. The strict comparison leaves room for the terminating zero
    // that strcpy adds; a very long temporary path stops the test here.
    ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, socket_path.c_str());
    // bind alone creates the name in the directory; nothing has to listen on the socket. Opening
    // that name as a file then gives ENXIO.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    struct Case {
        const char* typed;
        int code;
        std::string err;  // after the banner
    } cases[] = {
        {"low", 0, std::string(text::completed)},           // low.zmd, after low and low.ZMD
        {"song.txt", 0, std::string(text::completed)},      // the extension is added to the name as typed
        {"nothing", 1, fill(text::file_not_found, "nothing")},
        {"folder", 1, formatted(text::cannot_read, "folder.ZMD", std::strerror(EISDIR))},
        {"loop", 1, formatted(text::cannot_read, "loop", std::strerror(ELOOP))},
        {"sock", 1, formatted(text::cannot_read, "sock", std::strerror(ENXIO))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        RunResult r = run_in(dir, {c.typed});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, banner() + c.err);
    }
    ::close(sock);
    EXPECT_TRUE(std::filesystem::exists(dir.file("low.MID")));
}

// "locked" is missing and locked.ZMD exists but refuses to open, so the run must report EACCES for
// it instead of saying that no file was found. Root passes over permission bits, hence the skip.
TEST(InputFile, WithoutReadPermissionSaysSo) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    write_file(dir.file("locked.ZMD"), ZmdBuilder{}.build());
    std::filesystem::permissions(dir.file("locked.ZMD"), std::filesystem::perms::none);
    RunResult r = run_in(dir, {"locked"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, banner() + formatted(text::cannot_read, "locked.ZMD", std::strerror(EACCES)));
}

// An empty file loads without a read error and is turned down only for its content, so the code is
// 1 and not the 4 of a failed read.
TEST(InputFile, EmptyFileIsNotZmd) {
    TempDir dir;
    write_file(dir.file("empty.zmd"), Bytes{});
    RunResult r = run_in(dir, {"empty.zmd"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, banner() + fill(text::not_zmd, "empty.zmd"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("empty.MID")));
}

TEST(InputFile, LoadedWithFourEndMarks) {
    TempDir dir;
    write_file(dir.file("x"), Bytes{1, 2, 3});
    Conversion conv;
    auto img = load_file(conv, dir.file("x"));
    ASSERT_TRUE(img.has_value());
    // Under the default limits three bytes are too few to be mapped, so this covers the copying
    // path; the mapped one has its own test below.
    EXPECT_FALSE(img->mapped());
    EXPECT_EQ(hex(Bytes(img->begin(), img->end())), "01 02 03 FF FF FF FF");
    // A missing file gives an empty optional, whereas a failed read throws FatalError, as the last
    // test in this file shows.
    EXPECT_FALSE(load_file(conv, dir.file("nothing")).has_value());
}

// A large input is mapped; its bytes and end marks read as a copy's would,
// whether the marks fall into the file's last page or into a page of their
// own, and again after the pages read so far were given back.
TEST(InputFile, MappedInputReadsAsItsBytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The sizes surround a page boundary. With pages of 4096 bytes, 4092 plus four marks fills the
    // page exactly, 4093 pushes one mark into the next page, and 4096 puts all four there.
    for (size_t size : {size_t{1}, size_t{3}, page - 4, page - 3, page, 3 * page + 17}) {
        SCOPED_TRACE(size);
        TempDir dir;
        Bytes data(size);
        // The cast keeps the low eight bits, so the values run 1, 14, 27 and so on. A page that
        // came back filled with zeros would not match.
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
        write_file(dir.file("x"), data);
        Conversion conv;
        // A threshold of zero has even the one-byte file mapped, so small sizes can test the
        // mapping.
        conv.limits.map_input_bytes = 0;
        auto img = load_file(conv, dir.file("x"));
        ASSERT_TRUE(img.has_value());
        Bytes expected = data;
        expected.insert(expected.end(), 4, 0xFF);
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_TRUE(img->mapped());
            EXPECT_EQ(Bytes(img->begin(), img->end()), expected);
            // The second pass reads pages that were given back, end marks included. Since this
            // also runs after that pass, the move below starts from released pages too.
            img->release();
        }
        // Moved into the run, it stays the same bytes.
        conv.image = std::move(*img);
        EXPECT_EQ(Bytes(conv.image.begin(), conv.image.end()), expected);
    }
}

// The reported size promises more bytes than the read delivers. Such an input must end with code 4
// instead of being converted from a partly filled image.
TEST(InputFile, ShortReadIsAReadError) {
    // Files of this kind report a size of a whole page and yield less.
    const std::string name = "/sys/kernel/mm/transparent_hugepage/enabled";
    std::error_code ec;
    // The size has to be compared first: that call sets ec, which the right-hand side then reads.
    if (std::filesystem::file_size(name, ec) != 4096 || ec) GTEST_SKIP() << "no such file here";
    RunResult r = run_melkon({name, "-c"});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, banner() + fill(text::read_error, name));
}

TEST(StandardInput, IsReadToItsLastByte) {
    // 40000 is no multiple of a usual buffer size (9 * 4096 + 3136), so the last block read is a
    // partial one and must not be lost.
    Bytes data(40000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    std::FILE* in = std::tmpfile();
    std::fwrite(data.data(), 1, data.size(), in);
    // Needed after the fwrite: the position is at the end, and a stream must be repositioned
    // before it changes from writing to reading.
    std::rewind(in);
    Conversion conv;
    conv.con.in = in;
    auto img = load_file(conv, "-");
    // Closed before the bytes are compared, so the image must hold its own data and not depend on
    // the stream.
    std::fclose(in);
    ASSERT_TRUE(img.has_value());
    Bytes expected = data;
    expected.insert(expected.end(), 4, 0xFF);
    EXPECT_EQ(Bytes(img->begin(), img->end()), expected);
}

TEST(StandardInput, ConvertsToANamedOutputOrStandardOutput) {
    TempDir dir;
    const Bytes zmd = ZmdBuilder{}.midi({}).build();
    RunResult named = run_in(dir, {"-", "-o", "piped"}, zmd);
    ASSERT_EQ(named.code, 0) << named.err;
    // "/" stands for standard input just as "-" does, and -c sends the result to standard output.
    // Both runs get the same input, so their bytes must be equal.
    RunResult piped = run_in(dir, {"/", "-c"}, zmd);
    ASSERT_EQ(piped.code, 0) << piped.err;
    Bytes file = read_file(dir.file("piped.MID"));
    EXPECT_EQ(piped.out, std::string(file.begin(), file.end()));
    // MThd takes 14 bytes, followed by two chunks of 12 that hold nothing but End of Track: one
    // more than the 26 bytes that an input without tracks gives.
    EXPECT_EQ(file.size(), 14u + 12u + 12u);
}

// No file name can be derived from "-", so without -o or -c the run has nowhere to write and ends
// with code 11.
TEST(StandardInput, NeedsAnOutputName) {
    RunResult r = run_melkon({"-"}, ZmdBuilder{}.build());
    EXPECT_EQ(r.code, 11);
    EXPECT_EQ(r.err, banner() + std::string(text::no_destination));
}

TEST(StandardInput, EmptyIsNotZmd) {
    RunResult r = run_melkon({"-", "-c"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, banner() + fill(text::not_zmd, "-"));
    // With -c a failed run must leave standard output empty, as whatever reads it would take stray
    // bytes for MIDI data.
    EXPECT_EQ(r.out, "");
}

TEST(StandardInput, ReadErrorEndsWithCode4) {
    TempDir dir;
    // Reading from a stream opened only for writing fails with an error instead of reporting the
    // end of the data. The loader has to tell the two apart, since an empty input would end with
    // code 1.
    std::FILE* unreadable = std::fopen(dir.file("w").c_str(), "w");
    ASSERT_NE(unreadable, nullptr);
    std::FILE* err = std::tmpfile();
    Conversion conv;
    conv.con.in = unreadable;
    conv.con.err = err;
    // Stays -1 if load_file returns normally, so a missing exception fails the check for code 4.
    int code = -1;
    try {
        load_file(conv, "-");
    } catch (const FatalError& e) {
        code = e.code;
    }
    std::fclose(unreadable);
    EXPECT_EQ(code, 4);
    std::rewind(err);
    char buf[256] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, err);
    std::fclose(err);
    // No banner is expected, because load_file is called directly. The message is already in the
    // error stream when the exception is caught.
    EXPECT_EQ(std::string(buf, n), fill(text::read_error, "-"));
}
