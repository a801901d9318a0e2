// Runs whole conversions in this process and takes their results apart.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "smf/chunk_bytes.h"
#include "support/zmd_builder.h"

namespace melkon::test {

struct RunResult {
    int code = -1;
    std::string out;  // standard output
    std::string err;  // diagnostics stream
    Bytes midi;       // the output file, when one was written
};

// A fresh temporary directory, removed with its contents at the end.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const Bytes& data);
void write_file(const std::string& path, const std::string& data);
Bytes read_file(const std::string& path);

// Runs the program with these arguments; stdin_data feeds standard input.
// The MIDI bytes of -c arrive in out.
RunResult run_melkon(const std::vector<std::string>& args, const Bytes& stdin_data = {});

// Writes zmd to a temporary song.ZMD, converts it with the extra switches
// (before the file name) to a temporary output, and reads the result.
RunResult convert(const Bytes& zmd, const std::vector<std::string>& switches = {});
// Like convert, but in dir, so that files put beside song.ZMD (a signature
// file, dump files) are found; out.MID is removed after it has been read.
RunResult convert_in(const TempDir& dir, const Bytes& zmd, const std::vector<std::string>& switches = {});

struct Chunk {
    std::string tag;
    Bytes data;  // the bytes after the 8-byte header
};
// Splits a MIDI file into its chunks (MThd first).
std::vector<Chunk> chunks(const Bytes& midi);
// The event bytes of MTrk number t (0 = conductor track).
Bytes track_events(const Bytes& midi, size_t t);

// One event of a track with its absolute time; bytes are the status (written
// out even where running status left it off) and the data.
struct TimedEvent {
    int64_t time = 0;
    Bytes bytes;
};
// Takes the events of an MTrk body apart (stops at a truncated event).
std::vector<TimedEvent> timed_events(const Bytes& events);

// The channel and exclusive events of MTrk number t as "tick: bytes", with
// running status written out; at() builds one such line.
std::vector<std::string> event_lines(const Bytes& midi, size_t t = 1);
std::string at(int tick, const std::string& bytes);

// The diagnostics of a run without the banner before and "Completed." after.
std::string progress(const RunResult& r);

// A catalogue text formatted as the program prints it (printf rules).
std::string formatted(std::string_view fmt, ...);

std::string hex(const Bytes& b);     // "90 3C 64"
std::string hex(const melkon::ChunkBytes& b);
Bytes unhex(const std::string& s);   // inverse of hex()

// Checks a MIDI file with the outside readers that are installed (midicsv,
// python3 mido) and with the strict walk of tests/readers/check_midi.py;
// returns an empty string when all accept it, else their complaints.
// Readers that are not installed are skipped.
std::string check_with_readers(const Bytes& midi);

}  // namespace melkon::test
