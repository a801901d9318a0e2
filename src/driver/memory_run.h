// One run of the program on files held in memory: what the browser page
// calls, and any caller that has the music data in hand rather than on disk.
// The run takes the same arguments as the command line and gives the same
// bytes; the files it would read come from the request, and the files it
// would write come back in the result.
#pragma once
#include <string>
#include <vector>

#include "run/conversion.h"
#include "run/console.h"
#include "smf/smf.h"

namespace melkon {

// A file by the name the run opens it under ("song.ZMD", "song.sig", "DRUMS.MDD").
struct NamedFile {
    std::string name;
    Bytes data;
};

struct MemoryRequest {
    std::vector<std::string> args;  // the command line without the program name
    std::vector<NamedFile> files;   // what the run may read: the ZMD file, its signature file, dump files
    Bytes standard_input;           // what the input name "-" reads
    bool utf8 = true;               // messages in UTF-8 (else the code page 932 bytes)
    Limits limits;                  // the bounds of the run (the fuzz target makes them small)
};

struct MemoryResult {
    int code = -1;                  // the exit code
    std::string out;                // standard output: the usage text and the mode lines
    std::string err;                // the diagnostics, those -e sent to its file included
    std::vector<MessageLog::Message> messages;  // both streams' lines, their kinds, in the order written
    std::string summary_json;       // what --json prints for the run (the piece and its tracks after a conversion)
    std::string midi_name;          // the MIDI file's name as the command line gives it
    Bytes midi;                     // the MIDI file (also with -c); empty when the run failed
    std::vector<NamedFile> written; // every file written: the MIDI file, the -e file
};

// Runs the program once; nothing touches the disk but the temporary stream
// that -e opens (and leaves empty: its text comes back in the result).
MemoryResult run_in_memory(const MemoryRequest& request);

}  // namespace melkon
