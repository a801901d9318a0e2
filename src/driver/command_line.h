// The command line: switches and names into Options.
#pragma once
#include <string>
#include <vector>

#include "run/console.h"
#include "run/options.h"

namespace melkon {

// Parses argv into opt. Prints the usage text and throws FatalError (code 0
// or 1) on a usage request or a rejected switch; -e redirects con.err at once.
// "--name[=value]" is a long option (--help, --version, --jobs=N); "--"
// alone makes every later argument a name.
void parse_command_line(const std::vector<std::string>& args, Options& opt, Console& con);

// Prints the usage text on standard output and ends the run with code.
[[noreturn]] void print_usage(const Console& con, ExitCode code);
// The English usage text of --help, the same way.
[[noreturn]] void print_help(const Console& con, ExitCode code);

}  // namespace melkon
