// The modes that look inside a piece instead of writing its MIDI file:
// --info (a summary of the piece and its tracks, as text or JSON) and --list
// (the commands of each track as the file holds them).
#pragma once
#include <string>

#include "run/conversion.h"

namespace melkon {

// Converts the named input in memory and prints its summary or listing to
// standard output; writes no file. Returns the exit code. With --json the
// run's messages go into the object instead of the diagnostics stream, and a
// failed run still prints it.
int look_inside_piece(Conversion& conv);

// The parts of the summary, for a conversion that has finished.
std::string summary_text(const Conversion& conv);
std::string summary_json(const Conversion& conv, const MessageLog& messages, int exit_code);
std::string listing_text(const Conversion& conv, int32_t track);

// A JSON string literal of UTF-8 text (ill-formed bytes become U+FFFD).
std::string json_string(std::string_view utf8);

}  // namespace melkon
