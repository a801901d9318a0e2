// The -j re-run: every track's [do]...[loop] section is played often enough
// that the track ends where the longest track ends.
#include "driver/auto_unroll.h"

#include "driver/program.h"
#include "passes/sync.h"
#include "text/catalogue.h"

namespace melkon {

namespace {

// The clocks are 32-bit values and their sums and products wrap like them.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(v); }

}  // namespace

UnrollPlan plan_unroll(int32_t do_clock, int32_t loop_clock, int32_t longest, int32_t l0, int32_t d0) {
    const int32_t section = wrap32(int64_t{loop_clock} - do_clock);
    if (section == 0) return {l0, d0};
    const int32_t left = wrap32(int64_t{longest} - do_clock + d0);
    // -2^31 / -1 does not fit; it wraps to itself with nothing left over.
    if (section == -1) return {wrap32(-int64_t{left}), 0};
    return {left / section, left % section};
}

void auto_unroll_rerun(Conversion& conv) {
    const int32_t l0 = conv.opt.loop_count;
    const int32_t d0 = conv.opt.fade_delay;
    const size_t n = static_cast<size_t>(conv.track_count);

    // Where the longest track ends with the first pass's unroll count.
    int32_t longest = 0;
    for (size_t t = 1; t <= n; ++t) {
        const int32_t section = wrap32(int64_t{conv.loop_clock[t]} - conv.do_clock[t]);
        const int32_t v = wrap32(int64_t{section} * l0 + conv.do_clock[t]);
        if (v > longest) longest = v;
    }
    if (longest == 0) return;

    conv.con.write_err(text::adjusting_unroll);
    // The second pass leaves the only records; the chunks are all rebuilt.
    conv.tempo_records.clear();
    conv.sync_records.clear();
    conv.cue_records.clear();
    conv.channel_setup_flags.fill(false);
    for (size_t t = 1; t <= n; ++t) {
        const UnrollPlan p = plan_unroll(conv.do_clock[t], conv.loop_clock[t], longest, l0, d0);
        convert_one_track(conv, static_cast<int32_t>(t), p.loop_count, p.fade_delay);
    }
    if (!conv.sync_records.empty()) {
        conv.con.write_err(text::setting_sync);
        resolve_sync(conv);
    }
}

}  // namespace melkon
