// Placeholder until the note engine lands: notes only keep time.
#include "notes/note_engine.h"

#include "driver/conversion.h"

namespace melkon {

const std::array<int16_t, 25> bend_table = [] {
    std::array<int16_t, 25> t{};
    for (int k = 0; k < 25; ++k) {
        int v = (k - 12) * 683;
        t[static_cast<size_t>(k)] = static_cast<int16_t>(v < -8192 ? -8192 : v > 8191 ? 8191 : v);
    }
    return t;
}();

void play_note(Track& tr, uint8_t) { tr.st.pending_delta += tr.st.step; }
void render_span(Track&, NoteEvent&, int32_t, int32_t, bool, uint8_t) {}
int release_keys(Track&, const uint8_t*, const uint8_t*, int32_t) { return 0; }
int keys_differ(KeyList&, KeyList&) { return 0; }
void sort_keys(uint8_t*, int) {}
Slope slope_step(int32_t, int32_t, int32_t) { return {}; }

}  // namespace melkon
