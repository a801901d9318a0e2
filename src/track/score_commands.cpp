// The structure of the score: repeats with their alternative endings, the
// jumps da capo, dal segno, to coda and fine, the endless [do]...[loop]
// section with its fade-out, and the cue markers. All of them only move the
// read position; time advances through the notes that are played again.
#include <string_view>

#include "run/conversion.h"
#include "text/catalogue.h"
#include "track/command_table.h"
#include "writers/writers.h"

namespace melkon {

namespace {

// Ends the track at this command with a warning that names it.
void cut_track(Track& tr, const text::Text& text) {
    tr.conv.con.print_err(text, static_cast<int>(tr.args.track_index + 1));
    tr.st.stopped = true;
}

// A command byte of this track: from its first command to just before its
// end bound, and inside the image.
bool track_byte(const Track& tr, int64_t p) {
    return p >= tr.st.start_pos && p < tr.st.end_pos && p < static_cast<int64_t>(tr.conv.image.size());
}

// Moves the read position. A target outside the track's commands ends the
// track (landing exactly on the end bound ends it normally). Every loop of
// the score passes through a jump backward; when such a jump comes after a
// very long run of commands at one clock (a section that takes no time, so a
// fade-out never ends), or when the track has jumped back far more often
// than any piece does (a [tocoda] that leads back before itself), the track
// is cut.
void jump_to(Track& tr, int64_t target) {
    TrackState& s = tr.st;
    if (!track_byte(tr, target) && target != s.end_pos) {
        cut_track(tr, text::jump_outside);
        return;
    }
    if (target < s.pos) {
        s.repeat.loop_backs += 1;
        if (s.order > tr.conv.limits.max_idle_commands || s.repeat.loop_backs > tr.conv.limits.max_loop_backs) {
            cut_track(tr, text::runaway_loop);
            return;
        }
    }
    s.pos = target;
}

}  // namespace

// 0xC1 0xCF n: opens a repeat of n passes.
void repeat_start_command(Track& tr, OperandReader& op) {
    RepeatState& r = tr.st.repeat;
    uint8_t mark = op.byte();
    uint8_t passes = op.byte();
    if (mark != 0xCF) {
        print_label(tr, text::repeat_broken);
        return;
    }
    if (r.repeat_depth >= max_repeat_depth) {
        cut_track(tr, text::runaway_loop);
        return;
    }
    size_t level = static_cast<size_t>(r.repeat_depth);
    if (level == r.repeat_count.size()) {
        r.repeat_count.push_back(0);
        r.repeat_total.push_back(0);
    }
    r.repeat_count[level] = 0;
    r.repeat_total[level] = passes;
    r.repeat_depth += 1;
}

// 0xC2 d: back to the body of the innermost repeat, or out of it after its
// last pass. d leads from just past the operand back to the 0xCF byte.
void repeat_end_command(Track& tr, OperandReader& op) {
    TrackState& s = tr.st;
    RepeatState& r = s.repeat;
    uint16_t d = op.word();
    if (r.repeat_depth <= 0) {
        print_label(tr, text::too_many_repeat_ends);
        print_label(tr, text::never_shown);
        return;
    }
    size_t top = static_cast<size_t>(r.repeat_depth - 1);
    r.repeat_count[top] += 1;
    if (r.repeat_count[top] >= r.repeat_total[top]) {
        r.repeat_depth -= 1;
        return;
    }
    int64_t cf = s.pos - d;
    if (!track_byte(tr, cf)) {
        cut_track(tr, text::jump_outside);
        return;
    }
    if (tr.conv.image[static_cast<size_t>(cf)] != 0xCF) print_label(tr, text::repeat_broken);
    jump_to(tr, cf + 2);  // past 0xCF and the pass count
}

// 0xC3 k d: ending k is played on pass k and jumped over (by d) on the others.
void alternative_ending_command(Track& tr, OperandReader& op) {
    RepeatState& r = tr.st.repeat;
    uint8_t k = op.byte();
    uint16_t d = op.word();
    if (r.repeat_depth <= 0) {
        print_label(tr, text::ending_misplaced);
        print_label(tr, text::never_shown);
        return;
    }
    size_t top = static_cast<size_t>(r.repeat_depth - 1);
    if (r.repeat_count[top] + 1 != k) jump_to(tr, tr.st.pos + d);
}

// 0xC4 d: on the last pass, leave the repeat here.
void last_pass_exit_command(Track& tr, OperandReader& op) {
    RepeatState& r = tr.st.repeat;
    uint16_t d = op.word();
    if (r.repeat_depth <= 0) return;
    size_t top = static_cast<size_t>(r.repeat_depth - 1);
    if (r.repeat_count[top] + 1 == r.repeat_total[top]) {
        jump_to(tr, tr.st.pos + d);
        r.repeat_depth -= 1;
    }
}

namespace {

// The sequencer loop markers written around the section when it is not
// unrolled (unroll count 0): a sequencer-specific meta event 58 00 / 58 01.
void write_loop_marker(Track& tr, uint8_t which) {
    const uint8_t data[2] = {0x58, which};
    emit_meta(tr, 0x7F, data, 2);
}

}  // namespace

// [do]: the start of the endless section.
void do_command(Track& tr) {
    TrackState& s = tr.st;
    print_label(tr, text::label_do);
    s.repeat.do_pos = s.pos;
    s.do_clock = s.clock;
    s.repeat.do_order = s.order;
    s.repeat.do_channel = static_cast<uint8_t>(s.channel & 0x0F);
    if (tr.args.unroll == 0) write_loop_marker(tr, 0x00);
}

// [loop]: back to [do] until the section has been played the unroll count
// of times; then, with a fade-out speed, the section plays on while the
// level falls, and the track ends when it reaches 0.
void loop_command(Track& tr) {
    TrackState& s = tr.st;
    RepeatState& r = s.repeat;
    if (r.do_pos == 0) {
        print_label(tr, text::loop_without_do);
        return;
    }
    if (r.loop_pass == 0) {
        s.loop_clock = s.clock;
        // With -k the section gets its loop points once the times of all
        // tracks are known.
        std::vector<LoopSection>& sections = tr.conv.loop_sections;
        if (tr.conv.opt.loop_points && (sections.empty() || sections.back().track != tr.args.track_index))
            sections.push_back(
                {tr.args.track_index, s.do_clock, r.do_order, s.clock, s.order, r.do_channel});
    }
    r.loop_pass += 1;
    if (r.loop_pass < tr.args.unroll) {
        jump_to(tr, r.do_pos);
        return;
    }
    print_label(tr, text::label_loop);
    if (tr.args.unroll == 0) write_loop_marker(tr, 0x01);
    if (tr.args.fade_speed == 0) return;
    Fade& f = s.fade;
    f.fade_dir = -1;
    s.effects_used |= uses_fade;
    f.fade_acc = 0;
    f.fade_rate = static_cast<uint8_t>(2 * tr.args.fade_speed);  // one byte: wraps
    f.fade_level = 128;
    r.loop_pass = -1024;
    jump_to(tr, r.do_pos);
}

namespace {

// "[!]" or "[@]": a Cue Point in the chunk and a record for the pass that
// cuts the marked spans out of the finished tracks.
void cue_marker(Track& tr, CueKind kind) {
    const uint8_t once[3] = {'[', '!', ']'};
    const uint8_t pair[3] = {'[', '@', ']'};
    emit_meta(tr, 0x07, kind == CueKind::once ? once : pair, 3);
    print_label(tr, kind == CueKind::once ? text::label_cue_once : text::label_cue_pair);
    tr.conv.cue_records.push_back(CueRecord{tr.st.clock, tr.args.track_index, kind});
    tr.st.cue_markers += 1;
}

}  // namespace

void cue_once_command(Track& tr) { cue_marker(tr, CueKind::once); }

void cue_pair_command(Track& tr) { cue_marker(tr, CueKind::pair); }

void reserved_sub_command(Track& tr) { print_label(tr, text::label_reserved); }

void empty_sub_command(Track& tr) { print_label(tr, text::label_empty); }

// [d.c.]: back to the start, once.
void da_capo_command(Track& tr) {
    TrackState& s = tr.st;
    RepeatState& r = s.repeat;
    if (r.dc_done) return;
    r.dc_done = true;
    // Without a [coda] mark the coda is what follows this jump.
    if (r.coda_pos == -1) r.coda_pos = s.pos;
    print_label(tr, text::label_dc);
    jump_to(tr, s.start_pos);
}

// [$]: the segno.
void segno_command(Track& tr) {
    print_label(tr, text::label_segno);
    tr.st.repeat.segno_pos = tr.st.pos;
}

// [d.s.]: back to the segno, once.
void dal_segno_command(Track& tr) {
    TrackState& s = tr.st;
    RepeatState& r = s.repeat;
    print_label(tr, text::label_ds);
    if (r.ds_done) return;
    r.ds_done = true;
    if (r.coda_pos == -1) r.coda_pos = s.pos;
    if (r.segno_pos >= 0) jump_to(tr, r.segno_pos);
}

void coda_command(Track& tr) {
    print_label(tr, text::label_coda);
    tr.st.repeat.coda_pos = tr.st.pos;
}

void to_coda_command(Track& tr) {
    print_label(tr, text::label_tocoda);
    if (tr.st.repeat.coda_pos >= 0) jump_to(tr, tr.st.repeat.coda_pos);
}

// [fine]: the end, once the piece has jumped back.
void fine_command(Track& tr) {
    TrackState& s = tr.st;
    print_label(tr, text::label_fine);
    if (s.repeat.dc_done || s.repeat.ds_done) s.pos = s.end_pos;
}

// 0xC0 and its sub-command byte.
void score_command(Track& tr, OperandReader& op) { score_entry(op.byte()).handler(tr); }

}  // namespace melkon
