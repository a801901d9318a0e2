#include "support/song_gen.h"

namespace melkon::test {

namespace {

void append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

// A small generator of its own, so that a seed gives the same song everywhere.
struct Random {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

}  // namespace

Bytes generated_song(uint32_t seed, int bars) {
    Random r{seed * 2654435761u + 1};
    const int tracks = 8 + r.below(9);
    ZmdBuilder b;
    for (int t = 0; t < tracks; ++t) {
        // Both LFOs rendered by the converter, a pressure envelope and an
        // automatic bend, with speeds and depths that vary from track to track.
        Bytes c = cat({{0x99, 0x01, 0x01}, {0xE6}, be16(16 + r.below(96)), {0xD6}, be16(4 + r.below(12)),
                       be16(8 + r.below(16)), {0x9A, 0x0B, 0x60, static_cast<uint8_t>(32 + r.below(64))},
                       {0xAE, 0x20}, {0xE3, 0x10, 0x20, 0x30, 0x40, 0x30, 0x20, 0x10, 0x00},
                       {0xE1, 0, 0, 0, 0}, be16(1 + r.below(4)), be16(0x80), be16(8 + r.below(24)), {0x01}});
        const int base = 36 + r.below(36);
        for (int bar = 0; bar < bars; ++bar) {
            // 672 ticks a bar: notes, a tie, a strummed chord, a long note, a rest.
            const int k = base + r.below(12);
            append(c, cat({note(k, 48, 40), note(k + 2, 48, 0xFF), note(k + 2, 48, 40),
                           chord(96, 90, r.below(4), {k, k + 4, k + 7}), {0xC7, 0x0F},
                           long_note(k + 5, 384, 380 - r.below(40)), rest(48, 0)}));
        }
        b.track(static_cast<uint8_t>(9 + t % 16), std::move(c));
    }
    return b.build();
}

}  // namespace melkon::test
