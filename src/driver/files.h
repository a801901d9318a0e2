// Input, output and error files.
#pragma once
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "smf/smf.h"

namespace melkon {

struct Conversion;

// Loads the input named in the options (trying NAME.ZMD when NAME cannot be
// opened) into conv.image and rewrites input_name and output_name to the
// names actually used.
void open_input(Conversion& conv);

// Reads a whole file, or standard input for "-", and appends four 0xFF bytes.
// Returns nothing when a named file cannot be opened.
std::optional<Bytes> load_file(Conversion& conv, const std::string& name);

// Index where the file's own name begins: after the last "\" or "/" (a
// Shift-JIS second byte is never taken for one).
size_t file_name_start(std::string_view name);

// True for the first byte of a two-byte Shift-JIS character.
bool is_sjis_lead_byte(unsigned char b);

// The output name for an input read under read_name: given_output (or, when
// that is empty, the input name without its directory) with its extension
// replaced by ".MID".
std::string derive_output_name(const std::string& read_name, const std::string& given_output);

// The MIDI file as the pieces that are written one after another: the
// header, then each chunk.
using FilePieces = std::vector<std::span<const uint8_t>>;

// Writes the finished MIDI file to the output name ("-..." = standard output),
// one write per piece.
// A regular file is written under a temporary name and renamed into place.
void write_output(Conversion& conv, const FilePieces& midi);

}  // namespace melkon
