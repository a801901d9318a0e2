/*
 * Sends messages to one of two stdio streams or, when a log is set, into memory. Text is converted
 * from code page 932 to UTF-8 and warnings are counted before that choice, so logged bytes are
 * final and a replay neither converts nor counts them again. Direct writes pass through one switch
 * that flushes the other stream first. Fatal errors take the same path, then flush and throw.
 */
#include "run/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "text/catalogue.h"
#include "text/cp932.h"

namespace melkon {

namespace {

// ASCII reads the same in code page 932 and UTF-8; most texts (the labels
// printed for every command of a track among them) need no conversion.
bool needs_conversion(const Console& con, std::string_view text) {
    if (!con.utf8) return false;
    // The cast matters where char is signed: a byte such as 0x83 would be negative there and the
    // test would miss it.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// Any stream other than out counts as err; when both are the same FILE, everything is Stream::out.
Stream stream_of(const Console& con, std::FILE* f) { return f == con.out ? Stream::out : Stream::err; }

// printf into a string, for the log.
std::string vformat(const char* fmt, va_list ap) {
    // The first vsnprintf uses up ap, so a second pass needs its own copy.
    va_list again;
    va_copy(again, ap);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    std::string s;
    if (n < 0) {
        va_end(again);
        return s;
    }
    // n leaves out the final NUL: 255 characters still fit in small, 256 take the second pass.
    if (static_cast<size_t>(n) < sizeof small) {
        s.assign(small, static_cast<size_t>(n));
    } else {
        s.resize(static_cast<size_t>(n));
        // The extra byte is the string's own terminator, where vsnprintf puts its NUL.
        std::vsnprintf(s.data(), s.size() + 1, fmt, again);
    }
    va_end(again);
    return s;
}

// Catalogue texts are views of string literals, so data() is NUL-terminated.
void print(const Console& con, std::FILE* f, std::string_view fmt, va_list ap, text::Kind kind) {
    if (kind == text::Kind::warning) con.warnings += 1;
    // Only the format is converted. The %s arguments go in unchanged, so the caller passes them
    // already in the messages' character set, as data_text() returns them.
    const std::string converted = needs_conversion(con, fmt) ? cp932_to_utf8(fmt) : std::string();
    const char* format = converted.empty() ? fmt.data() : converted.c_str();
    if (con.log) {
        con.log->append(stream_of(con, f), vformat(format, ap), kind);
        return;
    }
    con.switch_to(f);
    std::vfprintf(f, format, ap);
}

}  // namespace

void Console::print_out(text::Text fmt, ...) const {
    va_list ap;
    va_start(ap, fmt);
    print(*this, out, fmt, ap, fmt.kind);
    va_end(ap);
}

void Console::print_out(std::string_view fmt, ...) const {
    va_list ap;
    va_start(ap, fmt);
    print(*this, out, fmt, ap, text::Kind::progress);
    va_end(ap);
}

void Console::print_err(text::Text fmt, ...) const {
    // A message held back here is neither printed nor counted as a warning.
    if (repeats && !repeats->admit(fmt)) return;
    va_list ap;
    va_start(ap, fmt);
    print(*this, err, fmt, ap, fmt.kind);
    va_end(ap);
}

void Console::print_err(std::string_view fmt, ...) const {
    if (repeats && !repeats->admit(fmt)) return;
    va_list ap;
    va_start(ap, fmt);
    print(*this, err, fmt, ap, text::Kind::progress);
    va_end(ap);
}

void Console::write(std::FILE* f, const text::Text& text) const { write(f, text, text.kind); }

void Console::write(std::FILE* f, std::string_view text, text::Kind kind) const {
    if (kind == text::Kind::warning) warnings += 1;
    if (needs_conversion(*this, text)) {
        const std::string converted = cp932_to_utf8(text);
        write_bytes(stream_of(*this, f), converted, kind);
    } else {
        write_bytes(stream_of(*this, f), text, kind);
    }
}

void Console::write_bytes(Stream s, std::string_view bytes, text::Kind kind) const {
    if (log) {
        log->append(s, bytes, kind);
        return;
    }
    std::FILE* f = s == Stream::out ? out : err;
    switch_to(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
}

// Goes through write_bytes(), so this console's warning count stays as it was; if this console has
// a log itself, the pieces land there.
void Console::replay(const MessageLog& messages) const {
    for (const MessageLog::Piece& p : messages.pieces) write_bytes(p.stream, p.bytes, p.kind);
}

// Neighbouring writes share a piece only when both stream and kind match, so a piece has one kind
// throughout. Empty writes leave no piece.
void MessageLog::append(Stream s, std::string_view bytes, text::Kind kind) {
    if (bytes.empty()) return;
    if (pieces.empty() || pieces.back().stream != s || pieces.back().kind != kind)
        pieces.push_back({s, std::string(), kind});
    pieces.back().bytes.append(bytes);
}

// Each stream keeps its own open line, so text on one does not break a line begun on the other. A
// line takes its place in the list when its first character arrives: "ab" on out, "x\n" on err,
// "c\n" on out give "abc", then "x".
std::vector<MessageLog::Message> MessageLog::messages() const {
    std::vector<Message> lines;
    // The line being built on each stream, as an index into `lines`.
    int64_t open[2] = {-1, -1};
    for (const Piece& p : pieces) {
        int64_t& at = open[p.stream == Stream::out ? 0 : 1];
        size_t from = 0;
        while (from <= p.bytes.size()) {
            const size_t nl = p.bytes.find('\n', from);
            const size_t end = nl == std::string::npos ? p.bytes.size() : nl;
            if (end > from) {
                if (at < 0) {
                    at = static_cast<int64_t>(lines.size());
                    lines.push_back({p.stream, p.kind, std::string()});
                }
                Message& m = lines[static_cast<size_t>(at)];
                m.text.append(p.bytes, from, end - from);
                // Relies on text::Kind listing its values in rising order of seriousness.
                if (p.kind > m.kind) m.kind = p.kind;
            }
            if (nl == std::string::npos) break;
            // The next text on this stream starts a new line; with "a\n\nb" the empty middle adds
            // nothing.
            at = -1;
            from = nl + 1;
        }
    }
    return lines;
}

std::string MessageLog::text(Stream s) const {
    std::string t;
    for (const Piece& p : pieces)
        if (p.stream == s) t += p.bytes;
    return t;
}

void Console::write_err(const text::Text& text) const {
    if (repeats && !repeats->admit(text)) return;
    write(err, text, text.kind);
}

std::FILE* Console::switch_to(std::FILE* f) const {
    if (log) return f;
    if (f != last) {
        if (last) std::fflush(last);
        last = f;
    }
    return f;
}

void Console::flush() const {
    if (log) return;
    if (out) std::fflush(out);
    if (err && err != out) std::fflush(err);
    // Forgets the stream, so that a later switch_to() does not flush one closed in the meantime.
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
    // Printed without asking repeats, so this message cannot be held back.
    print(con, con.err, fmt, ap, text::Kind::error);
    va_end(ap);
    // The run ends here: nothing it printed may stay behind in a buffer.
    con.flush();
    throw FatalError{code};
}

std::string system_reason(int error) {
    char buf[256];
    // The GNU strerror_r returns its text, which need not be in buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* t = strerror_r(error, buf, sizeof buf);
    return t ? std::string(t) : std::string();
#else
    // This strerror_r returns a status and fills buf itself; on failure the bare number is shown.
    if (strerror_r(error, buf, sizeof buf) != 0) return "error " + std::to_string(error);
    return buf;
#endif
}

void fatal_with_reason(const Console& con, ExitCode code, std::string_view fmt, const std::string& name, int error) {
    // Both lines are the run's error, whatever kind the text has elsewhere.
    const text::Text message{fmt.data(), fmt.size(), text::Kind::error};
    // Without a %s the text is written as it stands, not used as a format.
    if (fmt.find("%s") != std::string_view::npos) con.print_err(message, name.c_str());
    else con.write_err(message);
    const std::string shown = name.empty() || name[0] == '-' ? std::string(text::standard_output) : name;
    fatal(con, code, text::reason_line, shown.c_str(), system_reason(error).c_str());
}

bool locale_name_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
    for (const char* name : {lc_all, lc_ctype, lang}) {
        if (!name || !*name) continue;
        std::string_view n(name);
        const size_t dot = n.find('.');
        // The first name that is set decides even without a character set: LC_ALL "C" gives false
        // whatever LANG says.
        if (dot == std::string_view::npos) return false;
        std::string_view codeset = n.substr(dot + 1);
        // Drops a modifier: "UTF-8@x" becomes "UTF-8"; without an "@" the whole rest stays.
        codeset = codeset.substr(0, codeset.find('@'));
        return codeset_is_utf8(codeset);
    }
    return false;
}

bool codeset_is_utf8(std::string_view codeset) {
    // "UTF-8", "utf8", "UTF_8": letters in either case, separators ignored.
    std::string name;
    for (char c : codeset) {
        if (c == '-' || c == '_') continue;
        // Lowers ASCII letters by hand, so the result does not depend on the current locale.
        name.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return name == "utf8";
}

}  // namespace melkon
