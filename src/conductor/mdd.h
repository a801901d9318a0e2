// Exclusive dump files: text files of system-exclusive messages written as
// hexadecimal bytes, sent to the sound module before the music starts.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "smf/smf.h"

namespace melkon {

struct Conversion;

// The dump file's name for a stored name: its extension (from the last dot
// after the first character) replaced by ".MDD", or ".MDD" appended. The
// name keeps to 79 bytes; a longer stem is cut (never inside a two-byte
// character) so that the extension stays.
std::string mdd_file_name(std::string_view stored_name);

// Appends every complete message of the dump text to dest, each after
// `wait` clocks; returns the total of the waits written. A message that
// does not start with F0 or F7 ends the run; every other byte the scanner
// does not know starts a comment that runs to the next CR.
int64_t append_mdd_messages(Conversion& conv, ChunkBytes& dest, const Bytes& text, int32_t wait);

// Reads the dump file named by the stored name (tried as named, then in the
// ZMD file's directory) and appends its messages to the conductor track;
// returns the total of the waits written.
int64_t load_mdd_file(Conversion& conv, std::string_view stored_name, int32_t wait);

}  // namespace melkon
