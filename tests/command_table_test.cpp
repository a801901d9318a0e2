// The track command table: every code's handler reads exactly the operand
// bytes its row gives (the interpreter has already moved past them), the
// commands of variable length take what their data says, and the jumps set
// the read position.
#include <gtest/gtest.h>

#include <string>

#include "support/run.h"
#include "support/track_unit.h"
#include "track/command_table.h"

using namespace melkon;
using namespace melkon::test;

namespace {

// One command of the image at offset 0 run through its handler as the
// interpreter dispatches it; the track spans the whole image.
struct OneCommand {
    TrackUnit unit;
    TrackBuffer buf;
    Track tr{unit.conv, unit.args, buf, {}};
    OperandReader op{nullptr, 0, 0};

    explicit OneCommand(const Bytes& data) : unit(data) {
        unit.conv.rs.reset(0xFE);
        tr.st.end_pos = static_cast<int64_t>(data.size());
    }
    // Runs the command at offset `at`, with the track's state as the test set it.
    void run(int64_t at = 0) {
        const uint8_t code = unit.conv.image[static_cast<size_t>(at)];
        const CommandEntry& e = command_table()[code];
        const int64_t next = operands_end(unit.conv, at + 1, e);
        ASSERT_GE(next, 0);
        op = OperandReader{unit.conv.image.data() + at + 1, static_cast<size_t>(next - at - 1), code};
        tr.st.pos = next;
        e.handler(tr, op);
    }
};

bool variable_length(uint8_t code) { return command_table()[code].kind != OperandKind::fixed; }

}  // namespace

TEST(CommandTable, EveryCodeReadsTheOperandsOfItsRow) {
    // Operand bytes of 0x00, 0x01 and 0xFF take the handlers through their
    // "keep", "off" and "on" branches.
    for (int code = 0; code < 256; ++code) {
        const CommandEntry& e = command_table()[static_cast<size_t>(code)];
        if (variable_length(static_cast<uint8_t>(code))) continue;
        for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0xFF}}) {
            SCOPED_TRACE(std::string(e.name) + " " + hex(Bytes{static_cast<uint8_t>(code), fill}));
            Bytes data{static_cast<uint8_t>(code)};
            data.insert(data.end(), e.size, fill);
            data.push_back(0xFF);  // the track's end
            OneCommand c(data);
            c.run();
            EXPECT_EQ(c.op.read, e.size);
            // Only 0xC0 (whose sub-commands jump) and the repeats move on
            // from anywhere but just past the operands.
            const bool jumps = code >= 0xC0 && code <= 0xC4;
            if (!jumps) {
                EXPECT_EQ(c.tr.st.pos, 1 + e.size);
            }
        }
    }
}

TEST(CommandTable, NamesAndHandlersGoTogether) {
    for (int code = 0; code < 256; ++code) {
        const CommandEntry& e = command_table()[static_cast<size_t>(code)];
        SCOPED_TRACE(code);
        EXPECT_FALSE(e.name.empty());
        // A byte that is no command has no operands and is named as such.
        EXPECT_EQ(e.handler == not_a_command, e.name == "(not a command)");
        if (e.handler == not_a_command) {
            EXPECT_EQ(e.size, 0);
        }
    }
    EXPECT_EQ(command_table()[0x3C].name, "note");
    EXPECT_EQ(command_table()[0xE2].name, "chord");
    EXPECT_EQ(score_entry(0x09).name, "[do]");
    EXPECT_EQ(score_entry(0x0D).name, score_entry(0xFF).name);
}

TEST(CommandTable, CommandsOfVariableLengthTakeWhatTheirDataSays) {
    struct Case {
        const char* name;
        Bytes data;
        int64_t pos;       // read position after the command
        size_t operands;   // operand bytes the interpreter measured
    };
    const Case cases[] = {
        {"exclusive data up to its 0xFF", {0xEA, 0x10, 0x20, 0x30, 0xFF, 0x80}, 5, 4},
        {"exclusive data that is only its 0xFF", {0xEA, 0xFF}, 2, 1},
        {"skipped block", {0xF1, 0x00, 0x03, 0x01, 0x02, 0x03, 0x80}, 6, 5},
        {"empty skipped block", {0xF1, 0x00, 0x00, 0x80}, 3, 2},
        {"MIDI data", {0xEC, 0x00, 0x03, 0x90, 0x3C, 0x40, 0x80}, 6, 5},
        // An exclusive message whose count stops just short of its F7 takes the F7.
        {"MIDI data ending before an F7", {0xEC, 0x00, 0x02, 0xF0, 0x41, 0xF7, 0x80}, 6, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        OneCommand c(k.data);
        c.run();
        EXPECT_EQ(c.op.size, k.operands);
        EXPECT_EQ(c.op.read, k.operands);
        EXPECT_EQ(c.tr.st.pos, k.pos);
    }
}

TEST(CommandTable, JumpsSetTheReadPosition) {
    // A track of 16 bytes: the command under test at offset 8, so that a
    // jump back and a jump forward both land inside it.
    struct Case {
        const char* name;
        Bytes command;
        void (*set_up)(TrackState&);
        int64_t pos;
    };
    const auto none = [](TrackState&) {};
    const auto in_repeat = [](TrackState& s) {
        s.repeat.repeat_depth = 1;
        s.repeat.repeat_count = {0};
        s.repeat.repeat_total = {2};
    };
    const auto last_pass = [](TrackState& s) {
        s.repeat.repeat_depth = 1;
        s.repeat.repeat_count = {1};
        s.repeat.repeat_total = {2};
    };
    const Case cases[] = {
        {"[d.c.] goes to the track's start", {0xC0, 0x03}, none, 0},
        {"[d.c.] only once", {0xC0, 0x03}, [](TrackState& s) { s.repeat.dc_done = true; }, 10},
        {"[d.s.] goes to the segno", {0xC0, 0x05}, [](TrackState& s) { s.repeat.segno_pos = 4; }, 4},
        {"[d.s.] without a segno stays", {0xC0, 0x05}, none, 10},
        {"[tocoda] goes to the coda", {0xC0, 0x07}, [](TrackState& s) { s.repeat.coda_pos = 14; }, 14},
        {"[fine] after a jump back ends the track", {0xC0, 0x08}, [](TrackState& s) { s.repeat.dc_done = true; }, 16},
        {"[fine] on the first pass plays on", {0xC0, 0x08}, none, 10},
        {"[loop] goes back to [do]", {0xC0, 0x0A}, [](TrackState& s) { s.repeat.do_pos = 2; }, 2},
        {"repeat end goes back past the 0xCF and the passes", {0xC2, 0x00, 0x08}, in_repeat, 5},
        {"repeat end after the last pass plays on", {0xC2, 0x00, 0x08}, last_pass, 11},
        {"an alternative ending of another pass is jumped over", {0xC3, 0x02, 0x00, 0x03}, in_repeat, 15},
        {"the ending of this pass is played", {0xC3, 0x01, 0x00, 0x03}, in_repeat, 12},
        {"leaving on the last pass", {0xC4, 0x00, 0x02}, last_pass, 13},
        {"not leaving on an earlier pass", {0xC4, 0x00, 0x02}, in_repeat, 11},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes data(16, 0x80);
        data[3] = 0xCF;  // the repeat start's mark, for the repeat end
        std::copy(k.command.begin(), k.command.end(), data.begin() + 8);
        OneCommand c(data);
        k.set_up(c.tr.st);
        c.run(8);
        EXPECT_EQ(c.op.read, c.op.size);
        EXPECT_EQ(c.tr.st.pos, k.pos);
    }
}

TEST(CommandTable, ListingLayoutsCoverTheOperands) {
    // Each "label:form[count]" of a row's layout stands for its bytes; the
    // layout of a command of fixed length takes exactly its operands.
    for (int code = 0; code < 256; ++code) {
        const CommandEntry& e = command_table()[static_cast<size_t>(code)];
        SCOPED_TRACE(std::string(e.name) + " " + std::to_string(code));
        size_t width = 0;
        bool rest = false;
        std::string_view layout = e.operands;
        while (!layout.empty()) {
            const size_t sp = layout.find(' ');
            const std::string_view token = layout.substr(0, sp);
            layout = sp == std::string_view::npos ? std::string_view() : layout.substr(sp + 1);
            const std::string_view form = token.substr(token.find(':') + 1);
            ASSERT_FALSE(form.empty());
            ASSERT_NE(std::string_view("bswSxktgc").find(form[0]), std::string_view::npos);
            const size_t bytes = form[0] == 'w' || form[0] == 'S' ? 2 : 1;
            if (form.size() > 1 && form[1] == '*') {
                rest = true;
                continue;
            }
            width += bytes * (form.size() > 1 ? static_cast<size_t>(form[1] - '0') : 1);
        }
        EXPECT_EQ(width, e.size);
        EXPECT_EQ(rest, e.kind != OperandKind::fixed && code != 0xF1);  // a skipped block's bytes are not shown
    }
}
