// The converter's entry points for the browser page: a request is built up
// argument by argument and file by file, run once, and its result read back
// part by part. Texts cross as UTF-8, data as bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/memory_run.h"

namespace {

struct Session {
    melkon::MemoryRequest request;
    melkon::MemoryResult result;
    std::string part;  // the part last asked for as text
};

}  // namespace

extern "C" {

// A new request with no arguments and no files.
void* melkon_new() { return new Session; }

void melkon_delete(void* s) { delete static_cast<Session*>(s); }

// Adds one command-line argument (UTF-8, NUL-terminated).
void melkon_arg(void* s, const char* arg) { static_cast<Session*>(s)->request.args.emplace_back(arg); }

// Adds a file the run may read under this name.
void melkon_file(void* s, const char* name, const uint8_t* data, size_t size) {
    static_cast<Session*>(s)->request.files.push_back({name, melkon::Bytes(data, data + size)});
}

// Runs the request; returns the exit code.
int melkon_run(void* s) {
    Session& x = *static_cast<Session*>(s);
    x.result = melkon::run_in_memory(x.request);
    return x.result.code;
}

// A part of the result: 0 the MIDI file, 1 its name, 2 standard output, 3 the
// diagnostics, 4 the messages of both in their order, one a line, each after
// a letter for its stream ('o' standard output, 'e' diagnostics) and one for
// its kind ('p' progress, 'w' warning, 'e' error), 5 the summary that --json
// prints. melkon_part_size gives the length in bytes of the part last asked
// for by melkon_part (of the MIDI file for 0).
const uint8_t* melkon_part(void* s, int which) {
    Session& x = *static_cast<Session*>(s);
    switch (which) {
        case 0: return x.result.midi.data();
        case 1: x.part = x.result.midi_name; break;
        case 2: x.part = x.result.out; break;
        case 3: x.part = x.result.err; break;
        case 4:
            x.part.clear();
            for (const melkon::MessageLog::Message& m : x.result.messages) {
                x.part += m.stream == melkon::Stream::out ? 'o' : 'e';
                x.part += m.kind == melkon::text::Kind::error ? 'e' : m.kind == melkon::text::Kind::warning ? 'w' : 'p';
                x.part += m.text;
                x.part += '\n';
            }
            break;
        case 5: x.part = x.result.summary_json; break;
        default: x.part.clear(); break;
    }
    return reinterpret_cast<const uint8_t*>(x.part.data());
}

size_t melkon_part_size(void* s, int which) {
    Session& x = *static_cast<Session*>(s);
    return which == 0 ? x.result.midi.size() : x.part.size();
}

}  // extern "C"
