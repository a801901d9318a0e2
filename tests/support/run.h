// Runs whole conversions in this process and takes their results apart.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "smf/chunk_bytes.h"
#include "support/zmd_builder.h"

namespace melkon {
struct Conversion;
}

namespace melkon::test {

// What every conversion of the tests starts with. MELKON_FAST_TICKS=0 in
// the environment turns the tick loop's fast form off (Conversion::
// fast_ticks), so that the whole suite checks the plain steps as well;
// unset or 1 leaves it on, any other value is an error.
void set_up(Conversion& conv);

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
// The same with prepare called on the run's Conversion before it starts
// (other limits, messages in UTF-8).
RunResult run_prepared(const std::function<void(Conversion&)>& prepare, const std::vector<std::string>& args,
                       const Bytes& stdin_data = {});

// Writes zmd to a temporary song.ZMD, converts it with the extra switches
// (before the file name) to a temporary output, and reads the result.
RunResult convert(const Bytes& zmd, const std::vector<std::string>& switches = {});
// Like convert, with the tick loop's fast form on or off whatever the
// environment says.
RunResult convert_with_fast_ticks(const Bytes& zmd, const std::vector<std::string>& switches, bool fast_ticks);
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
// A catalogue text with its first %s replaced by s (the text as it is when
// it has none).
std::string fill(std::string_view fmt, const std::string& s = "");
// The banner every run prints first, the "Completed." of a run that
// succeeds, and the usage text, a line each, as the program writes them.
std::string banner();
std::string completed();
std::string usage_text();

// Everything a stream holds, from its start; the stream stays open.
std::string slurp(std::FILE* f);
std::string as_text(const Bytes& b);  // file bytes as a string

std::string hex(const Bytes& b);     // "90 3C 64"
std::string hex(const melkon::ChunkBytes& b);
Bytes unhex(const std::string& s);   // inverse of hex()

// Checks a MIDI file with the outside readers that are installed (midicsv,
// python3 mido) and with the strict walk of tests/readers/check_midi.py;
// returns an empty string when all accept it, else their complaints.
// Readers that are not installed are skipped. With Notes::must_end the
// strict walk also fails when a track leaves a note sounding at its end.
enum class Notes { may_sound, must_end };
std::string check_with_readers(const Bytes& midi, Notes notes = Notes::may_sound);

}  // namespace melkon::test
