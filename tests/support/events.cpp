/*
 * Turns a song into comparable text lines by a whole conversion, and builds the expected lines
 * from plain numbers.
 */
#include "support/events.h"

#include <gtest/gtest.h>

namespace melkon::test {

std::vector<std::string> timeline(const Bytes& zmd, const std::vector<std::string>& switches) {
    RunResult r = convert(zmd, switches);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(check_with_readers(r.midi), "");
    return event_lines(r.midi);
}

std::string bend(int tick, int value) {
    // Shifts the signed value to 0..16383, then sends the low seven bits first: 0 becomes 8192,
    // bytes 00 40.
    const int v = value + 8192;
    return at(tick, hex({0xE0, static_cast<uint8_t>(v & 0x7F), static_cast<uint8_t>(v >> 7)}));
}

std::string expression(int tick, int value) { return at(tick, hex({0xB0, 0x0B, static_cast<uint8_t>(value)})); }

std::string pressure(int tick, int value) { return at(tick, hex({0xD0, static_cast<uint8_t>(value)})); }

}  // namespace melkon::test
