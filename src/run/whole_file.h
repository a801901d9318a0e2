// One way to read a named file whole: open it, refuse a directory, read
// every byte, and say why when any of that fails.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "smf/smf.h"

namespace melkon {

struct WholeFile {
    enum class Status {
        ok,          // data holds every byte of the file
        missing,     // no such file (or a directory on its path is missing)
        directory,   // the name is a directory
        unopenable,  // it exists but cannot be opened (no permission, a device error)
        unreadable,  // it opened, but reading it failed or gave fewer bytes than its size
        too_large,   // it is larger than the bound it was read with
    };
    Status status = Status::missing;
    int error = 0;  // errno of the failure, 0 when there is none
    Bytes data;
};

struct Conversion;

// Reads the file name, from the run's memory files when it has them, else
// from disk. A file larger than max_bytes is not read; the data has room for
// extra_room more bytes without moving.
WholeFile read_whole_file(const Conversion& conv, const std::string& name, int64_t max_bytes, size_t extra_room = 0);

}  // namespace melkon
