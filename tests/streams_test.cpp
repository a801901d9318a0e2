// The two text streams of the program: both are buffered, and what reaches
// a terminal or file that they share keeps the order in which it was written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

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
