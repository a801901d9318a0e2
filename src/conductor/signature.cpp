// The signature file: a text file in which the user names the tracks, gives
// the copyright notice and sets time and key signatures by bar.
#include "conductor/signature.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "run/conversion.h"
#include "run/whole_file.h"
#include "text/names.h"
#include "text/catalogue.h"

namespace melkon {

namespace {

constexpr size_t max_line_bytes = 511;  // a longer line is read in pieces of this size
constexpr int64_t max_delta = 0x0FFFFFFF;

// Each key is a two-byte kanji (code page 932) and an ASCII colon.
constexpr std::string_view key_name{"\x8a\x79:", 3};       // instrument (track) name
constexpr std::string_view key_copyright{"\x92\x98:", 3};  // copyright notice
constexpr std::string_view key_time{"\x94\x8f:", 3};       // time signatures
constexpr std::string_view key_key{"\x92\xb2:", 3};        // key signatures

// A file edited in a UTF-8 editor has the same keys in UTF-8 (the kanji in
// three bytes), perhaps after a byte order mark at its start.
constexpr std::string_view utf8_byte_order_mark{"\xef\xbb\xbf", 3};

// The code page 932 key a UTF-8 key stands for; empty for any other text.
std::string_view key_of_utf8(std::string_view four) {
    if (four == std::string_view{"\xe6\xa5\xbd:", 4}) return key_name;
    if (four == std::string_view{"\xe8\x91\x97:", 4}) return key_copyright;
    if (four == std::string_view{"\xe6\x8b\x8d:", 4}) return key_time;
    if (four == std::string_view{"\xe8\xaa\xbf:", 4}) return key_key;
    return {};
}

constexpr uint16_t time_flag = 0x2000;   // bit 13: a time signature
constexpr uint16_t other_flag = 0x4000;  // bit 14: never set in a usable entry

int kind_of(uint16_t code) { return static_cast<int16_t>(code) / 8192; }

// A key signature that MIDI can state: at most seven sharps (code 29).
bool key_in_range(uint16_t code) { return static_cast<int16_t>(code) >= 0 && code < 30; }

// The step by which a key letter moves the key code, 2 x sharps + minor;
// false for a character outside the set.
bool key_step(char c, int& step) {
    switch (c) {
        case 'F': step = -2; return true;
        case 'C': step = 0; return true;
        case 'G': step = 2; return true;
        case 'D': step = 4; return true;
        case 'A': step = 6; return true;
        case 'E': step = 8; return true;
        case 'B': step = 10; return true;
        case 'b': step = -14; return true;
        case '#': step = 14; return true;
        case 'm': step = -5; return true;
        default: return false;
    }
}

// The file's text and how far it has been read.
struct SignatureText {
    std::string_view data;
    size_t pos = 0;
};

// Reads one line of at most 511 bytes, as a text stream gives it: a CR
// directly before the LF is dropped. False at the end of the text.
bool read_line(SignatureText& t, std::string& line) {
    line.clear();
    while (line.size() < max_line_bytes && t.pos < t.data.size()) {
        char c = t.data[t.pos++];
        if (c == '\r' && t.pos < t.data.size() && t.data[t.pos] == '\n') c = t.data[t.pos++];
        line.push_back(c);
        if (c == '\n') break;
    }
    if (line.empty()) return false;
    // The text of the line ends at a NUL byte, as it would in a C string.
    line.resize(std::min(line.size(), line.find('\0')));
    return true;
}

// One "拍:" or "調:" line, entry by entry.
struct EntryScan {
    Conversion& conv;
    const std::string& line;

    char at(size_t p) const { return p < line.size() ? line[p] : '\0'; }
    size_t skip_blanks(size_t p) const {
        while (at(p) == ' ' || at(p) == '\t') ++p;
        return p;
    }
    size_t skip_spaces(size_t p) const {
        while (at(p) == ' ') ++p;
        return p;
    }
    // Unsigned decimal digits; no digit reads as 0. Overlong numbers wrap.
    uint32_t number(size_t& p) const {
        uint32_t v = 0;
        while (at(p) >= '0' && at(p) <= '9') v = v * 10u + static_cast<uint32_t>(at(p++) - '0');
        return v;
    }
    bool ends_entry(size_t p) const { return at(p) == ',' || at(p) == '\n'; }

    // A setting takes a slot; when all 50 are used it is reported and dropped.
    bool take_slot() const {
        if (conv.signatures.size() < max_signatures) return true;
        conv.con.write_err(text::sig_too_many_settings);
        return false;
    }
    int16_t bar_from(uint32_t v) const {
        int16_t bar = static_cast<int16_t>(v);  // bars are 16-bit and wrap
        if (bar < 1) {
            conv.con.print_err(text::sig_bar_below_one, static_cast<int>(bar));
            bar = 1;
        }
        return bar;
    }

    // [bar =] numerator / denominator; returns where the entry ended or broke.
    size_t time_entry(size_t p) {
        p = skip_blanks(p);
        const uint32_t first = number(p);
        p = skip_blanks(p);
        uint32_t bar = 1;
        uint32_t numerator = first;
        bool slot = false;
        if (at(p) == '=') {
            bar = first;
            slot = take_slot();
            p = skip_blanks(p + 1);
            numerator = number(p);
            p = skip_spaces(p);
            if (at(p) != '/') {
                conv.con.write_err(text::sig_beat_format);
                return p;
            }
        } else if (at(p) == '/') {
            slot = take_slot();
        } else {
            conv.con.write_err(text::sig_beat_format);
            return p;
        }
        p = skip_blanks(p + 1);
        const uint32_t denominator = number(p);
        p = skip_blanks(p);
        if (!ends_entry(p)) {
            conv.con.write_err(text::sig_beat_format);
            return p;
        }
        if (!slot) return p;
        if (numerator > 255) {
            conv.con.print_err(text::sig_numerator_large, static_cast<unsigned>(numerator), static_cast<unsigned>(denominator));
            return p;
        }
        uint32_t d = denominator;
        int e = 0;
        do {
            d /= 2;
            ++e;
        } while (d > 1);
        uint16_t code = static_cast<uint16_t>(numerator * 32 + static_cast<uint32_t>(e));
        code = static_cast<uint16_t>((code | time_flag) & ~other_flag);
        conv.signatures.push_back({bar_from(bar), code});
        return p;
    }

    // [bar =] key letters; returns where the entry ended or broke.
    size_t key_entry(size_t p) {
        p = skip_blanks(p);
        const uint32_t first = number(p);
        p = skip_blanks(p);
        uint32_t bar = 1;
        const char c = at(p);
        if (c == '=') {
            bar = first;
            ++p;
        } else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
            conv.con.write_err(text::sig_key_format);
            return p;
        }
        const bool slot = take_slot();
        // C major is 14; each letter moves the code by its step.
        int16_t code = 14;
        bool unsupported = false;
        for (int step = 0; key_step(at(p), step); ++p) {
            code = static_cast<int16_t>(code + step);
            if (at(p) == 'm' && code < 0) {
                conv.con.write_err(text::sig_key_unsupported);
                unsupported = true;
            }
        }
        const uint16_t packed = static_cast<uint16_t>(static_cast<uint16_t>(code) & ~(time_flag | other_flag));
        if (slot) {
            if (!key_in_range(packed) && !unsupported) conv.con.write_err(text::sig_key_out_of_range);
            conv.signatures.push_back({bar_from(bar), packed});
        }
        p = skip_blanks(p);
        if (!ends_entry(p)) conv.con.write_err(text::sig_key_format);
        return p;
    }

    void scan(size_t p, bool time) {
        for (;;) {
            p = time ? time_entry(p) : key_entry(p);
            if (at(p) == '\n' || p >= line.size()) return;
            ++p;
        }
    }
};

// A name or copyright line: the value runs from the key to the newline.
// The line is quoted from the key on, in the character set of its key.
bool line_value(const Conversion& conv, const std::string& line, size_t key_pos, size_t key_len,
                std::string_view& value) {
    const std::string_view rest = std::string_view(line).substr(key_pos + key_len);
    const size_t n = rest.find('\n');
    if (n == std::string_view::npos) {
        const std::string_view quoted = std::string_view(line).substr(key_pos);
        const std::string shown = key_len == 3 ? conv.con.data_text(quoted) : conv.con.utf8_text(quoted);
        conv.con.print_err(text::sig_data_format, shown.c_str());
        return false;
    }
    value = rest.substr(0, n);
    return true;
}

}  // namespace

std::string signature_file_name(const Options& opt) {
    std::string name = opt.signature_name.empty() ? opt.input_name : opt.signature_name;
    // The extension is the part from the last dot of the file's own name, so
    // a dot in a directory name does not send us to another file.
    for (size_t i = name.size(); i-- > file_name_start(name) + 1;) {
        if (name[i] == '.') {
            name.resize(i);
            break;
        }
    }
    return name + ".sig";
}

void read_signature_text(Conversion& conv, std::string_view data, const std::string& name) {
    size_t names = 0;
    std::string line;
    bool first_line = true;
    SignatureText text_read{data};
    while (read_line(text_read, line)) {
        size_t p = 0;
        if (first_line && line.starts_with(utf8_byte_order_mark)) p = utf8_byte_order_mark.size();
        first_line = false;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        if (p < line.size() && (line[p] == '*' || line[p] == '#' || line[p] == '/')) continue;
        std::string_view key = std::string_view(line).substr(p, 3);
        size_t key_len = 3;
        if (const std::string_view twin = key_of_utf8(std::string_view(line).substr(p, 4)); !twin.empty()) {
            key = twin;
            key_len = 4;
        }
        std::string_view value;
        if (key == key_name) {
            if (!line_value(conv, line, p, key_len, value)) continue;
            if (names < max_track_names) {
                conv.track_names[names++] = std::string(value.substr(0, max_name_bytes));
                if (names == max_track_names) conv.con.print_err(text::sig_too_many_names, name.c_str());
            } else {
                // Every name that finds no track is reported.
                conv.con.print_err(text::sig_too_many_names, name.c_str());
            }
        } else if (key == key_copyright) {
            if (!line_value(conv, line, p, key_len, value)) continue;
            conv.copyright_text = std::string(value.substr(0, max_copyright_bytes));
        } else if (key == key_time || key == key_key) {
            EntryScan{conv, line}.scan(p + key_len, key == key_time);
        }
    }
}

void read_signature_file(Conversion& conv) {
    const std::string name = signature_file_name(conv.opt);
    // The file is optional: a name that does not exist, or is a directory,
    // or cannot be opened, leaves the piece without one.
    const WholeFile file = read_whole_file(conv, name, conv.limits.max_image_bytes);
    using S = WholeFile::Status;
    if (file.status == S::missing || file.status == S::directory || file.status == S::unopenable) return;
    conv.con.print_err(text::sig_loading, name.c_str());
    conv.info.signature_file = name;
    if (file.status == S::too_large) fatal(conv.con, exit_out_of_memory, text::malloc_failed);
    if (file.status == S::unreadable) fatal(conv.con, exit_error, text::sig_read_failed, name.c_str());
    read_signature_text(conv, std::string_view(reinterpret_cast<const char*>(file.data.data()), file.data.size()), name);
}

int write_signature_events(ChunkBytes& dest, SignatureList& list, int32_t timebase) {
    const size_t start = dest.size();
    const size_t n = list.size();
    // By bar: an exchange sort, so that equal bars may change places as they do.
    for (size_t i = 0; i + 1 < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (list[j].bar < list[i].bar) std::swap(list[i], list[j]);
    // Within a bar the time signature goes ahead of the key signature.
    for (size_t i = 0; i < n;) {
        while (i < n && kind_of(list[i].code) == 1) ++i;
        if (i >= n) break;
        const int16_t b = list[i].bar;
        for (size_t j = i + 1; j < n && list[j].bar == b; ++j) {
            if (kind_of(list[j].code) == 1) {
                std::swap(list[i], list[j]);
                i = j;
            }
        }
        ++i;
    }

    int32_t prev = 1;
    int64_t num = 4, den = 4;  // the time signature in force
    for (const SignatureEntry& e : list) {
        const int kind = kind_of(e.code);
        if (kind != 0 && kind != 1) continue;
        if (kind == 0 && !key_in_range(e.code)) continue;
        // A bar lasts num x timebase / den clocks.
        int64_t delta = num * timebase * (e.bar - prev) / den;
        write_var_len(dest, static_cast<int32_t>(std::clamp<int64_t>(delta, 0, max_delta)));
        prev = e.bar;
        if (kind == 0) {
            const uint8_t ev[] = {0xFF, 0x59, 0x02, static_cast<uint8_t>(static_cast<int8_t>(e.code / 2 - 7)),
                                  static_cast<uint8_t>(e.code & 1)};
            dest.insert(dest.end(), ev, ev + 5);
        } else {
            const uint8_t nn = static_cast<uint8_t>(e.code >> 5);
            const uint8_t dd = static_cast<uint8_t>(e.code & 0x1F);
            const uint8_t ev[] = {0xFF, 0x58, 0x04, nn, dd, 0x18, 0x08};
            dest.insert(dest.end(), ev, ev + 7);
            num = nn;
            den = int64_t{1} << dd;
        }
    }
    return static_cast<int>(dest.size() - start);
}

}  // namespace melkon
