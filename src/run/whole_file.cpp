/*
 * Fills a WholeFile from the run's memory files when it has them and otherwise from disk, never
 * falling back from one to the other, and checks the size against the bound before any byte is
 * copied.
 */
#include "run/whole_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "run/conversion.h"
#include "run/load_file.h"

namespace melkon {

WholeFile read_whole_file(const Conversion& conv, const std::string& name, int64_t max_bytes, size_t extra_room) {
    WholeFile r;
    if (conv.memory) {
        const Bytes* found = find_memory_file(*conv.memory, name);
        // The status is still the initial missing here, with error 0.
        if (!found) return r;
        if (static_cast<int64_t>(found->size()) > max_bytes) {
            r.status = WholeFile::Status::too_large;
            return r;
        }
        // Reserving first lets the caller append without a move: load_file asks for 4 extra bytes,
        // so a 100-byte file gets room for 104.
        r.data.reserve(found->size() + extra_room);
        r.data.assign(found->begin(), found->end());
        r.status = WholeFile::Status::ok;
        return r;
    }
    // Cleared so that a failed open that sets no errno reads as 0, which counts as missing below.
    errno = 0;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) {
        r.error = errno;
        r.status = (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == 0)
                       ? WholeFile::Status::missing
                       : errno == EISDIR ? WholeFile::Status::directory : WholeFile::Status::unopenable;
        return r;
    }
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    // A directory opens for reading on this platform but holds no data.
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        r.error = EISDIR;
        r.status = WholeFile::Status::directory;
        return r;
    }
    // Stays -1 when the seek fails, so input that cannot seek, such as a pipe, ends as unreadable.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        r.error = errno;
        r.status = WholeFile::Status::unreadable;
        return r;
    }
    if (size > max_bytes) {
        r.status = WholeFile::Status::too_large;
        return r;
    }
    r.data.reserve(static_cast<size_t>(size) + extra_room);
    r.data.resize(static_cast<size_t>(size));
    errno = 0;
    const size_t got = size > 0 ? std::fread(r.data.data(), 1, r.data.size(), f) : 0;
    // A short read leaves data at its full size with zeros after the bytes read, so only the
    // status tells that it is incomplete; error is 0 if the file merely ended early.
    if (got < r.data.size()) {
        r.error = errno;
        r.status = WholeFile::Status::unreadable;
        return r;
    }
    r.status = WholeFile::Status::ok;
    return r;
}

}  // namespace melkon
