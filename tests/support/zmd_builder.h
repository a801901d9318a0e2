// Assembles ZMD images for tests from readable pieces.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace melkon::test {

using Bytes = std::vector<uint8_t>;

// Concatenates byte pieces: cat({0x91}, be16(120)).
Bytes cat(std::initializer_list<Bytes> parts);
Bytes be16(int v);
Bytes be32(uint32_t v);
Bytes str0(const std::string& s);  // the bytes of s and a NUL

// Track commands.
Bytes note(int key, int step, int gate);    // 0x00-0x7F: key, step, gate (0xFF = tie)
Bytes rest(int step, int gate);             // 0x80
Bytes wait(int step);                       // 0xD0
Bytes long_note(int key, int step, int gate);  // 0xFE: key, step word, gate word
Bytes chord(int step, int gate, int strum, std::initializer_list<int> keys);  // 0xE2
// A repeat of body, passes times: 0xC1 0xCF n, body, 0xC2 and the word that
// leads back from just past it to the 0xCF byte.
Bytes repeat(int passes, const Bytes& body);

struct ZmdTrack {
    uint8_t channel_code = 9;  // 9 = MIDI channel 1
    Bytes commands;            // the end byte 0xFF is added unless raw
    bool raw = false;
};

// Header, common section (0xFF added), track table and tracks, laid out as
// the driver reads them: the table at the first even offset after the
// common section's 0xFF, the tracks right after the table, in order.
struct ZmdBuilder {
    uint8_t signature = 0x10;
    uint8_t version = 0x20;
    Bytes common;
    std::vector<ZmdTrack> tracks;

    ZmdBuilder& with_common(Bytes c) { common = std::move(c); return *this; }
    ZmdBuilder& track(uint8_t channel_code, Bytes commands) {
        tracks.push_back({channel_code, std::move(commands), false});
        return *this;
    }
    ZmdBuilder& midi(Bytes commands) { return track(9, std::move(commands)); }
    Bytes build() const;
    // Offset in the built image of track k's first command (0-based k).
    size_t track_offset(size_t k) const;
};

}  // namespace melkon::test
