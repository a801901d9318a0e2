#include "driver/container.h"

#include <algorithm>
#include <vector>

#include "run/conversion.h"
#include "text/catalogue.h"

namespace melkon {

int check_zmd_header(const Image& image) {
    static const uint8_t sig[] = {'Z', 'm', 'u', 'S', 'i', 'C'};
    if (image.size() < 8) return -1;
    if (image[0] != 0x10 && image[0] != 0x1A) return -1;
    for (int i = 0; i < 6; ++i)
        if (image[1 + i] != sig[i]) return -1;
    return image[7];
}

void check_header(Conversion& conv) {
    int v = check_zmd_header(conv.image);
    if (v < 0) fatal(conv.con, exit_error, text::not_zmd, conv.opt.input_name.c_str());
    switch (v >> 4) {
        case 3: fatal(conv.con, exit_error, text::v3_data);
        case 15: conv.con.write_err(text::modified_driver); break;
        default: break;
    }
}

void read_track_table(Conversion& conv) {
    const Image& img = conv.image;
    const int64_t size = static_cast<int64_t>(img.size());  // includes the four 0xFF bytes
    // Bytes past the image read as 0xFF, as its end marks would give.
    auto byte_at = [&](int64_t at) -> uint8_t { return (at >= 0 && at < size) ? img[static_cast<size_t>(at)] : 0xFF; };

    // The table starts at the first even offset after the section's 0xFF.
    int64_t p = (conv.common_end % 2 == 0) ? conv.common_end + 2 : conv.common_end + 1;
    const uint8_t count[2] = {byte_at(p), byte_at(p + 1)};
    const int32_t n = static_cast<int16_t>(read_be16(count));  // the count is signed
    p += 2;
    if (n < 0) fatal(conv.con, exit_error, text::negative_tracks, n);
    if (n > max_tracks) fatal(conv.con, exit_error, text::too_many_tracks, n);

    conv.track_count = n;
    const size_t slots = static_cast<size_t>(n) + 2;
    conv.track_start.assign(slots, 0);
    conv.track_end.assign(slots, 0);
    conv.channel_code.assign(slots, 0);
    const int64_t data_end = std::max<int64_t>(size - 4, 0);
    std::vector<int64_t> entry_at(slots, 0);  // where each track's entry begins
    for (int32_t k = 1; k <= n; ++k) {
        entry_at[static_cast<size_t>(k)] = p;
        uint8_t e[6];
        for (int i = 0; i < 6; ++i) e[i] = byte_at(p + i);
        // The stored offset counts from the byte after its own four bytes and
        // may point backwards.
        const int32_t offset = static_cast<int32_t>(read_be32(e));
        p += 4;
        conv.track_start[k] = p + offset;
        conv.channel_code[k] = e[5];
        p += 2;
    }
    // Each track ends where the next one starts; a track whose successor
    // starts at or before its own start is empty.
    for (int32_t k = 1; k < n; ++k) conv.track_end[k] = conv.track_start[k + 1];
    if (n > 0) conv.track_end[n] = 0x2000000;
    // A track that would start outside the image starts at its first end
    // mark instead, so it is converted as an empty track. Either way the
    // file is damaged (a cut download, say), and the user hears of it.
    for (int32_t k = 1; k <= n; ++k) {
        const int64_t at = entry_at[static_cast<size_t>(k)];
        if (at + 6 > data_end) {
            conv.con.print_err(text::track_table_cut, static_cast<int>(k), static_cast<long long>(at));
        } else if (conv.track_start[k] < 0 || conv.track_start[k] >= data_end) {
            conv.con.print_err(text::track_start_outside, static_cast<int>(k), static_cast<long long>(conv.track_start[k]));
        }
        if (conv.track_start[k] < 0 || conv.track_start[k] >= data_end) conv.track_start[k] = data_end;
    }
}

}  // namespace melkon
