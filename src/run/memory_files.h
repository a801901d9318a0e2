// Files a run reads and writes in memory instead of on disk, for callers
// that hold the files themselves (the browser page): the music data, its
// signature file and dump files go in by name, the MIDI file comes out.
#pragma once
#include <map>
#include <string>

#include "smf/smf.h"

namespace melkon {

struct MemoryFiles {
    std::map<std::string, Bytes> inputs;   // the files the run may open, by the name it opens them under
    std::map<std::string, Bytes> outputs;  // the files it wrote, by the name it wrote them under
    char empty_file = 0;                   // what an empty input opens on (a stream needs a buffer)
};

}  // namespace melkon
