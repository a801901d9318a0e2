// The command line: switches and names into Options.
#pragma once
#include <list>
#include <string>
#include <vector>

#include "run/console.h"
#include "run/options.h"

namespace melkon {

// The -e files named on the command line, not created yet: each with the
// messages written after its switch, which go into it once it is made.
struct PendingErrorFiles {
    struct File {
        std::string name;
        MessageLog log;
    };
    std::list<File> files;  // a list: the console points at the last one's log
    MessageLog* console_log = nullptr;  // where the console wrote before the first -e
};

// Parses argv into opt, leaving the -e files pending (con writes into the
// last one's log meanwhile), so that the names can be checked against the
// inputs and outputs before any file is made. Prints the usage text and
// throws FatalError on a usage request or a rejected switch; the -e files
// have then been made, as far as their names allow.
void parse_arguments(const std::vector<std::string>& args, Options& opt, Console& con, PendingErrorFiles& pending);

// Makes the pending -e files in order, each with its messages; con.err
// becomes the last one. An existing file whose name ends in .ZMD, .MDD or
// .sig (in any case) is refused, and so is one that cannot be created.
void open_error_files(PendingErrorFiles& pending, Console& con);

// Gives up the pending -e files: their messages go to the stream in force.
void drop_error_files(PendingErrorFiles& pending, Console& con);

// parse_arguments, then open_error_files. Parses argv into opt. Prints the usage text and throws FatalError (code 0
// or 1) on a usage request or a rejected switch; -e redirects con.err at once.
// "--name[=value]" is a long option (--help, --version, --jobs=N); "--"
// alone makes every later argument a name.
void parse_command_line(const std::vector<std::string>& args, Options& opt, Console& con);

// Prints the usage text on standard output and ends the run with code.
[[noreturn]] void print_usage(const Console& con, ExitCode code);
// The English usage text of --help, the same way.
[[noreturn]] void print_help(const Console& con, ExitCode code);

}  // namespace melkon
