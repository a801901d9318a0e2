/*
 * Encodes numbers and track commands as byte vectors, joins them with cat, and lays them out
 * behind a header. build() writes the track table before the commands, so it gets their positions
 * from track_offset(); both rely on table_offset() and must agree on the layout.
 */
#include "support/zmd_builder.h"

namespace melkon::test {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Keeps the low 16 bits, so -1 gives FF FF.
Bytes be16(int v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}
Bytes str0(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

Bytes note(int key, int step, int gate) {
    return {static_cast<uint8_t>(key), static_cast<uint8_t>(step), static_cast<uint8_t>(gate)};
}
Bytes rest(int step, int gate) { return {0x80, static_cast<uint8_t>(step), static_cast<uint8_t>(gate)}; }
Bytes wait(int step) { return {0xD0, static_cast<uint8_t>(step), 0x00}; }
Bytes long_note(int key, int step, int gate) { return cat({{0xFE, static_cast<uint8_t>(key)}, be16(step), be16(gate)}); }
Bytes chord(int step, int gate, int strum, std::initializer_list<int> keys) {
    // Six bytes here plus eight key slots make 14; a ninth key would lengthen the command.
    Bytes b = cat({{0xE2}, be16(step), be16(gate), {static_cast<uint8_t>(strum)}});
    for (int k : keys) b.push_back(static_cast<uint8_t>(k));
    while (b.size() < 14) b.push_back(0xFF);
    return b;
}

Bytes repeat(int passes, const Bytes& body) {
    // The 5 covers 0xCF, the count, 0xC2 and the word itself: a 3-byte body gives 8.
    return cat({{0xC1, 0xCF, static_cast<uint8_t>(passes)}, body, {0xC2}, be16(static_cast<int>(body.size()) + 5)});
}

static size_t table_offset(const Bytes& common) {
    size_t end = 8 + common.size();  // offset of the section's 0xFF
    // An empty common section ends at 8, so the table starts at 10 after one padding byte.
    return (end % 2 == 0) ? end + 2 : end + 1;
}

size_t ZmdBuilder::track_offset(size_t k) const {
    size_t p = table_offset(common) + 2 + 6 * tracks.size();
    // Must match the end byte that build() adds to tracks that are not raw.
    for (size_t i = 0; i < k; ++i) p += tracks[i].commands.size() + (tracks[i].raw ? 0 : 1);
    return p;
}

Bytes ZmdBuilder::build() const {
    Bytes img = {signature, 'Z', 'm', 'u', 'S', 'i', 'C', version};
    img.insert(img.end(), common.begin(), common.end());
    img.push_back(0xFF);
    size_t table = table_offset(common);
    img.resize(table, 0x00);
    Bytes n = be16(static_cast<int>(tracks.size()));
    img.insert(img.end(), n.begin(), n.end());
    for (size_t k = 0; k < tracks.size(); ++k) {
        size_t field = img.size();
        // Relative to the byte after this field: for a lone track with no common data, 18 - (12 +
        // 4) = 2.
        uint32_t stored = static_cast<uint32_t>(track_offset(k) - (field + 4));
        Bytes o = be32(stored);
        img.insert(img.end(), o.begin(), o.end());
        img.push_back(0x00);
        img.push_back(tracks[k].channel_code);
    }
    for (const ZmdTrack& t : tracks) {
        img.insert(img.end(), t.commands.begin(), t.commands.end());
        if (!t.raw) img.push_back(0xFF);
    }
    return img;
}

}  // namespace melkon::test
