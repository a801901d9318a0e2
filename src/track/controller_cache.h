// Remembered controller values of the track being written, so that repeated
// values are not written again. Reset at the start of every converted track.
#pragma once
#include <cstdint>

namespace melkon {

struct ControllerCache {
    int16_t last_bend = INT16_MIN;            // 0x8000: nothing written yet
    uint8_t last_controller_value = 0x80;     // not a 7-bit value
    int16_t last_modulation = INT16_MIN;
    int16_t last_volume = INT16_MIN;
    void reset() { *this = ControllerCache{}; }
};

}  // namespace melkon
