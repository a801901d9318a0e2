// Reading a whole input file into memory.
#pragma once
#include <cstdio>
#include <optional>
#include <string>

#include "run/image.h"
#include "run/whole_file.h"
#include "smf/smf.h"

namespace melkon {

struct Conversion;
struct MemoryFiles;

// The file of the caller's files that a run opens under name: that name,
// else the same file name in either case of ASCII letters, read as code
// page 932 or as typed, with or without its folders. Nothing when none is.
const Bytes* find_memory_file(const MemoryFiles& files, const std::string& name);

// Reads a whole file, or standard input for "-", and appends four 0xFF bytes
// (a large file on disk is mapped instead: see Image). Returns nothing when
// a named file cannot be opened; why (when given) then says what stopped it
// (its status and errno).
std::optional<Image> load_file(Conversion& conv, const std::string& name, WholeFile* why = nullptr);

}  // namespace melkon
