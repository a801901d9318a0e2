#include "driver/container.h"

#include "driver/conversion.h"
#include "text/catalogue.h"

namespace melkon {

int check_zmd_header(const Bytes& image) {
    static const uint8_t sig[] = {'Z', 'm', 'u', 'S', 'i', 'C'};
    if (image.size() < 8) return -1;
    if (image[0] != 0x10 && image[0] != 0x1A) return -1;
    for (int i = 0; i < 6; ++i)
        if (image[1 + i] != sig[i]) return -1;
    return image[7];
}

void check_header(Conversion& conv) {
    int v = check_zmd_header(conv.image);
    if (v < 0) fatal(conv.con, 1, text::not_zmd, conv.opt.input_name.c_str());
    switch (v >> 4) {
        case 3: fatal(conv.con, 1, text::v3_data);
        case 15: conv.con.write_err(text::modified_driver); break;
        default: break;
    }
}

void read_track_table(Conversion& conv) {
    const Bytes& img = conv.image;
    const int64_t size = static_cast<int64_t>(img.size());  // includes the four 0xFF bytes
    int64_t p = (conv.common_end % 2 == 0) ? conv.common_end + 2 : conv.common_end + 1;
    int32_t n = 0;
    // A table that lies beyond the data counts no tracks.
    if (p + 2 <= size) n = static_cast<int16_t>(read_be16(&img[static_cast<size_t>(p)]));
    p += 2;
    if (n < 0) fatal(conv.con, 1, text::negative_tracks, n);
    if (n > max_tracks) fatal(conv.con, 1, text::too_many_tracks, n);
    conv.track_count = n;
    conv.track_start.assign(static_cast<size_t>(n) + 2, 0);
    conv.track_end.assign(static_cast<size_t>(n) + 2, 0);
    conv.channel_code.assign(static_cast<size_t>(n) + 2, 0);
    for (int32_t k = 1; k <= n; ++k) {
        uint32_t v = 0;
        uint8_t code = 0;
        // Entries that run past the data read as 0xFF bytes, as the data's
        // end marks would give.
        uint8_t e[6];
        for (int i = 0; i < 6; ++i) e[i] = (p + i < size) ? img[static_cast<size_t>(p + i)] : 0xFF;
        v = read_be32(e);
        p += 4;
        conv.track_start[k] = static_cast<int64_t>(v) + p;
        code = e[5];
        conv.channel_code[k] = code;
        p += 2;
    }
    for (int32_t k = 1; k < n; ++k) conv.track_end[k] = conv.track_start[k + 1];
    if (n > 0) conv.track_end[n] = 0x2000000;
}

}  // namespace melkon
