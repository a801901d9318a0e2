// Note-engine state shared by all tracks of a run (never reset between tracks,
// except sounding_keys, which is emptied when a track starts).
#pragma once
#include <array>
#include <cstdint>

namespace melkon {

struct NoteEngineState {
    int32_t note_clock = 0;     // ticks since the current note began
    int32_t base_key = 0;       // key sounding under a bend legato
    uint8_t pitch_now = 0;      // key plus portamento travel at the last event's end
    int8_t last_porta_mode = 0; // bend mode of the previous event
    uint8_t wait_marker = 0;    // 'w' during a wait, 'r' for a rest, ' ' after a wait
    // Keyed on and not yet released, 0xFF-terminated: room for 16 keys.
    std::array<uint8_t, 17> sounding_keys{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t keyon_seen = 0;     // the LFO steps run only while set
    int32_t since_keyon = 0;    // ticks since the last note-on
};

}  // namespace melkon
