/*
 * Sends text to the console streams, turning code page 932 into UTF-8 first when the console's
 * utf8 flag is set. The printf-style calls share one helper that converts the format alone, while
 * write() converts a whole finished text. Arguments are therefore put in as they are, and
 * data_text() and utf8_text() give strings in a form fit for that. Diagnostics are flushed after
 * each message, and fatal() then throws.
 */
#include "smf/console.h"

#include <cstdarg>

#include "text/cp932.h"

namespace melkon {

namespace {

// Catalogue texts are views of string literals, so data() is NUL-terminated.
void print(const Console& con, std::FILE* f, std::string_view fmt, va_list ap) {
    if (con.utf8) {
        // Conversion leaves the % specifications intact: ASCII bytes pass through unchanged, and
        // no second byte of a pair can be '%' (0x25), as those start at 0x40.
        const std::string converted = cp932_to_utf8(fmt);
        std::vfprintf(f, converted.c_str(), ap);
    } else {
        std::vfprintf(f, fmt.data(), ap);
    }
}

}  // namespace

void Console::print_out(std::string_view fmt, ...) const {
    va_list ap;
    va_start(ap, fmt);
    print(*this, out, fmt, ap);
    va_end(ap);
}

void Console::print_err(std::string_view fmt, ...) const {
    va_list ap;
    va_start(ap, fmt);
    print(*this, err, fmt, ap);
    va_end(ap);
    std::fflush(err);
}

void Console::write(std::FILE* f, std::string_view text) const {
    if (utf8) {
        const std::string converted = cp932_to_utf8(text);
        std::fwrite(converted.data(), 1, converted.size(), f);
    } else {
        std::fwrite(text.data(), 1, text.size(), f);
    }
}

void Console::write_err(std::string_view text) const {
    write(err, text);
    std::fflush(err);
}

std::string Console::data_text(std::string_view cp932) const {
    return utf8 ? cp932_to_utf8(cp932) : std::string(cp932);
}

std::string Console::utf8_text(std::string_view text) const {
    return utf8 ? well_formed_utf8(text) : std::string(text);
}

void fatal(const Console& con, int code, std::string_view fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    print(con, con.err, fmt, ap);
    va_end(ap);
    std::fflush(con.err);
    // The message is flushed before the throw, so it is out whatever the handler does.
    throw FatalError{code};
}

bool codeset_is_utf8(std::string_view codeset) {
    // "UTF-8", "utf8", "UTF_8": letters in either case, separators ignored.
    std::string name;
    for (char c : codeset) {
        if (c == '-' || c == '_') continue;
        name.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return name == "utf8";
}

}  // namespace melkon
