// The operand bytes of one command of the music data, read in order.
#pragma once
#include <cstddef>
#include <cstdint>

namespace melkon {

// The interpreter that dispatches a command has checked that its operands lie
// inside the image and has already moved its read position past them; the
// handler reads them here. A read past the command's operands gives 0xFF, the
// byte that ends every track, and still counts, so that a handler that reads
// more or fewer bytes than its command has shows in `read`.
struct OperandReader {
    const uint8_t* bytes;  // the first operand byte
    size_t size;           // the command's operand bytes
    uint8_t code;          // the command byte
    size_t read = 0;       // operand bytes read (or skipped) so far

    uint8_t byte() {
        const size_t i = read++;
        return i < size ? bytes[i] : uint8_t{0xFF};
    }
    uint16_t word() {  // big-endian
        const uint16_t hi = byte();
        return static_cast<uint16_t>((hi << 8) | byte());
    }
    // Operand bytes the command has but nothing uses.
    void skip(size_t n) { read += n; }
};

}  // namespace melkon
