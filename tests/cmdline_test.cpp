// The command line: switches, operands, rejections and the usage text.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "run/console.h"
#include "support/run.h"
#include "text/catalogue.h"

using namespace melkon;
using namespace melkon::test;

namespace {

struct Parsed {
    // Otherwise the code carried by the FatalError. Requests for help end that way too, with code
    // 0.
    int code = -1;  // -1: the parser returned
    Options opt;
    std::string out, err;
};

// Runs the parser with both streams redirected to temporary files. It does not change the current
// directory, so a test that uses a relative -e name has to do that around the call.
Parsed parse(const std::vector<std::string>& args) {
    Parsed p;
    Console con;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    con.out = out;
    con.err = err;
    try {
        // Options go straight into p.opt, so whatever was set before an error is still there after
        // the catch.
        parse_command_line(args, p.opt, con);
    } catch (const FatalError& e) {
        p.code = e.code;
    }
    // After -e the console holds a stream of the parser's own. It is closed here so that a test
    // can read the complete file as soon as parse returns; the temporary stream is closed
    // separately below.
    if (con.err != err) std::fclose(con.err);
    // Read before closing, because a temporary file is gone once its stream is closed.
    p.out = slurp(out);
    p.err = slurp(err);
    std::fclose(out);
    std::fclose(err);
    return p;
}

// Lines of the catalogue, each with its newline.
template <size_t N>
std::string lines_text(const std::string_view (&lines)[N]) {
    std::string s;
    // A string_view has no terminator to rely on, so it is copied into a string before the newline
    // is added.
    for (auto l : lines) s += std::string(l) + "\n";
    return s;
}

std::string help_text() {
    // The order is that of the printed help, with 26a to 26c between 26 and 27. A line added to
    // the help must be added here as well, or the cases that print it fail.
    const std::string_view lines[] = {
        text::help1,  text::help2,  text::help3,  text::help4,  text::help5,  text::help6,  text::help7,
        text::help8,  text::help9,  text::help10, text::help11, text::help12, text::help13, text::help14,
        text::help15, text::help16, text::help17, text::help18, text::help19, text::help20, text::help21,
        text::help22, text::help23, text::help24, text::help25, text::help26, text::help26a, text::help26b,
        text::help26c, text::help27, text::help28, text::help29, text::help30, text::help31, text::help32,
        text::help33, text::help34, text::help35};
    return lines_text(lines);
}

// The fields that differ from their defaults, in a fixed order.
std::string changed(const Options& o) {
    // The order of the checks below is the order of the result, not that of the command line: -l4a
    // gives "timer_a loop_count=4". Expected strings in the tables have to follow it. A new option
    // is invisible to these tests until it gets a line here; error_name and jobs are left out and
    // compared directly where they matter.
    const Options d;
    std::string s;
    // Puts a space before each item but the first, so no options changed means an empty string.
    auto add = [&](const std::string& item) { s += (s.empty() ? "" : " ") + item; };
    if (o.buffer_kb != d.buffer_kb) add("buffer_kb=" + std::to_string(o.buffer_kb));
    if (o.timer_a) add("timer_a");
    // A bare -i is expected to show as init_codes=0, so 0 differs from the default and "given
    // without digits" can be told from "not given". The same goes for keyoff_mode, where a bare -r
    // shows as -1.
    if (o.init_codes != d.init_codes) add("init_codes=" + std::to_string(o.init_codes));
    if (o.keyoff_mode != d.keyoff_mode) add("keyoff_mode=" + std::to_string(o.keyoff_mode));
    if (o.bend_interval != d.bend_interval) add("bend_interval=" + std::to_string(o.bend_interval));
    if (o.exclusive_wait != d.exclusive_wait) add("exclusive_wait=" + std::to_string(o.exclusive_wait));
    if (o.loop_count != d.loop_count) add("loop_count=" + std::to_string(o.loop_count));
    if (o.fm_tracks) add("fm_tracks");
    // The one flag reported when it is off, since it is on by default and -u clears it.
    if (!o.running_status) add("no_running_status");
    if (o.auto_unroll) add("auto_unroll");
    if (o.fade_speed != d.fade_speed) add("fade_speed=" + std::to_string(o.fade_speed));
    if (o.fade_delay != d.fade_delay) add("fade_delay=" + std::to_string(o.fade_delay));
    if (o.round_tempo) add("round_tempo");
    if (o.info) add("info");
    if (o.json) add("json");
    if (o.list) add("list");
    // Track 0 is a valid choice, the common section, so it has to differ from the default for
    // --list=0 to show here.
    if (o.list_track != d.list_track) add("list_track=" + std::to_string(o.list_track));
    // With several inputs this is the first one: "a -a b" gives in=a.
    if (!o.input_name.empty()) add("in=" + o.input_name);
    if (!o.output_name.empty()) add("out=" + o.output_name);
    if (!o.signature_name.empty()) add("sig=" + o.signature_name);
    return s;
}

}  // namespace

TEST(CommandLine, AcceptedSwitches) {
    // One character over the length that is accepted silently; substr(1) below gives the longest
    // name without a warning, 64 characters.
    const std::string long_name(65, 'n');
    // The limits in the table can be checked by hand: -t2097151 means 2097151 * 1024 = 2147482624
    // bytes, which still fits a signed 32-bit number, while one more kilobyte unit would reach
    // 2147483648. The same bound, 2147483647, is the largest value taken by -d.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string fields;
        std::string err;
    } cases[] = {
        {"letters in either case", {"-B64"}, "bend_interval=64", ""},
        {"lower case", {"-b64"}, "bend_interval=64", ""},
        {"grouped flags", {"-aj"}, "timer_a auto_unroll", ""},
        {"number then letter", {"-l4a"}, "timer_a loop_count=4", ""},
        {"flags", {"-MSU"}, "fm_tracks no_running_status round_tempo", ""},
        {"-i without digits", {"-i"}, "init_codes=0", ""},
        {"-i with digits", {"-i127"}, "init_codes=127", ""},
        {"-r without digits", {"-r"}, "keyoff_mode=-1", ""},
        {"-r with digits", {"-r3"}, "keyoff_mode=3", ""},
        {"-r then a letter", {"-ra"}, "timer_a keyoff_mode=-1", ""},
        {"8-bit fields at their top", {"-x127", "-f0"}, "exclusive_wait=127 fade_speed=0", ""},
        {"32-bit fields", {"-l0", "-d2147483647", "-t2097151"}, "buffer_kb=2097151 loop_count=0 fade_delay=2147483647", ""},
        {"leading zeros", {"-b007"}, "bend_interval=7", ""},
        {"-o name apart keeps its case", {"-o", "OUT.MID"}, "out=OUT.MID", ""},
        {"-o name joined keeps its case", {"-oMyOut"}, "out=MyOut", ""},
        {"-o takes the rest of the group", {"-aoX.c"}, "timer_a out=X.c", ""},
        {"-O works like -o", {"-OMyOut"}, "out=MyOut", ""},
        {"-o takes the next argument whatever it is", {"-o", "-c"}, "out=-c", ""},
        {"-o with a path", {"-o", "/tmp/Out"}, "out=/tmp/Out", ""},
        {"-g name", {"-g", "Song.SIG"}, "sig=Song.SIG", ""},
        {"-g joined keeps its case", {"-gSong.SIG"}, "sig=Song.SIG", ""},
        {"-c then -o: the later wins", {"-c", "-o", "x"}, "out=x", ""},
        {"-o then -c: the later wins", {"-o", "x", "-c"}, "out=-", ""},
        {"input and switches in any order", {"Song.ZMD", "-a"}, "timer_a in=Song.ZMD", ""},
        {"an absolute path is a file", {"/music/Song.zmd"}, "in=/music/Song.zmd", ""},
        {"lone - reads standard input", {"-", "-c"}, "in=- out=-", ""},
        {"lone / reads standard input", {"/", "-c"}, "in=- out=-", ""},
        {"several inputs", {"a", "-a", "b"}, "timer_a in=a", ""},
        {"65 characters draw a warning", {long_name}, "in=" + long_name, std::string(text::option_too_long)},
        {"64 characters do not", {long_name.substr(1)}, "in=" + long_name.substr(1), ""},
        {"a long switch group still works", {"-a" + std::string(70, 'j')}, "timer_a auto_unroll",
         std::string(text::option_too_long)},
        {"a name after -o is not measured", {"-o", long_name}, "out=" + long_name, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse(c.args);
        // The parser must return normally even where a warning is expected, as an overlong
        // argument does not stop it.
        EXPECT_EQ(p.code, -1);
        EXPECT_EQ(changed(p.opt), c.fields);
        EXPECT_EQ(p.err, c.err);
        EXPECT_EQ(p.out, "");
    }
}

// What a message quotes depends on the error, always lower-cased. An unknown letter is quoted from
// itself on: -aZ9 gives z9. Missing digits are quoted from one character before the letter: -aL
// gives al. A zero for -b is quoted from two characters before the place where reading stopped:
// -b0 stops at index 3 and gives b0, -ab00 stops at 5 and gives 00. A number that is too large
// brings the whole argument.
TEST(CommandLine, RejectedSwitchesPrintTheirMessageAndTheUsage) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"unknown letter", {"-z"}, fill(text::invalid_switch, "z")},
        {"unknown letter in a group, from it on", {"-aZ9"}, fill(text::invalid_switch, "z9")},
        {"a digit where a letter belongs", {"-l4-"}, fill(text::invalid_switch, "-")},
        {"missing digits: from before the letter", {"-l"}, fill(text::invalid_number, "-l")},
        {"missing digits in a group", {"-aL"}, fill(text::invalid_number, "al")},
        {"missing digits before a letter", {"-dA"}, fill(text::invalid_number, "-da")},
        {"a sign is no digit", {"-l-1"}, fill(text::invalid_number, "-l-1")},
        {"-b needs digits", {"-b"}, fill(text::invalid_number, "-b")},
        {"-b0: from two before the stop", {"-b0"}, fill(text::invalid_number, "b0")},
        {"-b00 in a group", {"-ab00"}, fill(text::invalid_number, "00")},
        {"-f needs digits", {"-f"}, fill(text::invalid_number, "-f")},
        {"-x needs digits", {"-x"}, fill(text::invalid_number, "-x")},
        {"-t needs digits", {"-t"}, fill(text::invalid_number, "-t")},
        {"-b128", {"-b128"}, fill(text::number_too_large, "-b128")},
        {"-x200", {"-x200"}, fill(text::number_too_large, "-x200")},
        {"too large: the whole argument, lower-cased", {"-aF300J"}, fill(text::number_too_large, "-af300j")},
        {"-i128", {"-i128"}, fill(text::number_too_large, "-i128")},
        {"-r200", {"-r200"}, fill(text::number_too_large, "-r200")},
        {"past 32 bits", {"-l2147483648"}, std::string(text::number_overflow)},
        {"far past 32 bits", {"-d99999999999999999999"}, std::string(text::number_overflow)},
        {"-t0", {"-t0"}, fill(text::buffer_kb_range, "-t0")},
        {"-t past a 32-bit byte count", {"-t2097152"}, fill(text::buffer_kb_range, "-t2097152")},
        {"-o without a name", {"-o"}, std::string(text::o_no_name)},
        {"-g without a name", {"a", "-g"}, std::string(text::g_no_name)},
        {"-e without a name", {"-e"}, std::string(text::e_no_name)},
        {"a later error still stops", {"-a", "x.zmd", "-q"}, fill(text::invalid_switch, "q")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse(c.args);
        EXPECT_EQ(p.code, 1);
        EXPECT_EQ(p.err, c.err);
        // The message goes to stderr and the usage to stdout, so the two can be compared
        // separately.
        EXPECT_EQ(p.out, usage_text());
    }
}

// Usage that was asked for is a success: code 0 and nothing on stderr, where a rejected switch
// prints the same text with code 1. A request counts even after other valid arguments.
TEST(CommandLine, UsageRequests) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {{"no arguments", {}}, {"-h", {"-h"}}, {"-H", {"-H"}}, {"-?", {"-?"}}, {"after others", {"-a", "x", "-h"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse(c.args);
        EXPECT_EQ(p.code, 0);
        EXPECT_EQ(p.out, usage_text());
        EXPECT_EQ(p.err, "");
    }
}

TEST(CommandLine, StandardInputGoesAlone) {
    // The first list names its type because the element type is deduced from it; the bare lists
    // then convert to it. In the last one, x follows -- and still counts as a second input.
    for (std::vector<std::string> args : {std::vector<std::string>{"song", "-"}, {"song", "/"}, {"-", "song"}, {"-", "--", "x"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        Parsed p = parse(args);
        EXPECT_EQ(p.code, 1);
        EXPECT_EQ(p.err, std::string(text::too_many_inputs));
        // Unlike a rejected switch, this error prints no usage.
        EXPECT_EQ(p.out, "");
    }
}

TEST(CommandLine, ErrorFileTakesEverythingFromItsSwitchOn) {
    TempDir dir;
    const std::string file = dir.file("errors.txt");
    // Contents to be overwritten: the exact comparison at the end would show them if the file were
    // appended to.
    write_file(file, std::string("old contents"));
    // The warning about the long argument comes before -e and stays on the
    // stream in force; the invalid switch after it goes into the file.
    Parsed p = parse({"a", std::string(65, 'b'), "-e", file, "-z"});
    EXPECT_EQ(p.code, 1);
    EXPECT_EQ(p.err, std::string(text::option_too_long));
    // The switch -e moves stderr alone; the usage still arrives on stdout.
    EXPECT_EQ(p.out, usage_text());
    Bytes got = read_file(file);
    EXPECT_EQ(std::string(got.begin(), got.end()), fill(text::invalid_switch, "z"));
}

TEST(CommandLine, ErrorFileNamedInTheSameArgumentKeepsItsCase) {
    TempDir dir;
    // The name in the argument is relative, so the file would otherwise land wherever the tests
    // are started.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    // Read as a group: a sets timer_a, E is the switch in upper case, and the rest, Err.TXT, is
    // the name. Lower-casing the argument before taking the name would create err.txt.
    Parsed p = parse({"-aEErr.TXT"});
    std::filesystem::current_path(before);
    EXPECT_EQ(p.code, -1);
    EXPECT_TRUE(p.opt.timer_a);
    EXPECT_EQ(p.opt.error_name, "Err.TXT");
    EXPECT_TRUE(std::filesystem::exists(dir.file("Err.TXT")));
    EXPECT_EQ(read_file(dir.file("Err.TXT")), Bytes{});  // created empty
}

TEST(CommandLine, SecondErrorFileReplacesTheFirst) {
    TempDir dir;
    // The argument of 65 characters comes after both switches, so its warning has to go to the
    // stream of the second.
    Parsed p = parse({"-e", dir.file("one"), "-e", dir.file("two"), "x", std::string(65, 'y')});
    EXPECT_EQ(p.code, -1);
    // The first file is still created, but it stays empty because nothing was reported while it
    // was in force.
    EXPECT_EQ(read_file(dir.file("one")), Bytes{});
    Bytes two = read_file(dir.file("two"));
    EXPECT_EQ(std::string(two.begin(), two.end()), std::string(text::option_too_long));
}

TEST(CommandLine, ErrorFileThatCannotBeCreatedIsReportedOnTheCurrentStream) {
    TempDir dir;
    // The directory "missing" does not exist, so creating the file fails with ENOENT, the reason
    // expected in the second line of the message.
    const std::string bad = dir.file("missing/err.txt");
    Parsed p = parse({"-e", bad, "song"});
    EXPECT_EQ(p.code, 1);
    // The new stream could not be opened, so the old one has to be still in place to carry the
    // report.
    EXPECT_EQ(p.err, fill(text::cannot_create_errfile, bad) + formatted(text::reason_line, bad.c_str(), std::strerror(ENOENT)));
    EXPECT_EQ(p.out, "");
}

// Errors in long options print the full help, where those in short switches print the usage.
// --jobs takes its value after = or as the next argument, but --list takes it after = alone: in
// "--list 3" the 3 is the input.
TEST(CommandLine, LongOptions) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;  // -1: parsed on
        std::string out, err, fields;
        // Cases that do not mention jobs expect 0, the value when the option is not given.
        int jobs = 0;
    } cases[] = {
        {"--help", {"--help"}, 0, help_text(), "", ""},
        {"--help after other switches", {"-a", "song", "--help"}, 0, help_text(), "", ""},
        {"--version", {"--version"}, 0, std::string(text::version), "", ""},
        {"--jobs=N", {"--jobs=4", "song"}, -1, "", "", "in=song", 4},
        {"--jobs N", {"--jobs", "12", "song"}, -1, "", "", "in=song", 12},
        {"the most jobs", {"--jobs=256"}, -1, "", "", "", 256},
        {"no jobs", {"--jobs=0"}, 1, help_text(), fill(text::jobs_range, "--jobs=0"), ""},
        {"too many jobs", {"--jobs=257"}, 1, help_text(), fill(text::jobs_range, "--jobs=257"), ""},
        {"jobs not a number", {"--jobs=4x"}, 1, help_text(), fill(text::jobs_range, "--jobs=4x"), ""},
        {"jobs empty", {"--jobs="}, 1, help_text(), fill(text::jobs_range, "--jobs="), ""},
        {"jobs without a value", {"--jobs"}, 1, help_text(), formatted(text::long_needs_value, "--jobs", "--jobs"), ""},
        {"unknown", {"--frobnicate"}, 1, help_text(), fill(text::long_unknown, "--frobnicate"), ""},
        {"unknown, shown without its value", {"--colour=red"}, 1, help_text(), fill(text::long_unknown, "--colour"), ""},
        {"case counts", {"--HELP"}, 1, help_text(), fill(text::long_unknown, "--HELP"), ""},
        {"a value where none belongs", {"--version=2"}, 1, help_text(), fill(text::long_no_value, "--version=2"), ""},
        {"--info", {"--info", "song"}, -1, "", "", "info in=song"},
        {"--json implies --info", {"--json", "song"}, -1, "", "", "info json in=song"},
        {"--info takes no value", {"--info=1"}, 1, help_text(), fill(text::long_no_value, "--info=1"), ""},
        {"--list", {"--list", "song"}, -1, "", "", "list in=song"},
        {"--list=N", {"--list=3", "song"}, -1, "", "", "list list_track=3 in=song"},
        {"--list=0, the common section", {"--list=0", "song"}, -1, "", "", "list list_track=0 in=song"},
        {"--list N takes N as the source", {"--list", "3"}, -1, "", "", "list in=3"},
        {"--list= without a number", {"--list="}, 1, help_text(), fill(text::list_range, "--list="), ""},
        {"--list=N not a number", {"--list=2x"}, 1, help_text(), fill(text::list_range, "--list=2x"), ""},
        {"--list=N too long", {"--list=1000"}, 1, help_text(), fill(text::list_range, "--list=1000"), ""},
        {"-- ends the switches", {"--", "-song.zmd"}, -1, "", "", "in=-song.zmd"},
        {"-- then more names", {"-a", "--", "x", "--help"}, -1, "", "", "timer_a in=x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse(c.args);
        EXPECT_EQ(p.code, c.code);
        EXPECT_EQ(p.out, c.out);
        EXPECT_EQ(p.err, c.err);
        // After an exit the options are of no interest, so those cases leave fields empty and are
        // not compared.
        if (c.code == -1) {
            EXPECT_EQ(changed(p.opt), c.fields);
            EXPECT_EQ(p.opt.jobs, c.jobs);
        }
    }
}

TEST(CommandLine, HelpNamesEverySwitchTheParserTakes) {
    const std::string help = help_text();
    // Kept by hand: a new switch has to be added for its help line to be checked.
    for (const char* sw : {"-l", "-f", "-d", "-b", "-x", "-u", "-a", "-j", "-k", "-r", "-i", "-m", "-s", "-t",
                           "-o", "-c", "-e", "-g", "-h", "-?", "--jobs", "--help", "--version"}) {
        SCOPED_TRACE(sw);
        // The leading space makes the search look for the start of a word: " -h" is not found
        // inside " --help", so the short switch needs its own mention.
        EXPECT_NE(help.find(std::string(" ") + sw), std::string::npos);
    }
    EXPECT_NE(help.find("Exit codes"), std::string::npos);
    EXPECT_NE(help.find("man melkon"), std::string::npos);
}
