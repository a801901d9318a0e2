// Reading a whole input file into memory.
#pragma once
#include <cstdio>
#include <optional>
#include <string>

#include "smf/smf.h"

namespace melkon {

struct Conversion;

// Opens a file for reading ("r" or "rb"): from the run's memory files when it
// has them, else from disk. Nothing when it cannot be opened or is a
// directory.
std::FILE* open_regular(const Conversion& conv, const std::string& name, const char* mode);

// Reads a whole file, or standard input for "-", and appends four 0xFF bytes.
// Returns nothing when a named file cannot be opened.
std::optional<Bytes> load_file(Conversion& conv, const std::string& name);

}  // namespace melkon
