/*
 * Builds the less frequent events of a track. Channel messages go through emit3, which masks the
 * data bytes, applies running status and uses up the pending delta. Meta and exclusive events
 * append raw bytes to the chunk instead, so they clear the delta themselves and finish by
 * resetting the running status, which such events cancel.
 */
#include "writers/writers.h"

#include <algorithm>

#include "run/conversion.h"
#include "text/catalogue.h"

namespace melkon {

static uint8_t control_status(const Track& tr) { return static_cast<uint8_t>(0xB0 | (tr.st.channel & 0x0F)); }

// Expects v already offset by 8192, as bend_event_value returns it: a sum of 683 on a non-FM track
// gives 8875, sent as 43 then 69.
void write_pitch_bend(Track& tr, int32_t v) {
    emit3(tr, static_cast<uint8_t>(0xE0 | (tr.st.channel & 0x0F)), static_cast<uint8_t>(v & 0x7F),
          static_cast<uint8_t>(v >> 7));
}

void send_pan(Track& tr, int32_t value) { emit3(tr, control_status(tr), 0x0A, data_byte(value)); }

// The two selecting controllers must come before 0x06, which sets whichever parameter is currently
// selected.
void send_bend_range(Track& tr, uint8_t value) {
    emit3(tr, control_status(tr), 0x64, 0x00);
    emit3(tr, control_status(tr), 0x65, 0x00);
    emit3(tr, control_status(tr), 0x06, data_byte(value));
}

void write_setup_sequence(Track& tr, int32_t wait) {
    static constexpr uint8_t controls[18][2] = {
        {0x79, 0x00},                                        // reset all controllers
        {0x7D, 0x00},                                        // omni on
        {0x7F, 0x00},                                        // poly on
        {0x7A, 0x7F},                                        // local control on
        {0x65, 0x00}, {0x64, 0x01}, {0x06, 0x40}, {0x26, 0x00},  // fine tuning: centre
        {0x65, 0x00}, {0x64, 0x02}, {0x06, 0x40},            // coarse tuning: centre
        {0x65, 0x00}, {0x64, 0x00}, {0x06, 0x0C},            // bend range: 12 semitones
        {0x07, 0x3F},                                        // volume 63
        {0x0A, 0x40},                                        // pan centre
        {0x01, 0x00},                                        // modulation 0
        {0x40, 0x00},                                        // damper off
    };
    TrackState& s = tr.st;
    // Added as unsigned, so an overflow wraps instead of being undefined.
    s.pending_delta = static_cast<int32_t>(static_cast<uint32_t>(s.pending_delta) + static_cast<uint32_t>(wait));
    for (const auto& c : controls) {
        emit3(tr, control_status(tr), c[0], c[1]);
        // emit3 has just zeroed the delta. With 10 pending and a wait of 2, the first event gets
        // 12 and the other 18, final bend included, get 2.
        s.pending_delta = wait;
    }
    emit3(tr, static_cast<uint8_t>(0xE0 | (s.channel & 0x0F)), 0x00, 0x40);  // bend centre
}

void reset_track_status(Track& tr) { tr.conv.rs.reset(tr.status_reset_value()); }

void emit_meta(Track& tr, uint8_t type, const uint8_t* data, size_t n) {
    ChunkBytes& o = tr.out();
    write_var_len(o, tr.st.pending_delta);
    tr.st.pending_delta = 0;
    o.push_back(0xFF);
    o.push_back(type);
    write_var_len(o, static_cast<int32_t>(n));
    o.insert(o.end(), data, data + n);
    reset_track_status(tr);
}

// The setup sequence's volume bypasses the cache and doesn't count here.
bool volume_was_sent(const Track& tr) { return tr.conv.cache.last_volume != INT16_MIN; }

void write_exclusive(Track& tr, const uint8_t* header, const uint8_t* data, int n, int mode) {
    ChunkBytes& o = tr.out();
    write_var_len(o, tr.st.pending_delta);
    tr.st.pending_delta = 0;
    int h = mode == 1 ? 4 : 3;
    int c = mode == 1 ? 1 : 0;
    o.push_back(0xF0);
    // The length includes the closing F7: mode 1 with three data bytes gives 4 + 3 + 1 + 1 = 9.
    write_var_len(o, h + n + c + 1);
    for (int i = 0; i < h; ++i) o.push_back(static_cast<uint8_t>(header[i] & 0x7F));
    uint8_t sum = 0;
    for (int i = 0; i < n; ++i) {
        uint8_t b = static_cast<uint8_t>(data[i] & 0x7F);
        o.push_back(b);
        sum = static_cast<uint8_t>(sum + b);
    }
    // Leaves the header out: data 40 00 7F sums to BF, so 41 brings the low seven bits to zero.
    if (mode == 1) o.push_back(static_cast<uint8_t>((0 - sum) & 0x7F));
    o.push_back(0xF7);
    reset_track_status(tr);
}

void chunk_too_large(Track& tr) { fatal(tr.conv.con, exit_out_of_memory, text::realloc_failed); }

void print_label(Track& tr, const text::Text& text) { tr.conv.con.write_err(text); }

}  // namespace melkon
