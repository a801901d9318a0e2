// The program's steps, in the order of one run: the command line, the input,
// the conversion of the image and the written file.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "run/conversion.h"
#include "run/file_pieces.h"

namespace melkon {

// Runs the whole program on the arguments (argv without the program name);
// returns the exit code. Output files are written only on success.
int run_program(Conversion& conv, const std::vector<std::string>& args);

// One file from its input to its written MIDI file, with conv.opt's names
// and switches; returns the exit code (0 when the file was written).
int convert_file(Conversion& conv);

// From the header check to the finished chunks of the loaded image.
void convert_image(Conversion& conv);

// The 14-byte MThd of the finished chunks.
std::array<uint8_t, 14> midi_header(const Conversion& conv);
// MThd plus every chunk, as one block.
Bytes midi_file(const Conversion& conv);
// The written file as pieces: header (the caller keeps its bytes), then each chunk.
FilePieces file_pieces(const Conversion& conv, const std::array<uint8_t, 14>& header);

// From the loaded image to the written output: each finished track's chunk
// goes to the output file as it is done where the output is a file (see
// OutputStream), else the whole file is written at the end.
void convert_and_write(Conversion& conv);

// Converts ZMD track t (1-based) into chunk t, with the passes of its
// [do]...[loop] section and the delay of its fade-out given, the rest as
// the Options say.
void convert_one_track(Conversion& conv, int32_t t, int32_t unroll, int32_t fade_delay);
// Converts every track in table order, with cleared channel-set-up flags,
// with the section passes and fade-out delay of the Options.
void convert_all_tracks(Conversion& conv);

}  // namespace melkon
