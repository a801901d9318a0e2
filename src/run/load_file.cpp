#include "run/load_file.h"

#include <sys/stat.h>

#include <cstdio>

#include "run/conversion.h"
#include "text/catalogue.h"
#include "text/cp932.h"
#include "text/names.h"

namespace melkon {

static void append_end_marks(Bytes& data) { data.insert(data.end(), 4, 0xFF); }

// Standard input is read to its end, whatever its size, up to the limit.
static Image load_stdin(Conversion& conv) {
    Bytes data;
    data.reserve(16384);
    unsigned char chunk[16384];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, conv.con.in)) > 0) {
        if (static_cast<int64_t>(data.size() + got) > conv.limits.max_image_bytes)
            fatal(conv.con, exit_out_of_memory, text::realloc_failed);
        data.insert(data.end(), chunk, chunk + got);
    }
    if (std::ferror(conv.con.in)) fatal(conv.con, exit_read_error, text::read_error, "-");
    append_end_marks(data);
    return data;
}

namespace {

std::string_view own_name(std::string_view name) { return name.substr(file_name_start(name)); }

bool same_ignoring_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace

const Bytes* find_memory_file(const MemoryFiles& files, const std::string& name) {
    if (auto it = files.inputs.find(name); it != files.inputs.end()) return &it->second;
    // The caller's files lie in one folder under names in UTF-8 and are
    // matched as the music's own system matched names: in either case. A
    // name from the music data is code page 932 and may carry a folder.
    const std::string utf8 = cp932_to_utf8(name);
    for (const auto& [have, data] : files.inputs)
        for (std::string_view want : {std::string_view(name), std::string_view(utf8)})
            if (same_ignoring_case(have, want) || same_ignoring_case(have, own_name(want))) return &data;
    return nullptr;
}

// A large file on disk is mapped rather than copied, so that the run can
// give back the pages it has read; nothing when it is small, not a regular
// file, too large, or cannot be mapped (it is then read as any file).
static std::optional<Image> map_large_file(const Conversion& conv, const std::string& name) {
    if (conv.memory) return std::nullopt;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return std::nullopt;
    std::optional<Image> result;
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= conv.limits.map_input_bytes &&
        st.st_size > 0 && st.st_size <= conv.limits.max_image_bytes) {
        Image mapped = Image::map_file(fileno(f), st.st_size);
        if (mapped.mapped()) result = std::move(mapped);
    }
    std::fclose(f);
    return result;
}

std::optional<Image> load_file(Conversion& conv, const std::string& name, WholeFile* why) {
    if (name == "-") return load_stdin(conv);
    if (auto mapped = map_large_file(conv, name)) return mapped;
    // Room for the end marks from the start: adding them to a full vector
    // would move the whole image to a block twice its size.
    WholeFile file = read_whole_file(conv, name, conv.limits.max_image_bytes, 4);
    switch (file.status) {
        case WholeFile::Status::ok: break;
        case WholeFile::Status::too_large: fatal(conv.con, exit_out_of_memory, text::malloc_failed);
        case WholeFile::Status::unreadable: fatal(conv.con, exit_read_error, text::read_error, name.c_str());
        default:
            if (why) *why = std::move(file);
            return std::nullopt;
    }
    append_end_marks(file.data);
    return Image(std::move(file.data));
}

}  // namespace melkon
