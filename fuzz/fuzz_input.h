// The layout of one fuzz input, shared by the fuzz targets and the seed
// generator, and the run of one whole conversion on it.
//
//   byte 0, 1   switch bits (see switches_for)
//   byte 2      the number given to the switches that take one
//   byte 3      n, then n bytes: the signature file (n = 0: none)
//   2 bytes     m (big-endian), then m bytes: the dump file X.MDD (m = 0: none)
//   the rest    the payload: the ZMD file itself (raw shape), or the pieces
//               that build_structured() lays out into a ZMD file
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "run/conversion.h"

namespace melkon::fuzz {

using Bytes = std::vector<uint8_t>;

struct FuzzInput {
    uint8_t switch_bits[2] = {0, 0};
    uint8_t number = 0;
    Bytes signature;  // written as song.sig when not empty
    Bytes dump;       // written as X.MDD when not empty
    Bytes payload;
};

// Splits fuzz bytes into their pieces; missing pieces stay empty.
FuzzInput parse_input(const uint8_t* data, size_t size);
// The inverse, for the seed generator.
Bytes encode_input(const FuzzInput& in);

// The command-line switches the input asks for, without file names.
std::vector<std::string> switches_for(const FuzzInput& in);

// One track of a structured payload.
struct StructuredTrack {
    uint8_t channel_code = 9;
    bool raw = false;  // no end byte added
    Bytes commands;
};
struct Structured {
    uint8_t version = 0x20;
    Bytes common;  // 0xFF added
    std::vector<StructuredTrack> tracks;
    Bytes trailing;  // bytes after the last track
};
// Structured payload: a version byte, a common-section length byte and its
// bytes, a track count byte (mod 16), then per track a channel byte, a flags
// byte (bit 0: no end byte), a 16-bit length and the commands; the rest trails.
Structured parse_structured(const Bytes& payload);
Bytes encode_structured(const Structured& s);
// The ZMD file: header, common section, track table with the right
// offsets, tracks in order.
Bytes build_zmd(const Structured& s);

// Runs one conversion of zmd with the input's switches, signature and dump
// file (in a working directory of its own), and aborts on anything a run must never
// do: an exit code outside the documented ones, output after a failure, or
// a MIDI file that a strict reader would reject.
struct RunResult {
    int code = 0;               // the exit code
    size_t output_bytes = 0;    // standard output: the MIDI file, or the usage text
    size_t message_bytes = 0;   // the diagnostics stream
};
RunResult run_and_check(const FuzzInput& in, const Bytes& zmd);
// A batch payload: a count byte (2 + n % 3 files), then for each file but the
// last a 16-bit length and a structured payload of that length; the last
// takes the rest.
std::vector<Bytes> parse_batch(const Bytes& payload);  // the ZMD files
Bytes encode_batch(const std::vector<Structured>& files);
// Converts the files as one batch of the command line, on 2 + number % 3
// threads, each file's MIDI file beside it, and checks every file written
// as run_and_check does (output_bytes counts all of them).
RunResult run_batch_and_check(const FuzzInput& in, const std::vector<Bytes>& zmds);

// Runs the structured payload through the in-memory entry point of the
// browser page: the files by name (bit 7 of the number: standard input and
// output instead), messages in UTF-8 with bit 7 of the second switch byte;
// checks the answer as run_and_check does.
RunResult run_memory_and_check(const FuzzInput& in);

// Runs zmd (from standard input) with --info, --json, both, --list,
// --list=N or --list --json (chosen by the number), and checks the answer:
// an exit code of the documented ones, no MIDI data, and with --json one
// well-formed JSON text.
RunResult run_info_and_check(const FuzzInput& in, const Bytes& zmd);
// Empty when text is one well-formed JSON text in UTF-8, else what is wrong.
std::string json_problem(const std::string& text);

// The checks of run_and_check on a finished run's exit code and standard output.
void check_result(int code, const Bytes& midi);

// The bounds of a run inside the fuzz targets: small enough that no input
// spends more than a few milliseconds.
Limits fuzz_limits();

// Empty when midi is a well-formed format-1 file, else what is wrong.
std::string midi_problem(const Bytes& midi);

}  // namespace melkon::fuzz
