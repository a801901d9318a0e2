// Input, output and error files.
#pragma once
#include <optional>
#include <string>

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

// True for the first byte of a two-byte Shift-JIS character.
bool is_sjis_lead_byte(unsigned char b);

// Writes the finished MIDI file to the output name ("-..." = standard output).
// A regular file is written under a temporary name and renamed into place.
void write_output(Conversion& conv, const Bytes& midi);

}  // namespace melkon
