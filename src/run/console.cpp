#include "run/console.h"

#include <cstdarg>

#include "text/cp932.h"

namespace melkon {

namespace {

// ASCII reads the same in code page 932 and UTF-8; most texts (the labels
// printed for every command of a track among them) need no conversion.
bool needs_conversion(const Console& con, std::string_view text) {
    if (!con.utf8) return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// Catalogue texts are views of string literals, so data() is NUL-terminated.
void print(const Console& con, std::FILE* f, std::string_view fmt, va_list ap) {
    con.switch_to(f);
    if (needs_conversion(con, fmt)) {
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
}

void Console::write(std::FILE* f, std::string_view text) const {
    switch_to(f);
    if (needs_conversion(*this, text)) {
        const std::string converted = cp932_to_utf8(text);
        std::fwrite(converted.data(), 1, converted.size(), f);
    } else {
        std::fwrite(text.data(), 1, text.size(), f);
    }
}

void Console::write_err(std::string_view text) const { write(err, text); }

std::FILE* Console::switch_to(std::FILE* f) const {
    if (f != last) {
        if (last) std::fflush(last);
        last = f;
    }
    return f;
}

void Console::flush() const {
    if (out) std::fflush(out);
    if (err && err != out) std::fflush(err);
    last = nullptr;
}

std::string Console::data_text(std::string_view cp932) const {
    return utf8 ? cp932_to_utf8(cp932) : std::string(cp932);
}

std::string Console::utf8_text(std::string_view text) const {
    return utf8 ? well_formed_utf8(text) : std::string(text);
}

void fatal(const Console& con, ExitCode code, std::string_view fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    print(con, con.err, fmt, ap);
    va_end(ap);
    // The run ends here: nothing it printed may stay behind in a buffer.
    con.flush();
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
