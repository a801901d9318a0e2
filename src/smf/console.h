// The program's two text streams and the one way a run ends on an error.
#pragma once
#include <cstdio>
#include <string_view>

namespace melkon {

// Thrown by fatal() after the message is written; carries the exit code.
struct FatalError {
    int code;
};

// Standard output (usage text, mode lines) and the diagnostics stream
// (banner, progress lines, warnings, errors), which -e may point at a file.
struct Console {
    std::FILE* in = stdin;    // standard input (input name "-")
    std::FILE* out = stdout;  // standard output: usage, mode lines, MIDI data with -c
    std::FILE* err = stderr;
    // printf-style output; the formats are texts of the catalogue.
    void print_out(std::string_view fmt, ...) const;
    void print_err(std::string_view fmt, ...) const;
    void write_err(std::string_view bytes) const;
};

// Writes the formatted message to the diagnostics stream and throws FatalError.
[[noreturn]] void fatal(const Console& con, int code, std::string_view fmt, ...);

}  // namespace melkon
