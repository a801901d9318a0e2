// Code page 932 text (Japanese, as the music data and the catalogue store it)
// turned into UTF-8 for a terminal that expects UTF-8.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace melkon {

// The UTF-8 form of code page 932 text. A byte or pair that is no character
// becomes U+FFFD: a pair whose second byte is ASCII gives U+FFFD for the
// first byte and the second byte reads on its own; otherwise both bytes go.
std::string cp932_to_utf8(std::string_view cp932);

// Text meant to be UTF-8, with every ill-formed part (the longest start of a
// sequence that cannot go on, or a byte that starts none) replaced by U+FFFD.
std::string well_formed_utf8(std::string_view text);

namespace cp932_detail {
inline constexpr int lead_count = 60;    // 0x81-0x9F and 0xE0-0xFC
inline constexpr int trail_count = 189;  // 0x40-0xFC
// The character of each pair, row by lead byte, column by trail byte; 0 = none.
extern const uint16_t double_byte[lead_count * trail_count];
}  // namespace cp932_detail

}  // namespace melkon
