// Reading a whole input file into memory.
#pragma once
#include <optional>
#include <string>

#include "smf/smf.h"

namespace melkon {

struct Conversion;

// Reads a whole file, or standard input for "-", and appends four 0xFF bytes.
// Returns nothing when a named file cannot be opened.
std::optional<Bytes> load_file(Conversion& conv, const std::string& name);

}  // namespace melkon
