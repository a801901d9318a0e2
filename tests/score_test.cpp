// Repeats with their endings, the score jumps, [do]...[loop] with its loop
// markers and fade-out, and the cue markers, as the finished track shows them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"
#include "support/track_unit.h"
#include "text/catalogue.h"

using namespace melkon;
using namespace melkon::test;

namespace {

// Score commands, laid out the way the offsets of the format expect them.
Bytes repeat(int passes, const Bytes& body) {
    // From just past 0xC2's offset back to the 0xCF byte: 0xCF, n, body, 0xC2 and its word.
    return cat({{0xC1, 0xCF, static_cast<uint8_t>(passes)}, body, {0xC2}, be16(static_cast<int>(body.size()) + 5)});
}
Bytes ending(int k, const Bytes& body) { return cat({{0xC3, static_cast<uint8_t>(k)}, be16(static_cast<int>(body.size())), body}); }
// Leaves the repeat on its last pass; `rest` is what follows up to the 0xC2.
Bytes leave_last(const Bytes& rest) { return cat({{0xC4}, be16(static_cast<int>(rest.size()) + 3), rest}); }
Bytes sub(uint8_t s) { return {0xC0, s}; }
const Bytes dc = sub(0x03), segno = sub(0x04), ds = sub(0x05), coda = sub(0x06), tocoda = sub(0x07), fine = sub(0x08),
            do_ = sub(0x09), loop = sub(0x0A), cue_once = sub(0x0B), cue_pair = sub(0x0C);

// A quarter note of the given key (48 ticks, 40 sounding).
Bytes q(int key) { return note(key, 48, 40); }

// The progress line of the only track.
std::string progress(const RunResult& r) {
    std::string s = r.err;
    const std::string head = std::string(text::banner) + "MIDI ch 01 converting...";
    if (s.rfind(head, 0) == 0) s.erase(0, head.size());
    const std::string tail = std::string(text::done) + std::string(text::completed);
    if (s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0)
        s.erase(s.size() - tail.size());
    return s;
}

// The keys that sound in a track, in order.
std::string keys_played(const Bytes& events) {
    std::string out;
    for (const TimedEvent& e : timed_events(events))
        if (e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] != 0)
            out += (out.empty() ? "" : " ") + std::to_string(e.bytes[1] - 0x3C);
    return out;
}

struct Case {
    const char* name;
    Bytes commands;
    std::vector<std::string> switches;
    std::string keys;      // the keys played, as offsets from 0x3C
    std::string progress;  // labels and messages on the progress line
};

void check(const Case& c) {
    SCOPED_TRACE(c.name);
    RunResult r = convert(ZmdBuilder{}.midi(c.commands).build(), c.switches);
    ASSERT_EQ(r.code, 0) << r.err;
    Bytes ev = track_events(r.midi, 1);
    EXPECT_EQ(keys_played(ev), c.keys);
    EXPECT_EQ(progress(r), c.progress);
    EXPECT_EQ(check_with_readers(r.midi), "");
}

}  // namespace

TEST(Repeat, TwoPassesWithOffsetEight) {
    RunResult r = convert(ZmdBuilder{}.midi(cat({{0xC1, 0xCF, 0x02}, q(0x3C), {0xC2, 0x00, 0x08}, q(0x3E)})).build());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(hex(track_events(r.midi, 1)),
              "00 E0 00 40 00 90 3C 7F 28 3C 00 08 3C 7F 28 3C 00 08 3E 7F 28 3E 00 08 FF 2F 00");
}

TEST(Repeat, PassesEndingsAndNesting) {
    const Bytes A = q(0x3C), B = q(0x3D), C = q(0x3E), D = q(0x3F), E = q(0x40);
    const Case cases[] = {
        {"0 passes play the body once", cat({repeat(0, A), B}), {}, "0 1", ""},
        {"1 pass plays it once", cat({repeat(1, A), B}), {}, "0 1", ""},
        {"3 passes", cat({repeat(3, A), B}), {}, "0 0 0 1", ""},
        {"endings on their passes, the last pass leaves at 0xC4",
         cat({repeat(3, cat({A, ending(1, B), ending(2, C), leave_last(D)})), E}), {}, "0 1 3 0 2 3 0 4", ""},
        {"nested repeats", cat({repeat(2, cat({A, repeat(2, B)})), C}), {}, "0 1 1 0 1 1 2", ""},
        {"ending 3 of a two-pass repeat is never played", cat({repeat(2, cat({A, ending(3, B)})), C}), {},
         "0 0 2", ""},
    };
    for (const Case& c : cases) check(c);
}

TEST(Repeat, BrokenStructuresAreReportedAndSkipped) {
    const Bytes A = q(0x3C);
    const std::string broken(text::repeat_broken), never(text::never_shown);
    const Case cases[] = {
        {"repeat start without 0xCF opens no level", cat({{0xC1, 0x00, 0x05}, A, {0xC2, 0x00, 0x08}}), {}, "0",
         broken + std::string(text::too_many_repeat_ends) + never},
        {"repeat end with no open repeat", cat({{0xC2, 0x00, 0x10}, A}), {}, "0",
         std::string(text::too_many_repeat_ends) + never},
        {"ending with no open repeat", cat({{0xC3, 0x02, 0x00, 0x10}, A}), {}, "0",
         std::string(text::ending_misplaced) + never},
        {"early exit with no open repeat", cat({{0xC4, 0x00, 0x10}, A}), {}, "0", ""},
        // The offset leads to the first of two no-operation bytes, not to the
        // 0xCF; playing goes on two bytes later, at the note.
        {"repeat end that misses the 0xCF", cat({{0xC1, 0xCF, 0x02, 0xF0, 0xF0}, A, {0xC2, 0x00, 0x08}}), {}, "0 0",
         broken},
    };
    for (const Case& c : cases) check(c);
}

TEST(ScoreJump, DaCapoDalSegnoCodaFine) {
    const Bytes A = q(0x3C), B = q(0x3D), C = q(0x3E), D = q(0x3F);
    const Case cases[] = {
        {"[d.c.] once, then [fine] ends", cat({A, fine, B, dc, C}), {}, "0 1 0", "[fine][d.c.][fine]"},
        {"[d.c.] jumps only once", cat({A, dc, B}), {}, "0 0 1", "[d.c.]"},
        {"[fine] before any jump is passed", cat({A, fine, B}), {}, "0 1", "[fine]"},
        {"[d.s.] back to the segno once", cat({A, segno, B, ds, C}), {}, "0 1 1 2", "[$][d.s.][d.s.]"},
        {"[d.s.] without a segno stays", cat({A, ds, B}), {}, "0 1", "[d.s.]"},
        {"[tocoda] before any mark does nothing", cat({tocoda, A}), {}, "0", "[tocoda]"},
        // Without a [coda] met before the jump, the coda is what follows [d.s.].
        {"[tocoda] after [d.s.] goes on after the jump", cat({A, segno, B, tocoda, C, ds, D}), {}, "0 1 2 1 3",
         "[$][tocoda][d.s.][tocoda]"},
        {"[tocoda] to the [coda] mark", cat({A, segno, B, tocoda, C, ds, coda, D}), {}, "0 1 2 1 3",
         "[$][tocoda][d.s.][tocoda][coda]"},
        {"[d.c.] with [tocoda] and [fine]", cat({A, tocoda, B, dc, C, fine}), {}, "0 1 0 2", "[tocoda][d.c.][tocoda][fine]"},
        {"reserved and unknown sub-commands", cat({sub(0x00), sub(0x02), sub(0x0D), sub(0xFF), A}), {}, "0",
         "[RESERVED][RESERVED][][]"},
    };
    for (const Case& c : cases) check(c);
}
