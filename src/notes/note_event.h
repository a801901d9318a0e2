// Working copies of one note event (one call of play_note) and of one span
// (one call of render_span). Changes to these last only for the event or span.
#pragma once
#include <array>
#include <cstdint>

#include "track/modulation.h"

namespace melkon {

struct NoteEvent {
    // The event's own copies of the track's settings; every other member
    // starts at its default. (Built field by field: a default-constructed
    // event followed by assignments is zeroed whole first, a string store
    // that costs more than the rest of a short note.)
    NoteEvent(uint16_t step_, uint16_t gate_, uint8_t strum_, const BendSettings& bend_, const PitchLfo& pitch_lfo_,
              const AmplitudeLfo& amplitude_lfo_, uint8_t legato_)
        : step(step_), gate(gate_), strum(strum_), legato(legato_), bend(bend_), pitch_lfo(pitch_lfo_),
          amplitude_lfo(amplitude_lfo_) {}

    // --- the note itself
    uint16_t step = 0;
    uint16_t gate = 0;        // 0xFFFF: tied to the next event
    uint8_t strum = 0;        // ticks between chord key-ons
    int32_t span_length = 0;
    uint8_t span_strum = 0;
    bool do_keyon = false;
    bool glide_done = false;
    int32_t travel = 0;       // portamento travel in whole semitones
    uint8_t legato = 0;       // event copy of TrackState legato
    // --- event copies of the effect settings
    BendSettings bend;
    int32_t raw_bend_delay = 0;  // bend delay before it was made note-relative
    PitchLfo pitch_lfo;
    AmplitudeLfo amplitude_lfo;
    int64_t glide_acc = 0;    // 1/256 accumulator, shared by both spans of the event (a large fraction grows it fast)
    std::array<int32_t, 8> env_ticks{};
};

struct Span {
    int32_t start = 0, end = 0;  // inclusive, in note_clock ticks
    bool do_keyon = false;
    uint8_t strum = 0;
    int32_t next_keyon = 0;
    int32_t key_index = 0;
    // --- effect working copies for this span
    int32_t interval = 1;          // bend_interval, 1 at the last tick of a glide
    int8_t plfo_run = 0;           // 0 off, -1 modulation-wheel delay, +1 software LFO
    int8_t alfo_run = 0;           // 0 off, -1 controller delay, +1 software LFO
    int16_t pitch_depth = 0;
    int32_t pitch_delay = 0;
    int8_t amplitude_depth = 0;
    int32_t amplitude_delay = 0;
    int32_t env_index = 0;
    bool stopped = false;          // a fade-out ended the span early
};

}  // namespace melkon
