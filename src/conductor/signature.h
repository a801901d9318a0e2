// The signature file: track names, copyright notice, time and key signatures.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "smf/smf.h"

namespace melkon {

struct Conversion;

// One time or key signature by bar number.
struct SignatureEntry {
    int16_t bar = -1;
    uint16_t code = 0;  // packed setting; kind = (int16_t)code / 8192
};

// At most 50 entries in file order (the end marker is implicit).
using SignatureList = std::vector<SignatureEntry>;

// Reads the signature file named by -g or after the input file, if it exists.
void read_signature_file(Conversion& conv);

// Sorts the list and appends its meta events to dest; returns the bytes written.
int write_signature_events(Bytes& dest, SignatureList& list, int32_t timebase);

}  // namespace melkon
