/*
 * Encodes and decodes the numbers of a Standard MIDI File and lays down its chunk headers.
 * Variable-length numbers hold seven bits per byte, high group first, with the top bit set on all
 * but the last byte; fixed fields are big-endian. A new track chunk starts with a zero length,
 * which TrackBuffer::finish() fills in once the events are written.
 */
#include "smf/smf.h"

#include <algorithm>

namespace melkon {

int write_var_len(uint8_t* dest, int32_t value) {
    if (value < 0) {
        dest[0] = static_cast<uint8_t>(value & 0x7F);
        return 1;
    }
    // Values beyond 28 bits do not fit a MIDI delta; keep the file readable.
    uint32_t v = std::min<uint32_t>(static_cast<uint32_t>(value), 0x0FFFFFFFu);
    // Groups are stacked with the first byte to write lowest. For 200, acc starts as 0x48 and
    // becomes 0x4881, so 0x81 goes out, then 0x48. The 28-bit limit means four groups at most,
    // which just fill acc.
    uint32_t acc = v & 0x7F;
    while ((v >>= 7) > 0) acc = (acc << 8) | 0x80 | (v & 0x7F);
    int n = 0;
    for (;;) {
        dest[n++] = static_cast<uint8_t>(acc);
        if (!(acc & 0x80)) break;
        acc >>= 8;
    }
    return n;
}

int write_var_len_long(Bytes& dest, int32_t value) {
    uint8_t tmp[4];
    int n = write_var_len(tmp, value);
    for (int i = 0; i < n; ++i) dest.push_back(tmp[i]);
    return n;
}

int read_var_len(const uint8_t* src, const uint8_t* end, int32_t& value) {
    uint32_t v = 0;
    int n = 0;
    // Input that ends early, or a fourth byte with its top bit set, still yields the bits gathered
    // so far; the returned count does not tell this from a complete number.
    while (src + n < end && n < 4) {
        uint8_t b = src[n++];
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    value = static_cast<int32_t>(v);
    return n;
}

int var_len_size(int32_t value) {
    if (value < 0x80) return 1;
    if (value < 0x4000) return 2;
    if (value < 0x200000) return 3;
    return 4;
}

uint16_t read_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t read_be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void write_be16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void write_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void write_mthd(uint8_t* dest, int track_count, int division) {
    const uint8_t head[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0};
    std::copy(head, head + 11, dest);
    dest[11] = static_cast<uint8_t>(track_count);
    write_be16(dest + 12, static_cast<uint16_t>(division));
}

TrackBuffer::TrackBuffer() : TrackBuffer(16) {}

TrackBuffer::TrackBuffer(ChunkBytes&& reuse) : bytes(std::move(reuse)) {
    bytes.stop_spilling();
    const uint8_t tag[] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
    bytes.assign(tag, tag + 8);
}

TrackBuffer::TrackBuffer(int32_t buffer_kb) {
    // The first size is only a hint; the chunk grows as needed.
    int64_t want = static_cast<int64_t>(buffer_kb) * 1024;
    // The product is 64-bit, so a large buffer_kb cannot overflow; zero or less reserves 64 bytes,
    // and 1 MiB is the ceiling.
    bytes.reserve(static_cast<size_t>(std::clamp<int64_t>(want, 64, 1 << 20)));
    const uint8_t tag[] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
    bytes.assign(tag, tag + 8);
}

}  // namespace melkon
