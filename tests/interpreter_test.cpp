// The track interpreter: how a track starts and ends, its progress line, the
// note commands and their hand-over to the note engine, release of what
// still sounds, bytes that are no command, and data that ends too early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"
#include "support/track_unit.h"
#include "text/catalogue.h"

using namespace melkon;
using namespace melkon::test;

namespace {


// First note of a track: the bend is written once before it.
const std::string bend0 = "00 E0 00 40 00 ";

struct Case {
    const char* name;
    uint8_t channel_code;
    std::vector<std::string> switches;
    Bytes commands;
    std::string events;    // of the track's chunk
    std::string progress;  // its progress line
};

void check(const Case& c) {
    SCOPED_TRACE(c.name);
    RunResult r = convert(ZmdBuilder{}.track(c.channel_code, c.commands).build(), c.switches);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(hex(track_events(r.midi, 1)), c.events);
    EXPECT_EQ(progress(r), c.progress);
    EXPECT_EQ(check_with_readers(r.midi), "");
}

}  // namespace

TEST(TrackStart, ClassificationAndStartEvents) {
    const Case cases[] = {
        {"empty MIDI track", 9, {}, {}, "00 FF 2F 00", "MIDI ch 01 converting...done.\n"},
        {"last MIDI channel", 24, {}, note(0x3C, 48, 40),
         "00 EF 00 40 00 9F 3C 7F 28 3C 00 08 FF 2F 00", "MIDI ch 16 converting...done.\n"},
        {"FM skipped", 3, {}, note(0x3C, 48, 40), "00 FF 2F 00", "FM   ch 04 skipped......done.\n"},
        {"ADPCM code 25", 25, {"-m"}, {}, "00 FF 2F 00", "ADPCMch 02 skipped......done.\n"},
        {"ADPCM code 26", 26, {}, {}, "00 FF 2F 00", "ADPCMch 03 skipped......done.\n"},
        {"ADPCM code 255", 255, {}, {}, "00 FF 2F 00", "ADPCMch 232 skipped......done.\n"},
        {"code 8 is sample playback, also with -m", 8, {"-m"}, note(0x3C, 48, 40), "00 FF 2F 00",
         "ADPCMch 01 skipped......done.\n"},
        {"FM, running status", 3, {"-m"}, {},
         "00 B3 65 00 00 64 00 00 06 0C 00 FF 2F 00", "OPM  ch 04 converting...done.\n"},
        {"FM, no running status", 0, {"-m", "-s"}, {},
         "00 B0 65 00 00 B0 64 00 00 B0 06 0C 00 FF 2F 00", "OPM  ch 01 converting...done.\n"},
        // 64 units of bend are a semitone on FM tracks: 683 at a range of 12.
        {"FM bends are scaled", 0, {"-m"}, {0xD1, 0, 0, 0x00, 0x40},
         "00 B0 65 00 00 64 00 00 06 0C 00 E0 2B 45 00 FF 2F 00", "OPM  ch 01 converting...done.\n"},
    };
    for (const Case& c : cases) check(c);
}

TEST(TrackStart, SkippedTrackKeepsInitialDelay) {
    TrackUnit u(Bytes{0x3C, 0x30, 0x28});
    u.args.channel_code = 3;
    u.args.initial_delay = 200;
    EXPECT_EQ(u.convert(), "81 48 FF 2F 00");
    EXPECT_EQ(u.errors(), "FM   ch 04 skipped......done.\n");
}

TEST(TrackStart, NameIsWrittenWhole) {
    TrackUnit u;
    u.args.name = std::string(200, 'n');
    u.args.initial_delay = 5;
    std::string events = u.convert();
    std::string name;
    for (int i = 0; i < 200; ++i) name += "6E ";
    // The delay goes to the name; End of Track follows at once.
    EXPECT_EQ(events, "05 FF 03 81 48 " + name + "00 FF 2F 00");
    EXPECT_EQ(check_with_readers(cat({{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 48}, u.chunk})), "");
}

TEST(TrackStart, SetupSequenceOncePerChannel) {
    // The conductor moves the music to the next whole note: 2 ticks before
    // the 190 of the sequence.
    const std::string setup =
        "0C B0 79 00 0A 7D 00 0A 7F 00 0A 7A 7F 0A 65 00 0A 64 01 0A 06 40 0A 26 00 0A 65 00 0A 64 02 0A 06 40 "
        "0A 65 00 0A 64 00 0A 06 0C 0A 07 3F 0A 0A 40 0A 01 00 0A 40 00 0A E0 00 40 ";
    Bytes tempo = {0x91, 0x00, 0x78};
    RunResult r = convert(ZmdBuilder{}.midi(tempo).midi(note(0x3C, 48, 40)).midi({}).track(10, {}).build(), {"-i10"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(hex(track_events(r.midi, 1)), setup + "00 FF 2F 00");
    // The second track of channel 1 only keeps the time: 2 + 190 ticks.
    EXPECT_EQ(hex(track_events(r.midi, 2)), "81 40 E0 00 40 00 90 3C 7F 28 3C 00 08 FF 2F 00");
    EXPECT_EQ(hex(track_events(r.midi, 3)), "81 40 FF 2F 00");
    EXPECT_EQ(hex(track_events(r.midi, 4)).substr(0, 12), "0C B1 79 00 ");
    EXPECT_EQ(check_with_readers(r.midi), "");
}

// An FM track with a name and the set-up sequence: the bend range at time 0,
// the name with the initial delay, then the sequence; the note after it
// writes its bend again, as the writers' memory starts afresh after the
// sequence.
TEST(TrackStart, StartEventsInOrder) {
    TrackUnit u(note(0x3C, 48, 40));
    u.args.channel_code = 2;
    u.args.fm_tracks = true;
    u.args.name = "ab";
    u.args.init_codes = 1;
    u.args.initial_delay = 3;
    const std::string setup =
        "01 B2 79 00 01 7D 00 01 7F 00 01 7A 7F 01 65 00 01 64 01 01 06 40 01 26 00 01 65 00 01 64 02 01 06 40 "
        "01 65 00 01 64 00 01 06 0C 01 07 3F 01 0A 40 01 01 00 01 40 00 01 E2 00 40 ";
    EXPECT_EQ(u.convert(), "00 B2 65 00 00 64 00 00 06 0C 03 FF 03 02 61 62 " + setup +
                               "00 00 40 00 92 3C 7F 28 3C 00 08 FF 2F 00");
    EXPECT_EQ(u.errors(), "OPM  ch 03 converting...done.\n");
}

TEST(TrackStart, SetupAdvancesTheClock) {
    TrackUnit u(Bytes{0x91, 0x00, 0x78, 0xFF});
    u.args.init_codes = 10;
    u.args.initial_delay = 7;
    u.convert();
    ASSERT_EQ(u.conv.tempo_records.size(), 1u);
    EXPECT_EQ(u.conv.tempo_records[0].clock, 7 + 190);
    // The sequence's first event carries the delay as well.
    EXPECT_EQ(hex(Bytes(u.chunk.begin() + 8, u.chunk.begin() + 12)), "11 B0 79 00");
}

TEST(Notes, DecodingAndHandOver) {
    const Case cases[] = {
        {"tie released at the end", 9, {}, note(0x3C, 48, 0xFF), bend0 + "90 3C 7F 30 3C 00 00 FF 2F 00",
         "MIDI ch 01 converting...done.\n"},
        {"rest", 9, {}, cat({rest(24, 20), note(0x3C, 48, 40)}), "18 E0 00 40 00 90 3C 7F 28 3C 00 08 FF 2F 00",
         "MIDI ch 01 converting...done.\n"},
        {"wait", 9, {}, cat({note(0x3C, 48, 40), wait(24), note(0x3E, 48, 40)}),
         bend0 + "90 3C 7F 28 3C 00 20 3E 7F 28 3E 00 08 FF 2F 00", "MIDI ch 01 converting...done.\n"},
        {"long note", 9, {}, long_note(0x3C, 300, 200), bend0 + "90 3C 7F 81 48 3C 00 64 FF 2F 00",
         "MIDI ch 01 converting...done.\n"},
        {"chord", 9, {}, chord(48, 40, 0, {0x3C, 0x40, 0x43}),
         bend0 + "90 3C 7F 00 40 7F 00 43 7F 28 3C 00 00 40 00 00 43 00 08 FF 2F 00", "MIDI ch 01 converting...done.\n"},
        {"portamento note without bend", 9, {}, {0xE0, 0x3C, 0, 48, 0, 40, 0, 0, 0, 0, 0, 0},
         bend0 + "90 3C 7F 28 3C 00 08 FF 2F 00", "MIDI ch 01 converting...done.\n"},
        {"long tie inside a tie only adds time", 9, {},
         cat({note(0x3C, 48, 0xFF), long_note(0xD0, 48, 48), note(0x3C, 48, 40)}),
         bend0 + "90 3C 7F 81 08 3C 00 08 FF 2F 00", "MIDI ch 01 converting...done.\n"},
        {"@R is only reported", 9, {}, cat({{0xAC, 0x01}, note(0x3C, 48, 40)}),
         bend0 + "90 3C 7F 28 3C 00 08 FF 2F 00", "MIDI ch 01 converting...[@R]done.\n"},
        {"@R caps the gate with -r20", 9, {"-r20"}, cat({{0xAC, 0x01}, note(0x3C, 48, 40)}),
         bend0 + "90 3C 7F 14 3C 00 1C FF 2F 00", "MIDI ch 01 converting...[@R]done.\n"},
        {"@R 0 leaves the gate", 9, {"-r20"}, cat({{0xAC, 0x00}, note(0x3C, 48, 40)}),
         bend0 + "90 3C 7F 28 3C 00 08 FF 2F 00", "MIDI ch 01 converting...[@R]done.\n"},
        {"the cap spares a one-byte tie", 9, {"-r20"}, cat({{0xAC, 0x01}, note(0x3C, 48, 0xFF), note(0x3C, 48, 10)}),
         bend0 + "90 3C 7F 3A 3C 00 26 FF 2F 00", "MIDI ch 01 converting...[@R]done.\n"},
        {"the cap applies to a long note's word gate", 9, {"-r20"}, cat({{0xAC, 0x01}, long_note(0x3C, 48, 0xFFFF)}),
         bend0 + "90 3C 7F 14 3C 00 1C FF 2F 00", "MIDI ch 01 converting...[@R]done.\n"},
        {"@R suppresses key-offs with -r", 9, {"-r"}, cat({{0xAC, 0x01}, note(0x3C, 48, 40), note(0x3C, 48, 40)}),
         bend0 + "90 3C 7F 60 FF 2F 00", "MIDI ch 01 converting...done.\n"},
    };
    for (const Case& c : cases) check(c);
}

TEST(Notes, ReleaseNotes) {
    const Case cases[] = {
        {"a tie is released at once", 9, {}, cat({note(0x3C, 48, 0xFF), {0xBF}, note(0x3E, 48, 40)}),
         bend0 + "90 3C 7F 30 3C 00 00 3E 7F 28 3E 00 08 FF 2F 00", "MIDI ch 01 converting...done.\n"},
        // Nothing sounds any more: the pending time stays for the next note.
        {"after a finished note", 9, {}, cat({note(0x3C, 48, 40), {0xBF}, note(0x3E, 48, 40)}),
         bend0 + "90 3C 7F 28 3C 00 08 3E 7F 28 3E 00 08 FF 2F 00", "MIDI ch 01 converting...done.\n"},
        // After a rest no bend comes first; the held key takes the pending time.
        {"held keys after a rest", 9, {}, cat({rest(24, 20), {0xCD, 0x40}, {0xBF}}),
         "18 90 40 7F 00 40 00 00 FF 2F 00", "MIDI ch 01 converting...done.\n"},
        {"held keys with nothing else", 9, {}, cat({{0xCD, 0x40, 0xCD, 0x43}, {0xBF}}),
         bend0 + "90 40 7F 00 43 7F 00 40 00 00 43 00 00 FF 2F 00", "MIDI ch 01 converting...done.\n"},
        // A long tie inside a tie leaves the tied keys in place: the end of
        // the track releases the tied key as well as the held one.
        {"tied and held keys after a long tie", 9, {}, cat({{0xCD, 0x40}, note(0x3C, 48, 0xFF), long_note(0xD0, 24, 0)}),
         bend0 + "90 40 7F 00 3C 7F 48 3C 00 00 40 00 00 FF 2F 00", "MIDI ch 01 converting...done.\n"},
        // After the release nothing sounds, so a held key-on sends the bend
        // first: the glide's last value (200), not the first note's 0.
        {"bend before a held key after a long tie", 9, {},
         cat({{0xE0, 0x3C, 0, 2, 0xFF, 0xFF, 0, 0, 0, 100, 0, 1}, {0xBF}, long_note(0xD0, 24, 0), {0xCD, 0x40}}),
         bend0 + "90 3C 7F 01 E0 64 40 01 90 3C 00 18 E0 48 41 00 90 40 7F 00 40 00 00 FF 2F 00",
         "MIDI ch 01 converting...done.\n"},
    };
    for (const Case& c : cases) check(c);
}

TEST(Commands, ReportedAndSkipped) {
    struct Skip {
        const char* name;
        Bytes commands;
        std::vector<std::string_view> labels;  // in order, on the progress line
    };
    using namespace melkon::text;
    const Skip cases[] = {
        {"bytes that are no command", {0x85, 0x81, 0x8F, 0x9D, 0xC6, 0xD4, 0xDC, 0xE7, 0xF2, 0xFB}, {}},
        {"F0 does nothing", {0xF0}, {}},
        {"F1 skips its block", {0xF1, 0x00, 0x03, 0x3C, 0x30, 0x30}, {}},
        {"F1 with an empty block", {0xF1, 0x00, 0x00}, {}},
        {"one-byte labels", {0x82, 0xCF}, {label_at_o, label_cf}},
        {"labels with operands",
         {0x9B, 1, 2, 0xA1, 1, 0xA2, 1, 0xA5, 1, 0xA9, 1, 0xB7, 1, 0xB8, 1, 0xCE, 1, 0xD5, 1, 2, 0xD7, 1, 2, 0xD8, 1, 2,
          0xE9, 1, 0xBA, 1, 2, 3, 4, 5, 6, 7, 8},
         {label_y2, label_mxdrv, label_adpcm, label_y15, label_adpcm, label_adpcm, label_adpcm, label_j, label_qmn,
          label_qmn, label_qmn, label_old_s, label_old_switch}},
        {"reserved and empty score labels", {0xC0, 0x00, 0xC0, 0x02, 0xC0, 0x0D, 0xC0, 0xFF},
         {label_reserved, label_reserved, label_empty, label_empty}},
    };
    const std::string byte_labels = "[85][81][8f][9d][c6][d4][dc][e7][f2][fb]";
    for (const Skip& c : cases) {
        SCOPED_TRACE(c.name);
        // Each is followed by a note, which must play as if nothing came before.
        RunResult r = convert(ZmdBuilder{}.midi(cat({c.commands, note(0x3E, 48, 40)})).build());
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(hex(track_events(r.midi, 1)), bend0 + "90 3E 7F 28 3E 00 08 FF 2F 00");
        std::string want = "MIDI ch 01 converting...";
        if (c.commands[0] == 0x85) want += byte_labels;
        for (std::string_view l : c.labels) want += l;
        EXPECT_EQ(progress(r), want + "done.\n");
    }
}

TEST(Bounds, DataThatEndsInsideACommand) {
    struct Trunc {
        const char* name;
        Bytes data;  // the whole track, with no end byte of its own
        std::string events;
        long long offset;  // of the command that runs past the end
        uint8_t code;
    };
    const Trunc cases[] = {
        // Up to four operand bytes may come from the 0xFF bytes after the data.
        {"note ending in the padding is a tie", {0x3C, 0x30}, bend0 + "90 3C 7F 30 3C 00 00 FF 2F 00", -1, 0},
        {"chord", {0xE2, 0x00, 0x30}, "00 FF 2F 00", 0, 0xE2},
        {"exclusive without its FF", {0x3C, 0x30, 0x28, 0xEA, 0x7F, 0x00}, bend0 + "90 3C 7F 28 3C 00 08 FF 2F 00", 3,
         0xEA},
        {"MIDI data count past the end", {0xEC, 0x00, 0x10, 0x90, 0x3C}, "00 FF 2F 00", 0, 0xEC},
        {"skipped block past the end", {0xF1, 0x01, 0x00}, "00 FF 2F 00", 0, 0xF1},
        {"long note", {0xFE, 0x3C, 0x00, 0x30, 0x00, 0x28, 0xFE}, bend0 + "90 3C 7F 28 3C 00 08 FF 2F 00", 6, 0xFE},
    };
    for (const Trunc& c : cases) {
        SCOPED_TRACE(c.name);
        TrackUnit u(c.data);
        EXPECT_EQ(u.convert(), c.events);
        std::string err = u.errors();
        if (c.offset < 0) {
            EXPECT_EQ(err, "MIDI ch 01 converting...done.\n");
            continue;
        }
        char want[200];
        std::snprintf(want, sizeof want, std::string(text::track_data_ends).c_str(), 1, c.code, c.offset);
        EXPECT_EQ(err, "MIDI ch 01 converting..." + std::string(want) + "done.\n");
    }
}

TEST(Bounds, StartOutsideTheImage) {
    for (int64_t start : {int64_t{-5}, int64_t{1} << 40}) {
        TrackUnit u(Bytes{0x3C, 0x30, 0x28});
        u.args.start = start;
        u.args.track_index = 2;
        EXPECT_EQ(u.convert(), "00 FF 2F 00");
        char want[200];
        std::snprintf(want, sizeof want, std::string(text::track_outside).c_str(), 3, static_cast<long long>(start));
        EXPECT_EQ(u.errors(), "MIDI ch 01 converting..." + std::string(want) + "done.\n");
    }
}

TEST(Bounds, EndBoundStopsTheTrack) {
    TrackUnit u(cat({note(0x3C, 48, 40), note(0x3E, 48, 40)}));
    u.args.end = 3;
    EXPECT_EQ(u.convert(), bend0 + "90 3C 7F 28 3C 00 08 FF 2F 00");
}

TEST(Bounds, ChunkLimitEndsTheRun) {
    Bytes notes;
    for (int i = 0; i < 50; ++i) notes = cat({notes, note(0x3C, 48, 40)});
    TrackUnit u(notes);
    u.conv.limits.max_chunk_bytes = 100;
    try {
        u.convert();
        FAIL() << "no error";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.code, 10);
    }
    EXPECT_EQ(u.errors(), "MIDI ch 01 converting...realloc failed.\n");
}

TEST(Bounds, TrackThatNeverEndsIsCut) {
    // A repeat of 255 passes inside another: 65025 passes of a rest.
    Bytes cmds = {0xC1, 0xCF, 0xFF, 0xC1, 0xCF, 0xFF, 0x80, 0x30, 0x30, 0xC2, 0x00, 0x08, 0xC2, 0x00, 0x0E};
    TrackUnit u(cmds);
    u.conv.limits.max_track_ticks = 48 * 1000;
    u.convert();
    char want[200];
    std::snprintf(want, sizeof want, std::string(text::track_too_long).c_str(), 1, static_cast<long>(48 * 1001));
    EXPECT_EQ(u.errors(), "MIDI ch 01 converting..." + std::string(want) + "done.\n");
}

// The MIDI data of all tracks together is bounded: the track whose chunk
// passes the room the other chunks leave is cut after the command that
// passed it, with one warning.
TEST(Bounds, TrackPastTheRoomForMidiDataIsCut) {
    const Bytes notes = cat({note(0x3C, 48, 40), note(0x3E, 48, 40), note(0x40, 48, 40), note(0x41, 48, 40)});
    TrackUnit u(notes);
    u.args.output_bound = 3 << 20;
    // The chunk's header, the bend and the first note take 19 bytes; each
    // further note 6.
    u.args.output_room = 24;
    EXPECT_EQ(u.convert(), bend0 + "90 3C 7F 28 3C 00 08 3E 7F 28 3E 00 08 FF 2F 00");
    EXPECT_EQ(u.errors(), "MIDI ch 01 converting..." + formatted(text::file_too_large, 1, 3LL, 96L) + "done.\n");
    TrackUnit whole(notes);
    whole.args.output_room = 19 + 3 * 6;
    EXPECT_EQ(whole.convert(),
              bend0 + "90 3C 7F 28 3C 00 08 3E 7F 28 3E 00 08 40 7F 28 40 00 08 41 7F 28 41 00 08 FF 2F 00");
    EXPECT_EQ(whole.errors(), "MIDI ch 01 converting...done.\n");
}

// The tracks of one run share a bound on commands and on ticks: the track
// that passes it is cut after the command that did.
TEST(Bounds, TracksTogetherShareABound) {
    struct Shared {
        const char* name;
        int64_t commands, ticks;
    };
    const Shared cases[] = {{"commands", 3, int64_t{1} << 25}, {"ticks", int64_t{1} << 24, 100}};
    for (const Shared& c : cases) {
        SCOPED_TRACE(c.name);
        TrackUnit u(cat({note(0x3C, 48, 40), note(0x3E, 48, 40), {0xFF}, note(0x40, 48, 40), note(0x41, 48, 40)}));
        u.conv.limits.max_run_commands = c.commands;
        u.conv.limits.max_run_ticks = c.ticks;
        EXPECT_EQ(u.convert(), bend0 + "90 3C 7F 28 3C 00 08 3E 7F 28 3E 00 08 FF 2F 00");
        u.args.start = 7;
        u.args.track_index = 1;
        const std::string second = u.convert();
        char want[200];
        const long clock = c.commands == 3 ? 96 : 48;
        std::snprintf(want, sizeof want, std::string(text::piece_too_long).c_str(), 2, clock);
        EXPECT_EQ(u.errors(), "MIDI ch 01 converting...done.\nMIDI ch 01 converting..." + std::string(want) + "done.\n");
        EXPECT_EQ(second, clock == 96 ? bend0 + "90 40 7F 28 40 00 08 41 7F 28 41 00 08 FF 2F 00"
                                      : bend0 + "90 40 7F 28 40 00 08 FF 2F 00");
    }
}
