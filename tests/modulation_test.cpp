// The modulation and bend commands: what they store for the note engine,
// the events they write at once, and that each takes exactly its operands.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run/conversion.h"
#include "notes/effects.h"
#include "support/run.h"
#include "text/catalogue.h"
#include "support/track_unit.h"

using namespace melkon;
using melkon::test::hex;
using melkon::test::unhex;

namespace {

// A MIDI track on channel 0 that runs a string of modulation commands
// straight through the handlers, one command after the other, each checked
// to read the operands of its row.
struct Commands {
    // Members are initialised in the order they are declared, so conv, args and buf have to stand
    // before tr, which is built from them.
    Conversion conv;
    TrackArgs args;
    TrackBuffer buf;
    Track tr{conv, args, buf, {}};
    // Collects the diagnostics of the handlers. It is opened before the constructor body hands it
    // to conv, and the destructor closes it.
    std::FILE* err = std::tmpfile();

    Commands() {
        test::set_up(conv);
        conv.rs.reset(0xFE);
        conv.con.err = err;
    }
    ~Commands() { std::fclose(err); }

    // Puts the program into the image with four FF bytes behind it, while the handlers are given
    // the length of the program alone. Reading starts at 0 again on each call, but the track
    // state, conv and the written events stay, so a test can run a second program on top of the
    // first.
    void run(const std::string& program) {
        Bytes code = unhex(program);
        Bytes image = code;
        image.insert(image.end(), 4, 0xFF);
        conv.image = std::move(image);
        tr.st.pos = 0;
        melkon::test::run_handlers(tr, static_cast<int64_t>(code.size()));
    }
    // The first 8 bytes of the buffer are the chunk header, four for the type and four for the
    // length, and are left out.
    std::string events() const { return hex(Bytes(buf.bytes.begin() + 8, buf.bytes.end())); }
    // Flushes and rewinds before reading, since a stream cannot go from writing to reading without
    // that. Reading up to the end leaves the position there, so later messages would be appended.
    // c is an int so that EOF stays distinct from the byte FF.
    std::string diagnostics() const {
        std::fflush(err);
        std::rewind(err);
        std::string s;
        for (int c; (c = std::fgetc(err)) != EOF;) s.push_back(static_cast<char>(c));
        return s;
    }
};

// Widens the first eight entries to int so that they compare with the plain lists in the cases.
// The ninth is left out and is checked by itself.
std::vector<int> entries(const std::array<int16_t, 9>& t) { return {t.begin(), t.begin() + 8}; }

}  // namespace

TEST(Modulation, DetuneCommandsWriteTheBend) {
    struct Case {
        const char* name;
        const char* program;
        const char* events;
        int bend_offset;
    };
    // A bend is sent as 8192 plus the offset in two 7-bit halves, low half first. An offset of 64
    // gives 8256, or 64 * 128 + 64, hence E0 40 40; -256 gives 7936, or 62 * 128, hence E0 00 3E.
    // An offset of -32768 is far below the range and is sent as 0. A second bend in a row omits
    // the status byte, as in 00 00 40.
    const Case cases[] = {
        {"raise by 64", "96 00 40", "00 E0 40 40", 64},
        {"raise then lower", "96 00 40 97 00 40", "00 E0 40 40 00 00 40", 0},
        {"lower wraps in 16 bits", "97 80 00", "00 E0 00 00", -32768},
        {"set ignores its first two bytes", "D1 12 34 FF 00", "00 E0 00 3E", -256},
        {"the same bend twice is written once", "D1 00 00 01 00 96 00 00", "00 E0 00 42", 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new track for each case, so that no bend or setting carries over from the case before.
        Commands m;
        m.run(c.program);
        EXPECT_EQ(m.events(), c.events);
        EXPECT_EQ(m.tr.st.bend_offset, c.bend_offset);
    }
}

TEST(Modulation, DetuneEndsTheAutomaticBend) {
    Commands m;
    // A glide left over from earlier. Were it still added to the detune of 16, the bend would be
    // 8192 + 316 = 8508, sent as 3C 42 and not as the 10 40 expected below.
    m.tr.st.glide_bend = 300;
    m.run("E1 00 00 00 00 FD 55 02 AB 00 00 01 D1 00 00 00 10");
    EXPECT_EQ(m.events(), "00 E0 10 40");  // the glide is dropped with the detune
    // E1 had switched the automatic bend on with its last operand, so the zero mode and the
    // cleared flag are the work of D1.
    EXPECT_EQ(m.tr.st.bend_settings.mode, 0);
    EXPECT_EQ(m.tr.st.effect_flags & effect_auto_bend, 0);
    EXPECT_EQ(m.tr.st.glide_bend, 0);
}

TEST(Modulation, WaveformsAreCheckedAfterEveryChange) {
    struct Case {
        const char* name;
        const char* program;
        int pitch_waveform, pitch_mode, amplitude_waveform, amplitude_mode;
        int messages;
    };
    // 98 takes the pitch waveform and then the amplitude waveform, and FF leaves that one as it
    // is. 99 sets the two modes in the same order. In the third row 99 sets the pitch mode to 3,
    // and the later 98 keeps the pitch side while waveform 1F, 31, moves the amplitude mode from 0
    // to 1.
    const Case cases[] = {
        {"undefined pitch waveform becomes the triangle", "98 05 FF", 2, 1, 2, 0, 1},
        {"user waveform turns mode 0 into 1", "98 09 FF", 9, 1, 2, 0, 0},
        {"a set mode is kept", "99 03 FF 98 00 1F", 0, 3, 31, 1, 0},
        {"both undefined, both reported", "98 20 07", 2, 1, 2, 1, 2},
        {"FF FF only checks again", "98 FF FF", 2, 0, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Commands m;
        m.run(c.program);
        EXPECT_EQ(m.tr.st.pitch_lfo.waveform, c.pitch_waveform);
        EXPECT_EQ(m.tr.st.pitch_lfo.mode, c.pitch_mode);
        EXPECT_EQ(m.tr.st.amplitude_lfo.waveform, c.amplitude_waveform);
        EXPECT_EQ(m.tr.st.amplitude_lfo.mode, c.amplitude_mode);
        // The whole diagnostic text is compared, so a message too many fails as surely as one too
        // few. With 0 messages it must be empty.
        std::string expected;
        for (int i = 0; i < c.messages; ++i) expected += text::undefined_waveform;
        EXPECT_EQ(m.diagnostics(), expected);
        EXPECT_EQ(m.events(), "");
    }
}

TEST(Modulation, StepTablesKeepEarlierEntriesWhereTheDataSaysSo) {
    struct Case {
        const char* name;
        const char* program;
        // An empty list means that the case does not look at that table.
        std::vector<int> pitch, amplitude, pressure;
    };
    // In the byte form FF repeats the entry before: 10 20 FF 30 gives 16, 32, 32, 48. In the mask
    // forms bit 0 stands for the first entry, and a clear bit repeats in the same way, though its
    // operand is still present and is passed over. Mask 05 takes the words 1 and 3 for entries 0
    // and 2, which gives 1, 1, 3 and then 3 up to the end.
    const Case cases[] = {
        {"FF repeats the entry before", "E4 10 20 FF 30 FF FF FF 40", {16, 32, 32, 48, 48, 48, 48, 64}, {}, {}},
        {"a leading FF takes entry 7 of the last load", "E4 10 20 FF 30 FF FF FF 40 E4 FF 01 FF FF FF FF FF FE",
         {64, 1, 1, 1, 1, 1, 1, 254}, {}, {}},
        {"word mask", "EE 05 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08", {1, 1, 3, 3, 3, 3, 3, 3}, {}, {}},
        {"word mask keeps signed words", "EE 81 FF 38 00 00 00 00 00 00 00 00 00 00 00 00 01 00",
         {-200, -200, -200, -200, -200, -200, -200, 256}, {}, {}},
        {"byte mask sign-extends", "EF FE 11 FF 80 7F 01 02 03 04", {}, {0, -1, -128, 127, 1, 2, 3, 4}, {}},
        {"pressure table", "E3 0A 14 1E 28 32 3C 46 50", {}, {}, {10, 20, 30, 40, 50, 60, 70, 80}},
        {"amplitude table from bytes", "E5 FF 64 FF 00 FF FF 7F FF", {}, {0, 100, 100, 0, 0, 0, 127, 127}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Commands m;
        m.run(c.program);
        const StepTables& t = m.tr.st.step_tables;
        if (!c.pitch.empty()) {
            EXPECT_EQ(entries(t.pitch), c.pitch);
        }
        if (!c.amplitude.empty()) {
            EXPECT_EQ(entries(t.amplitude), c.amplitude);
        }
        if (!c.pressure.empty()) {
            EXPECT_EQ(entries(t.pressure), c.pressure);
        }
        EXPECT_EQ(t.pitch[8], 0);  // the ninth entry is never loaded
    }
}

TEST(Modulation, TableLoadsSwitchTheirEffectOn) {
    // One track serves the whole test: each run builds on the counters, depths and flags that the
    // run before has left.
    Commands m;
    m.tr.st.pitch_lfo.depth = 50;
    // Two loads, one of bytes and one of words with a mask, raise the pitch counter from 0 to 2.
    // The depth of 50 set above has to be gone after them.
    m.run("E4 01 02 03 04 05 06 07 08 EE 01 00 09 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(m.tr.st.step_tables.pitch_count, 2);
    EXPECT_EQ(m.tr.st.pitch_lfo.depth, 0);
    m.run("AE 30 E5 01 02 03 04 05 06 07 08");
    EXPECT_EQ(m.tr.st.step_tables.amplitude_count, 1);  // 0xAE cleared it, the load raised it
    EXPECT_EQ(m.tr.st.amplitude_lfo.depth, -128);
    m.run("E3 01 02 03 04 05 06 07 08");
    EXPECT_EQ(m.tr.st.step_tables.pressure_count, 1);
    EXPECT_EQ(m.tr.st.effect_flags, effect_pitch_lfo | effect_amplitude_lfo | effect_pressure);
    // A software LFO mode switches the envelope of its depth off.
    m.run("99 02 00");
    EXPECT_EQ(m.tr.st.step_tables.pitch_count, 0);
    EXPECT_EQ(m.tr.st.step_tables.amplitude_count, 1);
    EXPECT_EQ(m.events(), "");
}

TEST(Modulation, LoadCounterNeverWrapsToOff) {
    Commands m;
    // The counter is a byte in which 0 means off. One more load takes 255 to 0, so the load has to
    // go on to 1, or the table would be switched off by being loaded.
    m.tr.st.step_tables.pressure_count = 255;
    m.run("E3 01 02 03 04 05 06 07 08");
    EXPECT_EQ(m.tr.st.step_tables.pressure_count, 1);
}

TEST(Modulation, SwitchCommands) {
    struct Case {
        const char* name;
        const char* program;
        uint8_t tie_pending;
        const char* events;
        int flags;
    };
    // The expected flags are those after the whole program. In the first row the second BC 00 adds
    // no event. In the second row the level C8, 200, does not fit a 7-bit data byte and is sent as
    // 7F. 96 01 00 raises the bend by 256, sent as 00 42, and BD 00 then returns it to the centre,
    // 00 40, unless a tie is pending. BE works the other way round from BB, BC and BD: its 0
    // switches on.
    const Case cases[] = {
        {"controller LFO off sends the level once", "9A 0B 7F 50 BC 00 BC 00", 0, "00 B0 0B 7F", 0},
        {"controller LFO off at a level above 127", "9A 07 C8 FF BC 00", 0, "00 B0 07 7F", 0},
        {"controller LFO on", "BC 01", 0, "", effect_amplitude_lfo},
        {"pitch LFO off sends modulation 0", "E6 00 40 BB 00", 0, "00 B0 01 00", 0},
        {"automatic bend off writes the bend", "96 01 00 BD 00", 0, "00 E0 00 42 00 00 40", 0},
        {"automatic bend off inside a tie writes no bend", "96 01 00 BD 00", 1, "00 E0 00 42", 0},
        {"pressure envelope: 0 is on", "BE 00", 0, "", effect_pressure},
        {"pressure envelope: nonzero is off", "BE 00 BE 01", 0, "", 0},
        {"flags set at once", "C7 0B", 0, "", 0x0B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Commands m;
        // Set before the program runs, because the handlers look at it when they decide whether to
        // write a bend.
        m.tr.st.tie_pending = c.tie_pending;
        m.run(c.program);
        EXPECT_EQ(m.events(), c.events);
        EXPECT_EQ(m.tr.st.effect_flags, c.flags);
    }
}

TEST(Modulation, SwitchingAnLfoOffClearsItsSettings) {
    Commands m;
    // 9A sets the level to 64, which is 100. AE comes after it, so the depth of 100 found below
    // was put there by BC 00.
    m.run("9A 0B 64 50 AE 30 BC 00");
    EXPECT_EQ(m.tr.st.amplitude_lfo.depth, 100);  // the level becomes the depth
    EXPECT_EQ(m.tr.st.step_tables.amplitude_count, 0);
    // Any value but 0 will do; it shows that BB 00 clears the bend as well as the depth, the table
    // counter and the flag.
    m.tr.st.vibrato_bend = 77;
    m.run("E4 01 02 03 04 05 06 07 08 BB 00");
    EXPECT_EQ(m.tr.st.pitch_lfo.depth, 0);
    EXPECT_EQ(m.tr.st.step_tables.pitch_count, 0);
    EXPECT_EQ(m.tr.st.vibrato_bend, 0);
    EXPECT_EQ(m.tr.st.effect_flags, 0);
}

TEST(Modulation, LfoRestartsClearTheKeyOnOnlyOutsideATie) {
    for (uint8_t tied : {0, 1}) {
        SCOPED_TRACE(tied ? "inside a tie" : "between notes");
        Commands m;
        // The restarted LFO clocks must take over this value, so it differs from 0.
        m.conv.notes.note_clock = 96;
        m.conv.notes.keyon_seen = 1;
        // Each field starts at 5, so a single one that is not cleared leaves the sums below at 5.
        m.conv.plfo.plfo_phase = m.conv.plfo.plfo_next = m.conv.plfo.plfo_index = 5;
        m.conv.alfo.alfo_phase = m.conv.alfo.alfo_next = m.conv.alfo.alfo_index = 5;
        m.tr.st.tie_pending = tied;
        // E6 restarts the pitch LFO; 9A and AE act on the amplitude LFO. The FF operands of 9A
        // keep the controller and the centre, and 50 sets the level to 80.
        m.run("E6 00 20 9A FF 50 FF AE 10");
        // tied is also the expected value: the mark stays 1 inside a tie and is cleared to 0
        // between notes.
        EXPECT_EQ(m.conv.notes.keyon_seen, tied);
        EXPECT_EQ(m.conv.plfo.plfo_phase + m.conv.plfo.plfo_next + m.conv.plfo.plfo_index, 0);
        EXPECT_EQ(m.conv.plfo.plfo_clock, 96);
        EXPECT_EQ(m.conv.alfo.alfo_phase + m.conv.alfo.alfo_next + m.conv.alfo.alfo_index, 0);
        EXPECT_EQ(m.conv.alfo.alfo_level, 80);
        EXPECT_EQ(m.conv.alfo.alfo_clock, 96);
    }
}

TEST(Modulation, AutomaticBendModesAndTheirRestore) {
    struct Case {
        const char* name;
        const char* program;
        int mode;
    };
    // After four bytes that these checks do not look at, E1 carries the speed FD55, which is -683,
    // the fraction 02AB, the delay 000C and the byte m, whose double becomes the mode. BD 00 sets
    // the mode to 0, but m must survive it, since C7 with bit 2 set brings the mode 2 back.
    const Case cases[] = {
        {"m = 1 gives +2", "E1 11 22 33 44 FD 55 02 AB 00 0C 01", 2},
        {"m = -1 gives -2", "E1 11 22 33 44 FD 55 02 AB 00 0C FF", -2},
        {"m = -64 wraps to -128", "E1 11 22 33 44 FD 55 02 AB 00 0C C0", -128},
        {"switched off", "E1 11 22 33 44 FD 55 02 AB 00 0C 01 BD 00", 0},
        {"flags with bit 2 restore it", "E1 11 22 33 44 FD 55 02 AB 00 0C 01 BD 00 C7 04", 2},
        {"flags without bit 2 do not", "E1 11 22 33 44 FD 55 02 AB 00 0C 01 BD 00 C7 03", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Commands m;
        m.tr.st.glide_applied = 1;
        m.tr.st.tie_pending = 1;  // no bend is written inside a tie
        m.run(c.program);
        const BendSettings& b = m.tr.st.bend_settings;
        EXPECT_EQ(b.mode, c.mode);
        // Where the mode is 0 the other settings have no part in the result, so they are not
        // compared.
        if (c.mode != 0) {
            EXPECT_EQ(b.speed, -683);
            EXPECT_EQ(b.fraction, 0x02AB);
            EXPECT_EQ(b.delay, 12);
        }
        EXPECT_EQ(m.tr.st.glide_applied, 0);
        EXPECT_EQ(m.events(), "");
    }
}

TEST(Modulation, SettingsWithKeepValues) {
    Commands m;
    // The value that means keep differs between the commands. The 0 for the second speed of D6
    // leaves the amplitude speed at 6, while E8 keeps a delay on FFFF and 9C keeps a sync on FF.
    m.run("D6 00 0C 00 00 E8 00 18 FF FF 9C 01 FF A4 FF C5 02");
    EXPECT_EQ(m.tr.st.pitch_lfo.speed, 12);
    EXPECT_EQ(m.tr.st.amplitude_lfo.speed, 6);
    EXPECT_EQ(m.tr.st.pitch_lfo.delay, 24);
    EXPECT_EQ(m.tr.st.amplitude_lfo.delay, 0);
    EXPECT_EQ(m.tr.st.pitch_lfo.sync, 1);
    EXPECT_EQ(m.tr.st.amplitude_lfo.sync, 0);
    EXPECT_EQ(m.tr.st.amplitude_lfo.controller, 11);
    EXPECT_EQ(m.tr.st.amplitude_lfo.level, 0);
    EXPECT_EQ(m.tr.st.amplitude_lfo.center, 0);
    EXPECT_EQ(m.tr.st.step_tables.amplitude_count, 1);
    EXPECT_EQ(m.tr.st.legato, 2);
    m.tr.st.legato_bend = 1366;
    // Here FFFF is an ordinary speed of -1 for D6, while in E8 it keeps the pitch delay and the
    // second word, 0100, sets the amplitude delay to 256. C5 00 switches legato off and must clear
    // its bend with it.
    m.run("D6 FF FF 00 00 E8 FF FF 01 00 C5 00");
    EXPECT_EQ(m.tr.st.pitch_lfo.speed, -1);
    EXPECT_EQ(m.tr.st.amplitude_lfo.delay, 256);
    EXPECT_EQ(m.tr.st.legato_bend, 0);
}
