#include "text/cp932.h"

namespace melkon {

namespace {

constexpr char32_t replacement = 0xFFFD;

void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The table row of a lead byte, or -1 for a byte that starts no pair.
int lead_row(uint8_t b) {
    if (b >= 0x81 && b <= 0x9F) return b - 0x81;
    if (b >= 0xE0 && b <= 0xFC) return b - 0xE0 + 31;
    return -1;
}

// The length of the sequence a UTF-8 lead byte starts (0: none) and the range
// its second byte must lie in, which rules out overlong forms, surrogates and
// values past U+10FFFF; later bytes are 0x80-0xBF.
struct Utf8Lead {
    size_t len;
    uint8_t lo, hi;
};

Utf8Lead utf8_lead(uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b >= 0xE1 && b <= 0xEC) return {3, 0x80, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xEE && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string cp932_to_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size() + in.size() / 2);
    size_t i = 0;
    while (i < in.size()) {
        const uint8_t b = static_cast<uint8_t>(in[i++]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            continue;
        }
        // Half-width katakana, one byte each.
        if (b >= 0xA1 && b <= 0xDF) {
            put_utf8(out, char32_t{0xFF61} + (b - 0xA1));
            continue;
        }
        // 0x80, 0xA0 and 0xFD-0xFF are no character; neither is a lead byte
        // at the very end.
        const int row = lead_row(b);
        if (row < 0 || i >= in.size()) {
            put_utf8(out, replacement);
            continue;
        }
        const uint8_t t = static_cast<uint8_t>(in[i]);
        char32_t c = 0;
        if (t >= 0x40 && t <= 0xFC)
            c = cp932_detail::double_byte[row * cp932_detail::trail_count + (t - 0x40)];
        if (c != 0) {
            put_utf8(out, c);
            ++i;
            continue;
        }
        put_utf8(out, replacement);
        if (t >= 0x80) ++i;
    }
    return out;
}

std::string well_formed_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const uint8_t b = static_cast<uint8_t>(in[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const Utf8Lead lead = utf8_lead(b);
        size_t k = 1;  // bytes of the sequence that fit
        while (k < lead.len && i + k < in.size()) {
            const uint8_t c = static_cast<uint8_t>(in[i + k]);
            if (c < (k == 1 ? lead.lo : 0x80) || c > (k == 1 ? lead.hi : 0xBF)) break;
            ++k;
        }
        if (k == lead.len) out.append(in.substr(i, k));
        else put_utf8(out, replacement);
        i += k;
    }
    return out;
}

}  // namespace melkon
