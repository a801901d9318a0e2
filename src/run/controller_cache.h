// Remembered controller values of the track being written, so that repeated
// values are not written again. Reset at the start of every converted track.
#pragma once
#include <cstdint>

#include "smf/smf.h"

namespace melkon {

struct ControllerCache {
    int16_t last_bend = INT16_MIN;            // 0x8000: nothing written yet
    uint8_t last_controller_value = 0x80;     // not a 7-bit value
    int16_t last_modulation = INT16_MIN;
    int16_t last_volume = INT16_MIN;
    void reset() { *this = ControllerCache{}; }
    // True when the modulation value (limited to 0-127, in v) or the
    // controller value differs from the one written last, which it becomes.
    bool new_modulation(int16_t value, int16_t& v) {
        v = data_byte(value);
        if (v == last_modulation) return false;
        last_modulation = v;
        return true;
    }
    bool new_controller_value(uint8_t value) {
        if (value == last_controller_value) return false;
        last_controller_value = value;
        return true;
    }
};

}  // namespace melkon
