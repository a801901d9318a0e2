// Placeholder until the interpreter lands: every track is End of Track only.
#include "track/interpreter.h"

#include "driver/conversion.h"

namespace melkon {

TrackBuffer convert_track(Conversion& conv, const TrackArgs& args, int64_t& read_pos, int32_t& do_clock,
                          int32_t& loop_clock) {
    TrackBuffer buf(conv.opt.buffer_kb);
    write_var_len(buf.bytes, args.initial_delay);
    const uint8_t eot[] = {0xFF, 0x2F, 0x00};
    buf.bytes.insert(buf.bytes.end(), eot, eot + 3);
    buf.finish();
    read_pos = args.start;
    do_clock = loop_clock = 0;
    return buf;
}

}  // namespace melkon
