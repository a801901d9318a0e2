#include "run/load_file.h"

#include <cstdio>
#include <sys/stat.h>

#include "run/conversion.h"
#include "text/catalogue.h"

namespace melkon {

static void append_end_marks(Bytes& data) { data.insert(data.end(), 4, 0xFF); }

// Standard input is read to its end, whatever its size, up to the limit.
static Bytes load_stdin(Conversion& conv) {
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

std::FILE* open_regular(const Conversion& conv, const std::string& name, const char* mode) {
    if (conv.memory) {
        auto it = conv.memory->inputs.find(name);
        if (it == conv.memory->inputs.end()) return nullptr;
        // The stream only reads the buffer.
        const Bytes& data = it->second;
        void* buf = data.empty() ? static_cast<void*>(&conv.memory->empty_file)
                                 : static_cast<void*>(const_cast<uint8_t*>(data.data()));
        return fmemopen(buf, data.size(), mode);
    }
    std::FILE* f = std::fopen(name.c_str(), mode);
    if (!f) return nullptr;
    // A directory opens on this platform but holds no data; it counts as not
    // found.
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

std::optional<Bytes> load_file(Conversion& conv, const std::string& name) {
    if (name == "-") return load_stdin(conv);
    // A name that cannot be opened (or a directory) counts as not found, so
    // that NAME.ZMD is tried next.
    std::FILE* f = open_regular(conv, name, "rb");
    if (!f) return std::nullopt;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        fatal(conv.con, exit_read_error, text::read_error, name.c_str());
    }
    if (size > conv.limits.max_image_bytes) {
        std::fclose(f);
        fatal(conv.con, exit_out_of_memory, text::malloc_failed);
    }
    // Room for the end marks from the start: adding them to a full vector
    // would move the whole image to a block twice its size.
    Bytes data;
    data.reserve(static_cast<size_t>(size) + 4);
    data.resize(static_cast<size_t>(size));
    size_t got = size > 0 ? std::fread(data.data(), 1, data.size(), f) : 0;
    std::fclose(f);
    if (got < data.size()) fatal(conv.con, exit_read_error, text::read_error, name.c_str());
    append_end_marks(data);
    return data;
}

}  // namespace melkon
