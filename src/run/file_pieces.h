// The finished MIDI file as the pieces written one after another.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace melkon {

// The header, then each chunk; each piece is one write, no copy of the file.
using FilePieces = std::vector<std::span<const uint8_t>>;

}  // namespace melkon
