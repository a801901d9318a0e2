#include "smf/console.h"

#include <cstdarg>

namespace melkon {

// Catalogue texts are views of string literals, so data() is NUL-terminated.
void Console::print_out(std::string_view fmt, ...) const {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(out, fmt.data(), ap);
    va_end(ap);
}

void Console::print_err(std::string_view fmt, ...) const {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(err, fmt.data(), ap);
    va_end(ap);
    std::fflush(err);
}

void Console::write_err(std::string_view bytes) const {
    std::fwrite(bytes.data(), 1, bytes.size(), err);
    std::fflush(err);
}

void fatal(const Console& con, int code, std::string_view fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(con.err, fmt.data(), ap);
    va_end(ap);
    std::fflush(con.err);
    throw FatalError{code};
}

}  // namespace melkon
