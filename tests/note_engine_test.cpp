// Notes, rests, waits, chords with strum, ties and bend legato: the key-on
// and key-off events they write, played straight into the note engine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "run/conversion.h"
#include "notes/note_engine.h"
#include "support/run.h"

using namespace melkon;
using melkon::test::hex;

namespace {

// One MIDI track on channel 0 with velocity 100, whose last pitch bend was 0
// (so a note writes no bend unless the bend moves).
struct Engine {
    // The tests change conv and tr between notes and read the result in buf. tr is built from the
    // three members above it and has to be declared after them.
    Conversion conv;
    TrackArgs args;
    TrackBuffer buf;
    Track tr{conv, args, buf, {}};

    Engine() {
        test::set_up(conv);
        conv.rs.reset(0xFE);
        conv.cache.last_bend = 0;
        tr.st.velocity = 100;
    }
    // The events written so far, after the chunk header.
    std::string events() const { return hex(Bytes(buf.bytes.begin() + 8, buf.bytes.end())); }

    // Fills in the same fields for every kind of event and then runs the engine once. The gate is
    // a 16-bit value here, so a tie is 0xFFFF at this level.
    void play(KeyList keys, int step, int gate, int strum = 0) {
        tr.st.new_keys = keys;
        tr.st.step = static_cast<uint16_t>(step);
        tr.st.gate = static_cast<uint16_t>(gate);
        play_note(tr, static_cast<uint8_t>(strum));
    }
    // A one-byte gate of 0xFF is a tie.
    void note(int key, int step, int gate) {
        // The FF entries after the key end the list. A gate of FF is widened to 0xFFFF, as it
        // would otherwise count as 255 ticks.
        play({static_cast<uint8_t>(key), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, step,
             gate == 0xFF ? 0xFFFF : gate);
    }
    void rest(int step, int gate) {
        // Set before the engine runs, to mark what follows as a rest. The 80 in the first place
        // has bit 7 set, so the list holds no key.
        conv.notes.wait_marker = 'r';
        play({0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, step, gate == 0xFF ? 0xFFFF : gate);
    }
    void chord(int step, int gate, int strum, std::vector<uint8_t> keys) {
        // Starts from a list of nothing but end marks and fills at most eight places, so the ninth
        // stays FF and closes even a full chord. Unlike note and rest, this does not widen the
        // gate: a tied chord is written with 0xFFFF.
        KeyList k = empty_keys;
        for (size_t i = 0; i < keys.size() && i < 8; ++i) k[i] = keys[i];
        play(k, step, gate, strum);
    }
    // A wait leaves the key list as it is.
    void wait(int step) {
        // The marker tells the engine that this is a wait and not a rest. Step and gate are equal,
        // so no ticks are left over after the gate.
        conv.notes.wait_marker = 'w';
        tr.st.step = tr.st.gate = static_cast<uint16_t>(step);
        play_note(tr, 0);
    }
};

// One script for the engine with the bytes and the remaining time it must produce. A script may
// set track state before it plays, so each one gets an Engine of its own.
struct Case {
    const char* name;
    std::function<void(Engine&)> play;
    const char* events;
    int32_t pending;  // ticks left pending after the last event
};

}  // namespace

TEST(NoteEngine, NotesChordsTiesAndRests) {
    // In the events a key-off is a key-on with velocity 0, and a repeated status byte is omitted.
    // For the plain note, 00 90 3C 64 is the key-on with velocity 100, and 28 3C 00 is the key-off
    // 40 ticks later. The 8 ticks from the gate to the end of the step stay pending for the next
    // event.
    const std::vector<Case> cases = {
        {"plain note", [](Engine& e) { e.note(0x3C, 48, 40); }, "00 90 3C 64 28 3C 00", 8},
        {"tie into the same key",
         [](Engine& e) {
             // The tie writes no key-off, so the key sounds for 48 + 40 = 88 ticks, 58 in
             // hexadecimal.
             e.note(0x3C, 48, 0xFF);
             e.note(0x3C, 48, 40);
         },
         "00 90 3C 64 58 3C 00", 8},
        {"tie into another key swaps the keys at one tick",
         [](Engine& e) {
             // Both events fall at tick 48, hex 30. The old key is released first and the new one
             // follows with a delta of 0.
             e.note(0x3C, 48, 0xFF);
             e.note(0x3E, 48, 40);
         },
         "00 90 3C 64 30 3C 00 00 3E 64 28 3E 00", 8},
        {"tie into another key with legato bends instead",
         [](Engine& e) {
             // Two semitones up is a bend of 1366, and 8192 + 1366 = 9558 = 74 * 128 + 86 is sent
             // as 56 4A. The bend changes the status, so 90 is written again, and the key-off
             // names 3C, the key that was really struck.
             e.tr.st.legato = 1;
             e.note(0x3C, 48, 0xFF);
             e.note(0x3E, 48, 40);
         },
         "00 90 3C 64 30 E0 56 4A 28 90 3C 00", 8},
        {"legato reaches an octave up",
         [](Engine& e) {
             // Twelve semitones is the end of the bend table: 8191 above the centre is 16383, sent
             // as 7F 7F.
             e.tr.st.legato = 1;
             e.note(0x3C, 48, 0xFF);
             e.note(0x48, 48, 40);
         },
         "00 90 3C 64 30 E0 7F 7F 28 90 3C 00", 8},
        {"legato beyond an octave plays the key as a new note",
         [](Engine& e) {
             // 49 lies thirteen semitones above 3C, one more than a bend can reach, so the keys
             // are swapped as they would be without legato.
             e.tr.st.legato = 1;
             e.note(0x3C, 48, 0xFF);
             e.note(0x49, 48, 40);
         },
         "00 90 3C 64 30 3C 00 00 49 64 28 49 00", 8},
        {"tie between chords in another order keeps the keys",
         [](Engine& e) {
             // The order in a chord carries no meaning, so nothing is written at the tie. The keys
             // have been sorted by then, which is why 60 is released before 64.
             e.chord(48, 0xFFFF, 0, {0x64, 0x60});
             e.chord(48, 40, 0, {0x60, 0x64});
         },
         "00 90 64 64 00 60 64 58 60 00 00 64 00", 8},
        {"tie between chords releases only the keys that leave",
         [](Engine& e) {
             // 40 is in both chords and sounds on without an event. 3C leaves and 43 joins at tick
             // 48.
             e.chord(48, 0xFFFF, 0, {0x3C, 0x40});
             e.chord(48, 40, 0, {0x43, 0x40});
         },
         "00 90 3C 64 00 40 64 30 3C 00 00 43 64 28 40 00 00 43 00", 8},
        {"chord without strum", [](Engine& e) { e.chord(48, 40, 0, {0x3C, 0x40, 0x43}); },
         "00 90 3C 64 00 40 64 00 43 64 28 3C 00 00 40 00 00 43 00", 8},
        {"strum past the gate: the last key never sounds, all get a key-off",
         [](Engine& e) { e.chord(48, 3, 2, {0x3C, 0x40, 0x43}); },
         "00 90 3C 64 02 40 64 01 3C 00 00 40 00 00 43 00", 45},
        {"a tied chord strums, its continuation does not",
         [](Engine& e) {
             // The keys start at ticks 0, 2 and 4. The release comes at 48 + 40 = 88, which is 84
             // ticks after the last key-on, hex 54.
             e.chord(48, 0xFFFF, 2, {0x3C, 0x40, 0x43});
             e.chord(48, 40, 2, {0x3C, 0x40, 0x43});
         },
         "00 90 3C 64 02 40 64 02 43 64 54 3C 00 00 40 00 00 43 00", 8},
        {"legato is off when a tied chord runs into one key",
         [](Engine& e) {
             // Legato needs a single key on both sides of the tie. With two keys before it, both
             // are released and the new key is struck.
             e.tr.st.legato = 1;
             e.chord(48, 0xFFFF, 0, {0x3C, 0x40});
             e.note(0x43, 48, 40);
         },
         "00 90 3C 64 00 40 64 30 3C 00 00 40 00 00 43 64 28 43 00", 8},
        {"a tied rest, then a note that starts on its end",
         [](Engine& e) {
             // A rest has no key to carry over, so the tie has no effect but the time: 24 ticks,
             // hex 18, stand before the note.
             e.rest(24, 0xFF);
             e.note(0x3C, 48, 40);
         },
         "18 90 3C 64 28 3C 00", 8},
        {"a byte with bit 7 set ends a chord", [](Engine& e) { e.chord(48, 40, 0, {0x3C, 0x90, 0x40}); },
         "00 90 3C 64 28 3C 00", 8},
        {"rest after a tie continues and releases the tied key",
         [](Engine& e) {
             e.note(0x3C, 48, 0xFF);
             e.rest(48, 40);
         },
         "00 90 3C 64 58 3C 00", 8},
        {"rest alone writes nothing", [](Engine& e) { e.rest(48, 40); }, "", 48},
        {"gate longer than step ties", [](Engine& e) {
             // The key is still down when the step of 24 ends, so the next note continues it. It
             // sounds for 24 + 12 = 36 ticks, hex 24, and the 6 ticks by which the gate passed the
             // step are not added.
             e.note(0x3C, 24, 30);
             e.note(0x3C, 24, 12);
         },
         "00 90 3C 64 24 3C 00", 12},
        {"note on a held key: no second key-on, held keys released last",
         [](Engine& e) {
             // 3C is already held down, so the chord strikes 40 alone, yet its gate releases both.
             e.tr.st.held_keys = {0x3C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
             e.chord(48, 40, 0, {0x3C, 0x40});
         },
         "00 90 40 64 28 40 00 00 3C 00", 8},
        {"rest takes over held keys and releases them at its gate",
         [](Engine& e) {
             // The gate fills the whole step, so the held key is released at tick 24, just ahead
             // of the key-on of the next note.
             e.tr.st.held_keys = {0x3C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
             e.rest(24, 24);
             e.note(0x3E, 24, 12);
         },
         "18 90 3C 00 00 3E 64 0C 3E 00", 12},
        {"suppressed key-offs: a repeated key is not keyed on again",
         [](Engine& e) {
             // With no key-offs written, the key still counts as sounding and the second note adds
             // no event. The time of both steps stays pending, 48 + 48 = 96.
             e.tr.st.keyoff_suppress = 1;
             e.note(0x3C, 48, 40);
             e.note(0x3C, 48, 40);
         },
         "00 90 3C 64", 96},
        {"wait between notes only passes time",
         [](Engine& e) {
             // The 8 ticks left over from the first note and the 24 of the wait add up to 32, hex
             // 20.
             e.note(0x3C, 48, 40);
             e.wait(24);
             e.note(0x3E, 48, 40);
         },
         "00 90 3C 64 28 3C 00 20 3E 64 28 3E 00", 8},
        {"wait inside a tie keeps the note sounding",
         [](Engine& e) {
             // The note lasts 48 + 24 + 40 = 112 ticks, hex 70.
             e.note(0x3C, 48, 0xFF);
             e.wait(24);
             e.note(0x3C, 48, 40);
         },
         "00 90 3C 64 70 3C 00", 8},
        {"a fade-out that reaches silence still passes the whole note",
         [](Engine& e) {
             // The first tick takes the accumulator from 200 to 300, past 256, and the carry
             // lowers the level from 1 to 0. The events still fall where they would without a
             // fade.
             e.tr.st.fade.fade_dir = -1;
             e.tr.st.fade.fade_level = 1;
             e.tr.st.fade.fade_acc = 200;
             e.tr.st.fade.fade_rate = 100;  // carries at the first tick
             e.note(0x3C, 48, 40);
         },
         "00 90 3C 64 28 3C 00", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e;
        c.play(e);
        EXPECT_EQ(e.events(), c.events);
        EXPECT_EQ(e.tr.st.pending_delta, c.pending);
        // No script ends inside a tie, so the clock of the note and the mark of a pending tie must
        // both be back at 0.
        EXPECT_EQ(e.conv.notes.note_clock, 0);
        EXPECT_EQ(e.tr.st.tie_pending, 0);
    }
}

TEST(NoteEngine, AFadeOutEndsTheSpanAfterTheTickThatReachedSilence) {
    Engine e;
    e.tr.st.fade.fade_dir = -1;
    e.tr.st.fade.fade_level = 1;
    e.tr.st.fade.fade_acc = 200;
    e.tr.st.fade.fade_rate = 100;  // level 0 at the first tick of each span
    // The clocks are compared with their values before the note, so the test does not depend on
    // where they start.
    const int32_t plfo = e.conv.plfo.plfo_clock, alfo = e.conv.alfo.alfo_clock;
    e.note(0x3C, 48, 40);
    // The tick that reached silence still counts on the clocks; the ticks
    // after it only pass time. Two spans (gate and release) stopped so.
    EXPECT_EQ(e.conv.notes.since_keyon, 2);
    EXPECT_EQ(e.conv.plfo.plfo_clock, plfo + 2);
    EXPECT_EQ(e.conv.alfo.alfo_clock, alfo + 2);
    EXPECT_EQ(e.tr.st.pending_delta, 8);
}

TEST(NoteEngine, WholeTrackFromAZmdImage) {
    using namespace melkon::test;
    // In the chord the keys are due at ticks 0, 2 and 4 but the gate ends at 3, so 43 is not
    // struck, though its key-off is written. The 45 ticks left of the step appear as 2D before the
    // next key. The long tie then lasts 410 ticks, or 3 * 128 + 26, which as a variable-length
    // delta is 83 1A.
    Bytes cmds = cat({note(0x3C, 48, 0xFF), rest(48, 40), chord(48, 3, 2, {0x3C, 0x40, 0x43}),
                      long_note(0x40, 300, 0xFFFF), long_note(0xD0, 100, 0), note(0x40, 20, 10)});
    RunResult r = convert(ZmdBuilder{}.midi(cmds).build());
    ASSERT_EQ(r.code, 0) << r.err;
    // The tie and the rest after it make one key of 88 ticks; the strummed
    // chord loses its third key to the gate; the long tie runs 300 + 100 + 10.
    EXPECT_EQ(hex(track_events(r.midi, 1)),
              "00 E0 00 40 00 90 3C 7F 58 3C 00 08 3C 7F 02 40 7F 01 3C 00 00 40 00 00 43 00 "
              "2D 40 7F 83 1A 40 00 0A FF 2F 00");
    EXPECT_EQ(check_with_readers(r.midi), "");
}

TEST(NoteEngine, FirstNoteOfATrackWritesTheBendFirst) {
    Engine e;
    // Undoes the last bend of 0 that the constructor put in the cache, so the engine no longer
    // knows of one and has to write the bend.
    e.conv.cache.reset();
    // These 5 ticks must go to the bend, which comes first, and the key-on after it has a delta of
    // 0. The second note finds the bend unchanged and writes none.
    e.tr.st.pending_delta = 5;
    e.note(0x3C, 48, 40);
    e.note(0x3E, 48, 40);
    EXPECT_EQ(e.events(), "05 E0 00 40 00 90 3C 64 28 3C 00 08 3E 64 28 3E 00");
}

// Follows one key through a tie, a wait and two more notes. The bend comes after 48 + 12 = 60
// ticks, hex 3C, and the key-off a further 48 + 40 = 88 ticks later, hex 58.
TEST(NoteEngine, TieCarriesNoteClockAndLegatoBend) {
    Engine e;
    e.tr.st.legato = 1;
    e.note(0x3C, 48, 0xFF);
    EXPECT_EQ(e.conv.notes.note_clock, 48);
    EXPECT_EQ(e.conv.notes.base_key, 0x3C);
    e.wait(12);  // a wait leaves the note's clock alone
    EXPECT_EQ(e.conv.notes.note_clock, 48);
    e.note(0x3E, 48, 0xFF);
    EXPECT_EQ(e.conv.notes.note_clock, 96);
    EXPECT_EQ(e.tr.st.legato_bend, 1366);
    // The pitch heard is now 3E, but the sounding key is still 3C, which the key-off at the end
    // has to name.
    EXPECT_EQ(e.conv.notes.pitch_now, 0x3E);
    e.note(0x3E, 48, 40);  // same pitch as the bend: nothing new
    EXPECT_EQ(e.events(), "00 90 3C 64 3C E0 56 4A 58 90 3C 00");
    EXPECT_EQ(e.conv.notes.note_clock, 0);
    EXPECT_EQ(e.tr.st.last_keys[0], 0xFF);
}

TEST(NoteEngine, SoundingKeysKeepTheLatestSixteen) {
    Engine e;
    e.tr.st.keyoff_suppress = 1;
    // The list has room for sixteen keys and an end mark. The seventeenth key pushes out the
    // oldest, 30, so the list starts at 31.
    for (int k = 0x30; k <= 0x40; ++k) e.note(k, 1, 1);  // 17 keys, none released
    const auto& s = e.conv.notes.sounding_keys;
    EXPECT_EQ(s[0], 0x31);
    EXPECT_EQ(s[15], 0x40);
    EXPECT_EQ(s[16], 0xFF);
    // Remembers the length, so that the checks below see just what the next notes add.
    const size_t before = e.buf.bytes.size();
    e.note(0x40, 1, 1);  // still known to sound
    EXPECT_EQ(e.buf.bytes.size(), before);
    e.note(0x30, 1, 1);  // forgotten, so keyed on again
    // Two ticks have passed since the last event, one for the last key of the loop and one for the
    // silent 40.
    EXPECT_EQ(hex(Bytes(e.buf.bytes.begin() + static_cast<long>(before), e.buf.bytes.end())), "02 30 64");
}

TEST(NoteEngine, ReleaseKeysSkipsExclusionAndForgetsKeys) {
    Engine e;
    e.note(0x3C, 4, 0xFF);
    e.chord(4, 0xFFFF, 0, {0x3C, 0x40, 0x43});  // 40 and 43 join the sounding 3C
    KeyList keys = {0x3C, 0x40, 0x43, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The 43 stands behind the end mark and is therefore not protected: 3C and 43 are released,
    // and the call returns 2.
    KeyList keep = {0x40, 0x80, 0x43, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // 0x80 ends the list
    const size_t before = e.buf.bytes.size();
    EXPECT_EQ(release_keys(e.tr, keys.data(), keep.data(), 7), 2);
    // The first key-off carries the 7 ticks passed in, and the second falls on the same tick.
    EXPECT_EQ(hex(Bytes(e.buf.bytes.begin() + static_cast<long>(before), e.buf.bytes.end())), "07 3C 00 00 43 00");
    // The released keys are taken out and the list closes up, so the end mark follows 40 directly.
    const auto& s = e.conv.notes.sounding_keys;
    EXPECT_EQ(s[0], 0x40);
    EXPECT_EQ(s[1], 0xFF);
}

// keys_differ works on the lists in place, so each case also gives their state afterwards. The
// first list ends up sorted in every case; the second is sorted when both hold the same number of
// keys and is left alone when the counts differ.
TEST(NoteEngine, KeysDiffer) {
    struct KCase {
        const char* name;
        KeyList a, b;
        int result;
        KeyList a_after, b_after;
    };
    const KeyList e = empty_keys;
    // Fills a list from the front and leaves end marks in the rest. It must not be given more
    // values than a KeyList holds, as copy does not check.
    auto k = [](std::initializer_list<uint8_t> v) {
        KeyList l = empty_keys;
        std::copy(v.begin(), v.end(), l.begin());
        return l;
    };
    const std::vector<KCase> cases = {
        {"key 0 is an ordinary key", k({0, 0x64}), k({0, 0x67}), 1, k({0, 0x64}), k({0, 0x67})},
        {"same keys in another order", k({0x64, 0x60}), k({0x60, 0x64}), 0, k({0x60, 0x64}), k({0x60, 0x64})},
        {"other count leaves b unsorted", k({0x40, 0x3C}), k({0x43, 0x40, 0x3C}), 1, k({0x3C, 0x40}),
         k({0x43, 0x40, 0x3C})},
        {"two empty lists", e, e, 0, e, e},
        {"eight keys", k({8, 7, 6, 5, 4, 3, 2, 1}), k({1, 2, 3, 4, 5, 6, 7, 8}), 0, k({1, 2, 3, 4, 5, 6, 7, 8}),
         k({1, 2, 3, 4, 5, 6, 7, 8})},
    };
    // The case is copied because the call sorts its lists, and the table is const.
    for (KCase c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keys_differ(c.a, c.b), c.result);
        EXPECT_EQ(c.a, c.a_after);
        EXPECT_EQ(c.b, c.b_after);
    }
}

TEST(NoteEngine, SlopeStep) {
    struct SCase {
        int32_t from, to, n;
        int16_t whole;
        int32_t fraction, direction;
    };
    // The whole part is cut towards zero, and the rest is given in 1/256 of a step, rounded up.
    // 683 over 4 ticks is 170 with 3 left, and 3 * 256 / 4 = 192. 299 over 300 is 0 with 299 left,
    // which is 255.1 and becomes 256, so the fraction can reach a full step. It is positive on a
    // falling slope too, where direction is -1; two equal ends count as rising.
    const std::vector<SCase> cases = {
        {0, 683, 4, 170, 192, 1},  {0, -683, 4, -170, 192, -1}, {0, 299, 300, 0, 256, 1},
        {100, 100, 7, 0, 0, 1},    {127, 107, 12, -1, 171, -1}, {0, 600, 6, 100, 0, 1},
        {0, 5, 0, 0, 0, 1},  // no ticks: no movement
        // Long slopes, whose remainder in 1/256 passes 32 bits or nearly.
        {0, 19999999, 20000000, 0, 256, 1}, {0, -30000001, 20000000, -1, 129, -1},
        {0, 2147483647, 2147483646, 1, 1, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + " over " + std::to_string(c.n));
        Slope s = slope_step(c.from, c.to, c.n);
        EXPECT_EQ(s.whole, c.whole);
        EXPECT_EQ(s.fraction, c.fraction);
        EXPECT_EQ(s.direction, c.direction);
    }
}

// The index is the interval in semitones plus 12, so 12 means no bend and 14 two semitones up. The
// top entry is 8191 where the bottom is -8192, because a bend has 14 bits and its centre is 8192,
// which leaves one value less above than below.
TEST(NoteEngine, BendTableEnds) {
    EXPECT_EQ(bend_table[0], -8192);
    EXPECT_EQ(bend_table[11], -683);
    EXPECT_EQ(bend_table[12], 0);
    EXPECT_EQ(bend_table[14], 1366);
    EXPECT_EQ(bend_table[24], 8191);
}
