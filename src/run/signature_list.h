// The time and key signatures that the signature file sets, by bar.
#pragma once
#include <cstdint>
#include <vector>

namespace melkon {

// One time or key signature by bar number.
struct SignatureEntry {
    int16_t bar = -1;   // bar 1 begins where the conductor track's common part ends
    uint16_t code = 0;  // packed setting; kind = (int16_t)code / 8192: 0 key, 1 time
};

// At most 50 entries in file order (the end marker is implicit).
using SignatureList = std::vector<SignatureEntry>;

}  // namespace melkon
