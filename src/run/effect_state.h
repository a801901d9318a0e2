// Program-wide state of the pitch LFO, the controller LFO and the envelopes.
#pragma once
#include <array>
#include <cstdint>

namespace melkon {

// A slope from slope_step(): whole step per tick plus a 1/256 fraction.
struct Slope {
    int16_t whole = 0;
    int32_t fraction = 0;  // 0-256
    int32_t direction = 1; // +1 or -1
};

struct PitchLfoState {
    int32_t plfo_clock = 0;
    int32_t plfo_phase = 0;
    int32_t plfo_next = 0;
    int32_t plfo_index = 0;
    uint16_t plfo_acc = 0;
    int32_t plfo_sample = 0;
    Slope plfo_slope;
    uint8_t last_plfo_waveform = 2;
    int32_t last_plfo_depth = 0;
    int8_t glide_counter = 0;
};

struct AmplitudeLfoState {
    int32_t alfo_clock = 0;
    int32_t alfo_phase = 0;
    int32_t alfo_next = 0;
    int32_t alfo_index = 0;
    uint16_t alfo_acc = 0;
    int32_t alfo_sample = 0;
    Slope alfo_slope;
    uint8_t alfo_level = 0;
    uint8_t last_alfo_waveform = 2;
};

// Per envelope (0 pitch, 1 amplitude, 2 pressure).
struct EnvelopeState {
    std::array<uint8_t, 3> env_seen{};
    std::array<int8_t, 3> env_state{};  // 0 armed, 1 took a point, -1 blocked
    int32_t last_pressure = 0;
};

}  // namespace melkon
