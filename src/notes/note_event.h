// Working copies of one note event (one call of play_note) and of one span
// (one call of render_span). Changes to these last only for the event or span.
#pragma once
#include <array>
#include <cstdint>

#include "run/waveform.h"
#include "run/effect_state.h"
#include "run/modulation.h"
#include "writers/writers.h"

namespace melkon {

struct NoteEvent {
    // The event's own copies of the track's settings; every other member
    // starts at its default. (Why they are given here, not assigned after:
    // docs/DEVELOPING.md, the tick loop.)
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

// render_span's working state. Besides the span's own values it holds the
// event's settings and copies of everything the per-tick steps change in
// the run and the track (LFO state, bend components, the write position),
// taken when the span starts and given back when it ends.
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
    int32_t pitch_amplitude = 0;   // pitch_depth in bend units
    int32_t pitch_delay = 0;
    int8_t amplitude_depth = 0;
    int32_t amplitude_delay = 0;
    int32_t env_index = 0;
    bool stopped = false;          // a fade-out ended the span early

    // --- the event's settings, as the steps read them
    bool keys_sound = false;       // new_keys holds keys, not a rest
    bool fading = false;           // a fade runs (it is stepped every tick)
    uint8_t keyon_status = 0x90;
    uint8_t velocity = 0;
    BendSettings bend;
    PitchLfo pitch_lfo;
    AmplitudeLfo amplitude_lfo;
    int32_t pitch_speed = 1;       // lfo_speed of each LFO
    int32_t amplitude_speed = 1;
    const Waveform* pitch_waveform = nullptr;      // user waveforms, or null
    const Waveform* amplitude_waveform = nullptr;
    int32_t env_at = 0;            // tick of envelope point env_index (0-7)
    // Envelope points: whether the pressure envelope writes at them, and
    // whether they write nothing else (then the fast form of the tick loop
    // plays them inside a stretch); the pressure values, the run's envelope
    // state and the points' ticks.
    bool pressure_sends = false;
    bool points_in_stretch = false;
    uint8_t pressure_status = 0xD0;
    const int16_t* pressure_table = nullptr;
    EnvelopeState* env = nullptr;
    const int32_t* env_ticks = nullptr;

    // --- copies of the run's and the track's state while the span plays
    PitchLfoState plfo;
    AmplitudeLfoState alfo;
    int16_t bend_offset = 0, glide_bend = 0, legato_bend = 0, vibrato_bend = 0;
    int64_t glide_acc = 0;
    int32_t since_keyon = 0;
    uint8_t keyon_seen = 0;
    HeldWriter w;
};

}  // namespace melkon
