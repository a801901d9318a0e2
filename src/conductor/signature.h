// The signature file: track names, copyright notice, time and key signatures.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/signature_list.h"
#include "smf/smf.h"

namespace melkon {

struct Conversion;
struct Options;

inline constexpr size_t max_signatures = 50;        // time and key settings kept
inline constexpr size_t max_track_names = 80;       // name lines that find a track
inline constexpr size_t max_name_bytes = 255;       // bytes kept of one track name
inline constexpr size_t max_copyright_bytes = 100;  // bytes kept of the copyright text

// The signature file's name: -g's name, else the input's, with its extension
// (from the last dot after the first character) replaced by ".sig".
std::string signature_file_name(const Options& opt);

// Reads the signature file named by -g or after the input file, if it exists;
// fills conv.track_names, conv.copyright_text and conv.signatures.
void read_signature_file(Conversion& conv);

// Reads the lines of a signature file's text; name is used in messages.
void read_signature_text(Conversion& conv, std::string_view data, const std::string& name);

// Sorts the list (by bar, time ahead of key within a bar) and appends its
// meta events to dest, bar 1 at the current end; returns the bytes written.
int write_signature_events(ChunkBytes& dest, SignatureList& list, int32_t timebase);

}  // namespace melkon
