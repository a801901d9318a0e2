// File names in the character set of the music data (code page 932).
#pragma once
#include <cstddef>
#include <string_view>

namespace melkon {

// True for the first byte of a two-byte Shift-JIS character.
bool is_sjis_lead_byte(unsigned char b);

// Index where the file's own name begins: after the last "\" or "/" (a
// Shift-JIS second byte is never taken for one).
size_t file_name_start(std::string_view name);

}  // namespace melkon
