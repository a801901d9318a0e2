#include "conductor/mdd.h"

#include <cstdio>

#include "run/conversion.h"
#include "run/whole_file.h"
#include "text/names.h"
#include "text/catalogue.h"

namespace melkon {

namespace {

constexpr size_t mdd_name_room = 79;         // the name buffer holds 80 bytes with its NUL
constexpr int32_t max_var_len = 0x0FFFFFFF;  // the largest length a MIDI file can state

// Ends the run when the conductor track would pass the bound on one chunk.
void check_room(const Conversion& conv, const ChunkBytes& dest) {
    if (static_cast<int64_t>(dest.size()) > conv.limits.max_chunk_bytes) fatal(conv.con, exit_out_of_memory, text::realloc_failed);
}

int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower-case letters are not digits here: they start a comment
}

// One message of k bytes: the wait, its first byte, k - 1 as a length, the rest.
void write_message(Conversion& conv, ChunkBytes& dest, const Bytes& m, int32_t wait) {
    write_var_len(dest, wait);
    if (m[0] != 0xF0 && m[0] != 0xF7) fatal(conv.con, exit_error, text::mdd_not_exclusive);
    if (m.size() - 1 > static_cast<size_t>(max_var_len)) fatal(conv.con, exit_out_of_memory, text::realloc_failed);
    dest.push_back(m[0]);
    write_var_len(dest, static_cast<int32_t>(m.size() - 1));
    dest.insert(dest.end(), m.begin() + 1, m.end());
}

// The directory part of the ZMD file's name, with its final '/', or "".
std::string input_directory(const Conversion& conv) {
    const std::string& in = conv.opt.input_name;
    if (in.empty() || in[0] == '-') return "";
    size_t cut = in.rfind('/');
    return cut == std::string::npos ? "" : in.substr(0, cut + 1);
}

}  // namespace

std::string mdd_file_name(std::string_view stored_name) {
    std::string_view stem = stored_name;
    for (size_t i = stored_name.size(); i-- > file_name_start(stored_name) + 1;) {
        if (stored_name[i] == '.') {
            stem = stored_name.substr(0, i);
            break;
        }
    }
    // Cut a stem that would push the name past its buffer, keeping two-byte
    // characters whole.
    const size_t room = mdd_name_room - 4;
    if (stem.size() > room) {
        size_t keep = 0;
        for (size_t i = 0; i < stem.size();) {
            size_t w = (is_sjis_lead_byte(static_cast<unsigned char>(stem[i])) && i + 1 < stem.size()) ? 2 : 1;
            if (i + w > room) break;
            i += w;
            keep = i;
        }
        stem = stem.substr(0, keep);
    }
    std::string name(stem);
    name += ".MDD";
    return name;
}

int64_t append_mdd_messages(Conversion& conv, ChunkBytes& dest, const Bytes& text, int32_t wait) {
    int64_t total = 0;
    Bytes message;
    bool have_value = false;
    uint8_t value = 0;  // more than two digits keep the low eight bits
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = text[i];
        const int d = hex_digit(c);
        if (d >= 0) {
            value = static_cast<uint8_t>((have_value ? value : 0) * 16 + d);
            have_value = true;
            continue;
        }
        if (c == ' ' || c == '\r') {
            if (have_value) {
                message.push_back(value);
                have_value = false;
            }
            if (!message.empty() && message.back() == 0xF7) {
                write_message(conv, dest, message, wait);
                total += wait;
                message.clear();
            }
        } else if (c != '\n') {
            // A comment runs through the next CR; a byte being written stays open.
            while (i < n && text[i] != '\r') ++i;
        }
        check_room(conv, dest);
    }
    // An unfinished message or byte at the end of the data is dropped.
    return total;
}

int64_t load_mdd_file(Conversion& conv, std::string_view stored_name, int32_t wait) {
    const std::string name = mdd_file_name(stored_name);
    std::string opened = name;
    WholeFile file = read_whole_file(conv, name, conv.limits.max_chunk_bytes);
    // A directory counts as missing here.
    auto missing = [](const WholeFile& f) {
        return f.status == WholeFile::Status::missing || f.status == WholeFile::Status::directory;
    };
    if (missing(file) && (name.empty() || name[0] != '/')) {
        // A dump file usually lies beside the song that names it.
        std::string dir = input_directory(conv);
        if (!dir.empty()) {
            opened = dir + name;
            file = read_whole_file(conv, opened, conv.limits.max_chunk_bytes);
        }
    }
    // The name comes from the music data; a folder in front of it comes from
    // the song's name as the user typed it.
    const std::string shown = opened.substr(0, opened.size() - name.size()) + conv.con.data_text(name);
    if (missing(file)) fatal(conv.con, exit_error, text::mdd_missing, conv.con.data_text(name).c_str());
    conv.con.print_err(text::mdd_loading, shown.c_str());
    if (file.status == WholeFile::Status::unopenable)
        fatal_with_reason(conv.con, exit_error, text::mdd_unreadable, shown, file.error);
    if (file.status == WholeFile::Status::too_large) fatal(conv.con, exit_out_of_memory, text::malloc_failed);
    if (file.status == WholeFile::Status::unreadable) fatal(conv.con, exit_error, text::mdd_unreadable, shown.c_str());
    return append_mdd_messages(conv, conv.chunks[0].bytes, file.data, wait);
}

}  // namespace melkon
