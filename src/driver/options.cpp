// Command line and usage text.
#include "driver/options.h"

#include "smf/console.h"
#include "text/catalogue.h"

namespace melkon {

// Writes the usage lines to con.out, then leaves by throwing FatalError with the given code; it
// never returns, so parse_command_line goes no further after calling it.
void print_usage(const Console& con, int code) {
    const std::string_view lines[] = {
        text::usage1,  text::usage2,  text::usage3,  text::usage4,  text::usage5,  text::usage6,
        text::usage7,  text::usage8,  text::usage9,  text::usage10, text::usage11, text::usage12,
        text::usage13, text::usage14, text::usage15, text::usage16, text::usage17};
    for (auto l : lines) {
        // Written by length, since a string_view need not end in a null byte.
        std::fwrite(l.data(), 1, l.size(), con.out);
        std::fputc('\n', con.out);
    }
    std::fflush(con.out);
    throw FatalError{code};
}

void parse_command_line(const std::vector<std::string>& args, Options& opt, Console& con) {
    // Minimal form until the full parser lands: plain arguments and -o/-c.
    if (args.empty()) print_usage(con, 0);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The name "-" stands for standard output; -c and -o set the same field, so the later one
        // wins.
        if (a == "-c") opt.output_name = "-";
        else if (a == "-o" && i + 1 < args.size()) opt.output_name = args[++i];
        else if (opt.input_name.empty()) opt.input_name = a;
    }
}

}  // namespace melkon
