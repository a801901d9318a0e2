// Modulation and bend settings of a track: what the LFO, bend and envelope
// commands store and the note engine reads at every note.
#pragma once
#include <array>
#include <cstdint>

namespace melkon {

// The pitch LFO (vibrato).
struct PitchLfo {
    int32_t delay = 0;     // ticks before it starts
    int16_t depth = 0;     // 0 or less: off
    int16_t speed = 6;     // ticks per quarter period
    uint8_t sync = 0;      // nonzero: a new note does not restart it
    uint8_t waveform = 2;  // 0 saw, 1 square, 2 triangle, 3 one-shot, 8-31 user
    uint8_t mode = 0;      // 0 modulation wheel, 1 scaled depth, other: bend units
};

// The LFO that moves one controller (expression by default).
struct AmplitudeLfo {
    uint8_t controller = 11;
    int8_t depth = -128;   // 0x80: off
    uint8_t level = 127;
    uint8_t center = 127;
    int32_t delay = 0;
    int16_t speed = 6;
    uint8_t sync = 0;
    uint8_t waveform = 2;
    uint8_t mode = 0;
};

// Portamento and automatic bend.
struct BendSettings {
    int32_t delay = 0;      // from an unsigned 16-bit operand
    int16_t speed = 0;
    uint16_t fraction = 0;
    int8_t mode = 0;        // 0 none, +-1 portamento, +-2 automatic bend
};

// The three 8-point note envelopes.
struct StepTables {
    uint8_t pitch_count = 0;      // loads of the pitch table; 0 = off
    uint8_t amplitude_count = 0;  // loads of the amplitude table; 0 = off
    uint8_t pressure_count = 0;   // loads of the pressure table; 0 = off
    std::array<int16_t, 9> pitch{};
    std::array<int16_t, 9> amplitude{};
    std::array<int16_t, 9> pressure{};
};

// Fills entries 0-7 of an envelope table from 8 unsigned bytes; 0xFF keeps
// the entry before it (entry 0: entry 7 of the previous load). Returns 8.
int load_step_table(const uint8_t* bytes, std::array<int16_t, 9>& table);
// Entry i takes values[i] where bit i of mask is set, else the entry before
// it (entry 0: entry 7 of the previous load).
void load_masked_table(uint8_t mask, const std::array<int16_t, 8>& values, std::array<int16_t, 9>& table);

// effect_flags bits
inline constexpr uint8_t effect_pitch_lfo = 1;
inline constexpr uint8_t effect_amplitude_lfo = 2;
inline constexpr uint8_t effect_auto_bend = 4;
inline constexpr uint8_t effect_pressure = 8;

}  // namespace melkon
