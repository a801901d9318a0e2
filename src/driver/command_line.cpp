// Command line and usage text.
#include "driver/command_line.h"

#include <cstdint>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "driver/files.h"
#include "run/console.h"
#include "text/catalogue.h"

namespace melkon {

namespace {

// The largest -t value whose product with 1024 still fits a signed 32-bit size.
constexpr int32_t max_buffer_kb = INT32_MAX / 1024;
// The most files converted side by side.
constexpr int32_t max_jobs = 256;

// Switch letters are accepted in either case. Only ASCII letters change, so
// every byte keeps its place and a file name in the group is taken from the
// argument as typed.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One switch group ("-l4a", "-oname") being taken apart letter by letter.
struct SwitchGroup {
    const std::vector<std::string>& args;
    size_t& index;          // the argument being handled; advanced when a name is taken from the next one
    const std::string arg;  // the lower-cased copy
    const std::string& typed;  // the argument as typed, for the file names in it
    size_t pos = 1;         // the next letter
    Options& opt;
    Console& con;
    PendingErrorFiles& pending;

    [[noreturn]] void reject(const text::Text& fmt, const std::string& what) {
        con.print_err(fmt, what.c_str());
        print_usage(con, exit_error);
    }

    // Digits at pos; advances past them. The cursor stops at the first
    // character that is not a digit, which is then read as the next letter.
    int32_t read_number() {
        int32_t value = 0;
        while (pos < arg.size() && is_digit(arg[pos])) {
            int32_t digit = arg[pos] - '0';
            if (value > (INT32_MAX - digit) / 10) {
                con.write_err(text::number_overflow);
                print_usage(con, exit_error);
            }
            value = value * 10 + digit;
            ++pos;
        }
        return value;
    }

    // A number that must be there; a missing digit (a sign counts as one) is
    // reported with the text from two characters before the stop point, i.e.
    // from the character before the letter.
    int32_t required_number() {
        size_t from = pos;
        int32_t n = read_number();
        if (pos == from) reject(text::invalid_number, arg.substr(pos - 2));
        return n;
    }

    // A number of an 8-bit field: 0-127.
    int8_t small_number(int32_t n) {
        if (n > 127) reject(text::number_too_large, arg);
        return static_cast<int8_t>(n);
    }

    // A file name, as typed: the rest of this argument, or the next argument
    // when nothing follows the letter. Empty when there is neither.
    bool take_name(std::string& name) {
        if (pos < arg.size()) {
            name = typed.substr(pos);
            pos = arg.size();
            return true;
        }
        if (index + 1 < args.size()) {
            name = args[++index];
            return true;
        }
        return false;
    }

    // Diagnostics go to the named file from this moment on: they are kept
    // until the file is made, once its name has been checked.
    void redirect_errors(const std::string& name) {
        if (pending.files.empty()) pending.console_log = con.log;
        pending.files.push_back({name, MessageLog{}});
        con.log = &pending.files.back().log;
        opt.error_name = name;
    }

    void handle_letter() {
        const size_t letter = pos++;
        switch (arg[letter]) {
            case '?':
            case 'h': print_usage(con, exit_success);
            case 'a': opt.timer_a = true; break;
            case 'b': {
                size_t from = pos;
                int32_t n = read_number();
                if (pos == from || n == 0) reject(text::invalid_number, arg.substr(pos - 2));
                opt.bend_interval = small_number(n);
                break;
            }
            case 'c': opt.output_name = "-"; break;
            case 'd': opt.fade_delay = required_number(); break;
            case 'e': {
                std::string name;
                if (!take_name(name)) {
                    con.write_err(text::e_no_name);
                    print_usage(con, exit_error);
                }
                redirect_errors(name);
                break;
            }
            case 'f':
                opt.fade_speed = small_number(required_number());
                opt.fade_speed_given = true;
                break;
            case 'g':
                if (!take_name(opt.signature_name)) {
                    con.write_err(text::g_no_name);
                    print_usage(con, exit_error);
                }
                break;
            case 'i': opt.init_codes = small_number(read_number()); break;
            case 'j':
                opt.auto_unroll = true;
                break;
            case 'k': opt.loop_points = true; break;
            case 'l':
                opt.loop_count = required_number();
                opt.loop_count_given = true;
                break;
            case 'm': opt.fm_tracks = true; break;
            case 'o':
                if (!take_name(opt.output_name)) {
                    con.write_err(text::o_no_name);
                    print_usage(con, exit_error);
                }
                break;
            case 'r': {
                size_t from = pos;
                int32_t n = read_number();
                opt.keyoff_mode = (pos == from) ? int8_t{-1} : small_number(n);
                break;
            }
            case 's': opt.running_status = false; break;
            case 't': {
                int32_t n = required_number();
                // Every chunk starts with room for its 8-byte header, and its
                // size in bytes must fit a signed 32-bit count.
                if (n < 1 || n > max_buffer_kb) reject(text::buffer_kb_range, arg);
                opt.buffer_kb = n;
                break;
            }
            case 'u': opt.round_tempo = true; break;
            case 'x': opt.exclusive_wait = small_number(required_number()); break;
            default: reject(text::invalid_switch, arg.substr(letter));
        }
    }

    void run() {
        while (pos < arg.size()) handle_letter();
    }
};

// Lines of a usage text to standard output, each with its newline; ends the run with code.
template <size_t N>
[[noreturn]] void print_lines(const Console& con, const std::string_view (&lines)[N], ExitCode code) {
    for (auto l : lines) {
        con.write(con.out, l);
        con.write(con.out, "\n");
    }
    std::fflush(con.out);
    throw FatalError{code};
}

// "--name" or "--name=value", taken apart.
struct LongArgument {
    std::string_view typed;                // the whole argument
    std::string_view name;                 // without the dashes and the value
    std::optional<std::string_view> value; // after "=", when there is one
};

LongArgument split_long(std::string_view typed) {
    LongArgument a{typed, typed.substr(2), std::nullopt};
    if (size_t eq = a.name.find('='); eq != std::string_view::npos) {
        a.value = a.name.substr(eq + 1);
        a.name = a.name.substr(0, eq);
    }
    return a;
}

// What a long option gets to work with.
struct LongUse {
    const LongArgument& arg;
    std::string_view value;  // empty when the option takes none
    Options& opt;
    Console& con;
};

[[noreturn]] void reject_long(const Console& con, const text::Text& fmt, std::string_view what,
                              std::string_view what2 = {}) {
    const std::string a(what), b(what2);
    con.print_err(fmt, a.c_str(), b.c_str());
    print_help(con, exit_error);
}

void long_help(const LongUse& u) { print_help(u.con, exit_success); }

void long_version(const LongUse& u) {
    u.con.write(u.con.out, text::version);
    std::fflush(u.con.out);
    throw FatalError{exit_success};
}

void long_jobs(const LongUse& u) {
    int32_t n = 0;
    bool ok = !u.value.empty() && u.value.size() <= 4;
    for (char c : u.value) {
        if (!is_digit(c)) ok = false;
        else n = n * 10 + (c - '0');
    }
    if (!ok || n < 1 || n > max_jobs) reject_long(u.con, text::jobs_range, u.arg.typed);
    u.opt.jobs = n;
}

void long_info(const LongUse& u) { u.opt.info = true; }

void long_json(const LongUse& u) { u.opt.info = u.opt.json = true; }

void long_list(const LongUse& u) {
    u.opt.list = true;
    if (u.value.empty() && !u.arg.value) return;
    int32_t n = 0;
    bool ok = !u.value.empty() && u.value.size() <= 3;
    for (char c : u.value) {
        if (!is_digit(c)) ok = false;
        else n = n * 10 + (c - '0');
    }
    if (!ok) reject_long(u.con, text::list_range, u.arg.typed);
    u.opt.list_track = n;
}

// How a long option takes its value: none, always ("--jobs=4" or "--jobs 4"),
// or only when it is joined by "=".
enum class LongValue { none, required, optional };

struct LongOption {
    std::string_view name;
    LongValue value;
    void (*apply)(const LongUse&);
};

// Every long option; a new one is a row here and a line in the --help text.
constexpr LongOption long_options[] = {
    {"help", LongValue::none, long_help},
    {"version", LongValue::none, long_version},
    {"jobs", LongValue::required, long_jobs},
    {"info", LongValue::none, long_info},
    {"json", LongValue::none, long_json},
    {"list", LongValue::optional, long_list},
};

// One "--name[=value]" argument; a required value may be the next argument.
void handle_long(const std::vector<std::string>& args, size_t& index, Options& opt, Console& con) {
    const LongArgument a = split_long(args[index]);
    for (const LongOption& o : long_options) {
        if (o.name != a.name) continue;
        std::string_view value;
        switch (o.value) {
            case LongValue::none:
                if (a.value) reject_long(con, text::long_no_value, a.typed);
                break;
            case LongValue::required:
                if (a.value) value = *a.value;
                else if (index + 1 < args.size()) value = args[++index];
                else reject_long(con, text::long_needs_value, a.typed, a.typed);
                break;
            case LongValue::optional:
                if (a.value) value = *a.value;
                break;
        }
        o.apply(LongUse{a, value, opt, con});
        return;
    }
    const std::string shown(a.typed.substr(0, std::min(a.typed.find('='), a.typed.size())));
    reject_long(con, text::long_unknown, shown);
}

}  // namespace

void print_usage(const Console& con, ExitCode code) {
    static constexpr std::string_view lines[] = {
        text::usage1,  text::usage2,  text::usage3,  text::usage4,  text::usage5,  text::usage6,
        text::usage7,  text::usage8,  text::usage9,  text::usage10, text::usage11, text::usage12,
        text::usage13, text::usage14, text::usage15, text::usage16, text::usage17};
    print_lines(con, lines, code);
}

void print_help(const Console& con, ExitCode code) {
    static constexpr std::string_view lines[] = {
        text::help1,  text::help2,  text::help3,  text::help4,  text::help5,  text::help6,  text::help7,
        text::help8,  text::help9,  text::help10, text::help11, text::help12, text::help13, text::help14,
        text::help15, text::help16, text::help17, text::help18, text::help19, text::help20, text::help21,
        text::help22, text::help23, text::help24, text::help25, text::help26, text::help26a, text::help26b,
        text::help26c, text::help27, text::help28, text::help29, text::help30, text::help31, text::help32,
        text::help33, text::help34, text::help35};
    print_lines(con, lines, code);
}

namespace {

// A name given as an input: after "--" or one that does not start with "-".
// Standard input is converted alone.
void add_input(Options& opt, const Console& con, const std::string& name) {
    if (!opt.inputs.empty() && opt.inputs.front() == "-") fatal(con, exit_error, text::too_many_inputs);
    opt.inputs.push_back(name);
    if (opt.input_name.empty()) opt.input_name = name;
}

void parse_all(const std::vector<std::string>& args, Options& opt, Console& con, PendingErrorFiles& pending) {
    if (args.empty()) print_usage(con, exit_success);
    bool names_only = false;  // after "--" every argument is a name
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& typed = args[i];
        if (typed.size() > 64) con.write_err(text::option_too_long);
        if (names_only) {
            add_input(opt, con, typed);
            continue;
        }
        if (typed == "--") {
            names_only = true;
            continue;
        }
        if (typed.size() > 2 && typed[0] == '-' && typed[1] == '-') {
            handle_long(args, i, opt, con);
            continue;
        }
        if (typed == "-" || typed == "/") {
            if (!opt.inputs.empty()) fatal(con, exit_error, text::too_many_inputs);
            add_input(opt, con, "-");
            continue;
        }
        // "-" starts a group of switches. An argument that starts with "/" and
        // goes on is a path here, not a group of switches.
        if (typed[0] == '-') {
            SwitchGroup g{args, i, lower_ascii(typed), typed, 1, opt, con, pending};
            g.run();
            continue;
        }
        add_input(opt, con, typed);
    }
}

bool ends_with_music_extension(const std::string& name) {
    const std::string low = lower_ascii(name);
    for (const char* ext : {".zmd", ".mdd", ".sig"})
        if (low.size() > 4 && low.compare(low.size() - 4, 4, ext) == 0) return true;
    return false;
}

}  // namespace

void parse_arguments(const std::vector<std::string>& args, Options& opt, Console& con, PendingErrorFiles& pending) {
    try {
        parse_all(args, opt, con, pending);
    } catch (const FatalError&) {
        // The -e files still get what was meant for them, when they can be made.
        try {
            open_error_files(pending, con);
        } catch (const FatalError&) {
        }
        throw;
    }
}

void open_error_files(PendingErrorFiles& pending, Console& con) {
    if (pending.files.empty()) return;
    con.log = pending.console_log;
    bool opened = false;
    while (!pending.files.empty()) {
        PendingErrorFiles::File& file = pending.files.front();
        struct stat st {};
        const bool exists = !con.error_file_in_memory && stat(file.name.c_str(), &st) == 0;
        if (exists && S_ISREG(st.st_mode) && ends_with_music_extension(file.name)) {
            const std::string name = file.name;
            drop_error_files(pending, con);
            fatal(con, exit_error, text::errfile_is_music, name.c_str());
        }
        // A run in memory keeps the file in a temporary stream, which its
        // caller reads back.
        std::FILE* f = con.error_file_in_memory ? std::tmpfile() : std::fopen(file.name.c_str(), "w");
        if (!f) {
            const int error = errno;
            const std::string name = file.name;
            drop_error_files(pending, con);
            fatal_with_reason(con, exit_error, text::cannot_create_errfile, name, error);
        }
        // What went to the old stream (the banner) goes out before anything
        // reaches the file. A second -e replaces the file the first one opened.
        con.flush();
        if (opened) std::fclose(con.err);
        con.err = f;
        opened = true;
        con.replay(file.log);
        pending.files.pop_front();
    }
}

void drop_error_files(PendingErrorFiles& pending, Console& con) {
    if (pending.files.empty()) return;
    con.log = pending.console_log;
    for (const PendingErrorFiles::File& file : pending.files) con.replay(file.log);
    pending.files.clear();
}

void parse_command_line(const std::vector<std::string>& args, Options& opt, Console& con) {
    PendingErrorFiles pending;
    parse_arguments(args, opt, con, pending);
    open_error_files(pending, con);
}

}  // namespace melkon
