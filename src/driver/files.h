// Input, output and error files.
#pragma once
#include <string>

#include "run/file_pieces.h"

namespace melkon {

struct Conversion;
// Loads the input named in the options (trying NAME.ZMD, then NAME.zmd, when
// NAME cannot be opened) into conv.image and rewrites input_name and output_name to the
// names actually used.
void open_input(Conversion& conv);

// The output name for an input read under read_name: given_output (or, when
// that is empty, the input name without its directory) with its extension
// replaced by ".MID".
std::string derive_output_name(const std::string& read_name, const std::string& given_output);

// Writes the finished MIDI file to the output name ("-..." = standard output),
// one write per piece.
// A regular file is written under a temporary name and renamed into place.
void write_output(Conversion& conv, const FilePieces& midi);

}  // namespace melkon
