// Placeholder until the common section lands: the section ends at its first
// 0xFF and the conductor track holds only End of Track.
#include "conductor/common.h"

#include "driver/conversion.h"

namespace melkon {

void makecommon(Conversion& conv) {
    TrackBuffer& t0 = conv.chunks[0];
    int64_t p = 8;
    while (conv.image[static_cast<size_t>(p)] != 0xFF) ++p;
    conv.common_end = p;
    const uint8_t eot[] = {0x00, 0xFF, 0x2F, 0x00};
    t0.bytes.insert(t0.bytes.end(), eot, eot + 4);
    t0.finish();
    conv.chunk_size[0] = t0.size();
}

int write_tempo_event(Bytes&, int32_t, int32_t, bool) { return 0; }

}  // namespace melkon
