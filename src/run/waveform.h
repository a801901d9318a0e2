// User waveforms registered by the common section (numbers 8-31).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace melkon {

struct Waveform {
    int32_t length = 0;           // number of points
    uint8_t loop_type = 0;        // 0 stop, 1 continue at loop_point, 2 back and forth
    int32_t loop_point = 0;       // 16-bit value from the data
    std::vector<int16_t> points;  // bend or controller offsets
};

using WaveformTable = std::array<Waveform, 32>;

}  // namespace melkon
