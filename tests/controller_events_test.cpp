// Controller, channel, exclusive and raw MIDI data commands: the bytes each
// writes and the labels it prints; the shared writers; the fade set-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"
#include "support/track_unit.h"
#include "text/catalogue.h"
#include "track/command_table.h"
#include "writers/writers.h"

using namespace melkon;
using namespace melkon::test;

namespace {


// The labels are joined with no separator because the progress line prints them back to back
// between "converting..." and "done."
std::string label_text(std::initializer_list<std::string_view> labels) {
    std::string s;
    for (std::string_view l : labels) s += l;
    return s;
}

// The events are hex text without the chunk header, in running status where the track uses it: a
// delta time followed directly by data bytes leans on the status before it. A case without labels
// expects a progress line with nothing between its two fixed parts.
struct Case {
    const char* name;
    Bytes commands;
    std::string events;  // of the track, End of Track excluded
    std::string labels = "";
};

// Sends the commands through a complete conversion as a one-track piece, so reading, handlers and
// writers are tested together. A failed ASSERT returns from this function and skips the remaining
// cases, while a failed EXPECT lets them run.
void check_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = convert(ZmdBuilder{}.midi(c.commands).build());
        ASSERT_EQ(r.code, 0) << r.err;
        std::string events = hex(track_events(r.midi, 1));
        // The leading space ties the match to a byte boundary. The delta time 00 is part of it
        // too, so an End of Track that comes later than the last event is not stripped and makes
        // the comparison fail.
        const std::string eot = " 00 FF 2F 00";
        ASSERT_GE(events.size(), eot.size() - 1);
        // The length test comes first because the subtraction is unsigned and would wrap. A track
        // with nothing but End of Track is one character shorter than eot, having no space in
        // front, and is handled by the second branch.
        if (events.size() >= eot.size() && events.compare(events.size() - eot.size(), eot.size(), eot) == 0)
            events.erase(events.size() - eot.size());
        else if (events == "00 FF 2F 00")
            events.clear();
        EXPECT_EQ(events, c.events);
        // The comparison covers the complete progress text, so a label that a case does not name
        // fails it as well.
        EXPECT_EQ(progress(r), "MIDI ch 01 converting..." + c.labels + "done.\n");
    }
}

}  // namespace

TEST(ControllerEvents, ChannelSettings) {
    using namespace melkon::text;
    // Channel codes are the channel plus 9, kept to four bits: 0x0A gives 1, 0x08 gives -1 and so
    // F, 0x19 gives 16 and so 0. In the NRPN, bank and effect-send commands an FF byte leaves out
    // its own controller but keeps its position, so the bytes after it still go to their usual
    // controllers.
    check_cases({
        {"program numbers count from 1", {0xA0, 0x01, 0xA0, 0x80}, "00 C0 00 00 7F"},
        {"programs outside 1-128 keep to the MIDI range", {0xA0, 0x00, 0xA0, 0xFF}, "00 C0 00 00 7F"},
        {"channel code", {0xA3, 0x0A, 0xAD, 0x3C}, "00 91 3C 7F"},
        {"channel codes outside 9-24 keep to the low nibble", {0xA3, 0x08, 0xAD, 0x3C, 0xA3, 0x19, 0xAD, 0x3C},
         "00 9F 3C 7F 00 90 3C 7F"},
        {"damper", {0xA7, 0x05, 0xA7, 0x00}, "00 B0 40 7F 00 40 00"},
        {"bend range", {0xA8, 0x0C}, "00 B0 64 00 00 65 00 00 06 0C"},
        {"any control change", {0xB5, 0x0B, 0x40}, "00 B0 0B 40"},
        {"NRPN skips FF", {0xD2, 0x00, 0x05, 0xFF, 0x40}, "00 B0 63 00 00 62 05 00 26 40"},
        {"bank select", {0xD3, 0xFF, 0x02, 0xD3, 0x01, 0xFF}, "00 B0 20 02 00 00 01"},
        {"effect sends", {0xED, 0x28, 0xFF, 0x10, 0xED, 0xFF, 0x28, 0xFF}, "00 B0 5B 28 00 5E 10 00 5D 28"},
    });
}

TEST(ControllerEvents, VolumeAndPan) {
    using namespace melkon::text;
    // The volume starts at 100: up 40 is 140, sent as 127, and the second raise prints its label
    // again but writes no event because the value is unchanged. 0x1B counts down from the top, 127
    // - 27 = 100. Pan moves start from the clamped value: after 7F, down 16 gives 111 (6F).
    check_cases({
        {"volume up past 127, twice", {0xAA, 0x28, 0xAA, 0x28}, "00 B0 07 7F",
         label_text({label_volume_high, label_volume_high})},
        {"volume down below 0 is silent", {0xAB, 0x70, 0xAB, 0x70}, "00 B0 07 00"},
        {"volume from below", {0xB6, 0x1B}, "00 B0 07 64"},
        {"volume 0 keeps the setting", {0xB0, 0xAA, 0x00}, "00 B0 07 00 00 07 64"},
        {"pan left, right, centre", {0xB1, 0xB2, 0xB3}, "00 B0 0A 00 00 0A 7F 00 0A 40"},
        {"pan moves stop at the ends", {0xC8, 0x50, 0xC9, 0x10, 0xC9, 0xFF}, "00 B0 0A 7F 00 0A 6F 00 0A 00"},
        {"pan above 127 keeps to the range", {0xB4, 0xC0, 0xC9, 0x01}, "00 B0 0A 7F 00 0A 7E"},
    });
}

TEST(ControllerEvents, VelocityAndKeys) {
    using namespace melkon::text;
    // There is a base velocity and one for the coming notes; 0x84 returns to the base. In the
    // raise and lower case 64 + 16 makes the base 80, 0xD9 sets 1 for the moment, 0x84 brings 80
    // (50) back, and 80 - 32 gives 48 (30). Key-offs are written as key-ons with velocity 0, which
    // keeps the running status. The velocity byte of 0xFC is not in its key-off but applies to the
    // next note.
    check_cases({
        {"velocity above 127", {0xB9, 0xC8, 0xAD, 0x3C}, "00 90 3C 7F", label_text({label_velocity_high})},
        {"velocity below 0 from the base", {0xB9, 0x05, 0xDB, 0x10, 0xAD, 0x3C}, "00 90 3C 00",
         label_text({label_velocity_low})},
        {"raise and lower move the base", {0xB9, 0x40, 0xCA, 0x10, 0xD9, 0x01, 0x84, 0xAD, 0x3C, 0xCB, 0x20, 0xAD, 0x3D},
         "00 90 3C 50 00 3D 30"},
        {"raise past 127", {0xCA, 0x01}, "", label_text({label_velocity_high})},
        {"velocity for the next notes only", {0xB9, 0x40, 0xD9, 0x20, 0xAD, 0x3C, 0x84, 0xAD, 0x3D},
         "00 90 3C 20 00 3D 40"},
        {"velocity only, above 127", {0xD9, 0xC8, 0xAD, 0x3C}, "00 90 3C 7F"},
        {"from the base", {0xB9, 0x40, 0xDA, 0x10, 0xAD, 0x3C, 0xDA, 0x50}, "00 90 3C 50",
         label_text({label_velocity_high})},
        {"key-off and key-on with velocity", {0xFD, 0x3C, 0x50, 0xFC, 0x3C, 0x10, 0xAD, 0x3E},
         "00 90 3C 50 00 3C 00 00 3E 10"},
        {"keys above 127 keep to seven bits", {0xFD, 0xBC, 0xC8, 0xAD, 0xBE}, "00 90 3C 7F 00 3E 7F"},
        {"held key twice sounds once", {0xCD, 0x3C, 0xCD, 0x3C, 0xCD, 0x40}, "00 E0 00 40 00 90 3C 7F 00 40 7F"},
        {"a ninth held key still sounds",
         {0xCD, 1, 0xCD, 2, 0xCD, 3, 0xCD, 4, 0xCD, 5, 0xCD, 6, 0xCD, 7, 0xCD, 8, 0xCD, 9, 0xBF},
         "00 E0 00 40 00 90 01 7F 00 02 7F 00 03 7F 00 04 7F 00 05 7F 00 06 7F 00 07 7F 00 08 7F 00 09 7F "
         "00 01 00 00 02 00 00 03 00 00 04 00 00 05 00 00 06 00 00 07 00 00 08 00"},
    });
}

TEST(ControllerEvents, ExclusiveAndMidiData) {
    // With F0 in front and F7 behind, 1500 data bytes make the count 1502 (05 DE). The length in
    // the file leaves out F0, so it is 1501 = 11 * 128 + 93, written as the two bytes 8B 5D.
    Bytes long_data(1500, 0x11);
    std::string long_hex = hex(long_data);
    // The length after F0 counts the closing F7. 0xEB replaces three header bytes and the fourth,
    // 12, stays. The reverb messages end in a checksum that brings the sum of address and data to
    // a multiple of 128: 03 + 00 + 16 + 01 is 1A, and 80 - 1A gives 66. Data bytes are masked,
    // since an F7 among them would end the message early.
    check_cases({
        {"exclusive with the default header", {0xEA, 0x7F, 0x00, 0x7F, 0xFF}, "00 F0 08 41 10 42 12 7F 00 7F F7"},
        {"exclusive with a new header", {0xEB, 0x43, 0x10, 0x4C, 0xEA, 0x00, 0xFF}, "00 F0 06 43 10 4C 12 00 F7"},
        {"exclusive data bytes keep to seven bits", {0xEA, 0x90, 0xF7, 0xFF}, "00 F0 07 41 10 42 12 10 77 F7"},
        {"a channel event after exclusive data carries its status", {0xAD, 0x3C, 0xEA, 0xFF, 0xAD, 0x3C},
         "00 90 3C 7F 00 F0 05 41 10 42 12 F7 00 90 3C 7F"},
        {"reverb switch of a model-16 device", {0xEB, 0x41, 0x10, 0x16, 0xED, 0x02, 0x01, 0x00},
         "00 F0 0A 41 10 16 12 03 00 16 01 66 F7"},
        {"its part from the channel", {0xEB, 0x41, 0x10, 0x16, 0xA3, 0x0B, 0xED, 0xFF, 0x01, 0x00},
         "00 F0 0A 41 10 16 12 03 00 26 01 56 F7"},
        {"no part 8 on a model-16 device", {0xEB, 0x41, 0x10, 0x16, 0xED, 0x09, 0x01, 0x00, 0xED, 0x00, 0x01, 0x00}, ""},
        {"MIDI data with its own running status", {0xEC, 0x00, 0x06, 0x90, 0x3C, 0x64, 0x3C, 0x00, 0xFF},
         "00 90 3C 64 00 3C 00"},
        {"MIDI data: two-byte messages", {0xEC, 0x00, 0x03, 0xC5, 0x10, 0x20}, "00 C5 10 00 20"},
        {"MIDI data: exclusive", {0xEC, 0x00, 0x04, 0xF0, 0x41, 0x10, 0xF7}, "00 F0 03 41 10 F7"},
        {"MIDI data: exclusive split over two commands", {0xEC, 0x00, 0x03, 0xF0, 0x41, 0x10, 0xEC, 0x00, 0x02, 0x42, 0xF7},
         "00 F0 04 41 10 42 F7"},
        {"MIDI data: F7 first in the second command", {0xEC, 0x00, 0x02, 0xF0, 0x41, 0xEC, 0x00, 0x01, 0xF7},
         "00 F0 02 41 F7"},
        {"MIDI data: a message split over two commands", {0xEC, 0x00, 0x02, 0x90, 0x3C, 0xEC, 0x00, 0x03, 0x64, 0x3E, 0x64},
         "00 90 3C 64 00 3E 64"},
        {"MIDI data: an unfinished message is dropped", {0xEC, 0x00, 0x02, 0x90, 0x3C, 0xF0, 0xEC, 0x00, 0x01, 0x64}, ""},
        // A count that stops short of the F7 still ends the message there.
        {"MIDI data: the F7 right after the counted bytes", {0xEC, 0x00, 0x02, 0xF0, 0x41, 0xF7, 0xAD, 0x3C},
         "00 F0 02 41 F7 00 90 3C 7F"},
        {"MIDI data: only a status counted", {0xEC, 0x00, 0x01, 0xF0, 0xF7}, "00 F0 01 F7"},
        // A status as the last counted byte takes nothing from the next command.
        {"MIDI data: a program change status without its data", {0xEC, 0x00, 0x01, 0xC5, 0xAD, 0x3C}, "00 90 3C 7F"},
        {"MIDI data: exclusive longer than 1024 bytes", cat({{0xEC, 0x05, 0xDE, 0xF0}, long_data, {0xF7}}),
         "00 F0 8B 5D " + long_hex + " F7"},
    });
}

TEST(ControllerEvents, MidiDataAFileCannotCarry) {
    struct Drop {
        const char* name;
        Bytes commands;
        std::string events;
        std::vector<int> statuses;  // one warning each; 0: no status byte
    };
    // A dropped status takes the data bytes behind it along, so there is one warning for the
    // status and none for its data. In the first case the closing FF has nothing after it and
    // brings no warning, whereas FF 2F 00 brings one.
    const Drop cases[] = {
        {"system common and real time", {0xEC, 0x00, 0x0A, 0xF8, 0x01, 0x02, 0xF2, 0x01, 0x02, 0x90, 0x3C, 0x64, 0xFF},
         "00 90 3C 64", {0xF8, 0xF2}},
        {"meta-like FF with data", {0xEC, 0x00, 0x03, 0xFF, 0x2F, 0x00}, "", {0xFF}},
        {"F7 outside an exclusive", {0xEC, 0x00, 0x03, 0xF7, 0x10, 0x20}, "", {0xF7}},
        {"data without a status", {0xEC, 0x00, 0x02, 0x3C, 0x40}, "", {0}},
    };
    for (const Drop& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = convert(ZmdBuilder{}.midi(c.commands).build());
        ASSERT_EQ(r.code, 0) << r.err;
        std::string want = "MIDI ch 01 converting...";
        for (int s : c.statuses) {
            char line[200];
            // The catalogue text is a string_view, which need not end in a zero byte, so it is
            // copied into a std::string before it serves as a format. The temporary lives until
            // the call returns.
            if (s == 0)
                std::snprintf(line, sizeof line, std::string(text::raw_no_status).c_str(), 1);
            else
                std::snprintf(line, sizeof line, std::string(text::raw_status_dropped).c_str(), 1, static_cast<unsigned>(s));
            want += line;
        }
        EXPECT_EQ(progress(r), want + "done.\n");
        // Even when all the data is dropped the track is still closed, with End of Track at delta
        // time 0.
        EXPECT_EQ(hex(track_events(r.midi, 1)), c.events.empty() ? "00 FF 2F 00" : c.events + " 00 FF 2F 00");
    }
}

// Drives the handlers directly on a Track, because the state of a fade in progress has to be set
// by hand and looked at afterwards.
TEST(ControllerEvents, VolumeFollowsAFadeOut) {
    TrackUnit u(Bytes{0xB6, 0x1B});
    TrackBuffer buf;
    Track tr{u.conv, u.args, buf, {}};
    u.conv.rs.reset(0xFE);
    tr.st.fade.fade_dir = -1;
    tr.st.fade.fade_level = 64;
    run_handlers(tr, 2);
    // The first eight bytes of the buffer are the chunk header. Volume 100 at fade level 64 of 128
    // is sent as 100 * 64 / 128 = 50 (32).
    EXPECT_EQ(hex(Bytes(tr.buf.bytes.begin() + 8, tr.buf.bytes.end())), "00 B0 07 32");
    EXPECT_EQ(tr.st.fade.fade_level, 64);
    // A fade through exclusive messages leaves the volume alone and resets the level.
    tr.st.pos = 0;
    // With the position back at 0 the same command is read again. The buffer is not cleared, so
    // the expected text below holds both writes, the second in running status and with the
    // unscaled 100 (64).
    tr.st.fade.fade_target = FadeTarget::exclusive;
    run_handlers(tr, 2);
    EXPECT_EQ(hex(Bytes(tr.buf.bytes.begin() + 8, tr.buf.bytes.end())), "00 B0 07 32 00 07 64");
    EXPECT_EQ(tr.st.fade.fade_level, 128);
}

TEST(ControllerEvents, FadeSetUp) {
    struct FadeCase {
        const char* name;
        Bytes commands;
        int level, dir, rate;
        FadeTarget target;
    };
    // The parameter is a signed byte: negative fades in from level -1, positive fades out from
    // 128, or from 100 on model 16. The rate is twice its size, so F6 (-10) gives 20. For 0x80 the
    // double is 256, which leaves 0 in eight bits.
    const FadeCase cases[] = {
        {"fade-in", {0xA6, 0xF6}, -1, 1, 20, FadeTarget::volume},
        {"fade-out", {0xA6, 0x0A}, 128, -1, 20, FadeTarget::volume},
        {"no fade", {0xA6, 0x00}, 128, 0, 0, FadeTarget::volume},
        {"fastest fade-in wraps its rate", {0xA6, 0x80}, -1, 1, 0, FadeTarget::volume},
        {"exclusive fade, model 16", {0xEB, 0x41, 0x10, 0x16, 0xCC, 0x05}, 100, -1, 10, FadeTarget::exclusive_model_16},
        {"exclusive fade, other device", {0xCC, 0x05}, 128, -1, 10, FadeTarget::exclusive},
        {"exclusive fade-in", {0xEB, 0x41, 0x10, 0x16, 0xCC, 0xFF}, -1, 1, 2, FadeTarget::exclusive_model_16},
    };
    for (const FadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TrackUnit u(c.commands);
        TrackBuffer buf;
        Track tr{u.conv, u.args, buf, {}};
        // A value other than 0 is put in first, so that the last check shows the set-up clearing
        // the accumulator and not merely finding it empty.
        tr.st.fade.fade_acc = 77;
        run_handlers(tr, static_cast<int64_t>(c.commands.size()));
        EXPECT_EQ(tr.st.fade.fade_level, c.level);
        EXPECT_EQ(tr.st.fade.fade_dir, c.dir);
        EXPECT_EQ(tr.st.fade.fade_rate, c.rate);
        EXPECT_EQ(tr.st.fade.fade_target, c.target);
        EXPECT_EQ(tr.st.fade.fade_acc, 0);
    }
}

TEST(Writers, PitchBend) {
    struct BendCase {
        const char* name;
        bool fm;
        std::vector<int16_t> sums;  // bend_offset values, one write each
        std::string events;
    };
    // A bend is sent as 8192 plus the offset, low seven bits first: 8192 + 100 gives 64 40, and
    // the repeated 100 writes nothing. In FM mode 64 units are a semitone, a twelfth of 8192
    // rounded to 683, so 8875 = 69 * 128 + 43 gives 2B 45. An offset of 800 is within range until
    // scaling takes it to about 8533.
    const BendCase cases[] = {
        {"MIDI track", false, {100, 100, -100}, "00 E0 64 40 00 1C 3F"},
        {"clamped", false, {9000, -9000}, "00 E0 7F 7F 00 00 00"},
        {"FM semitone", true, {64}, "00 E0 2B 45"},
        {"FM clamped after scaling", true, {800, -800}, "00 E0 7F 7F 00 00 00"},
    };
    for (const BendCase& c : cases) {
        SCOPED_TRACE(c.name);
        TrackUnit u;
        TrackBuffer buf;
        Track tr{u.conv, u.args, buf, {}};
        u.conv.rs.reset(0xFE);
        u.conv.opm_mode = c.fm;
        for (int16_t s : c.sums) {
            // The sum is split over two fields, so the expected bytes come out only if the writer
            // adds the vibrato to the offset.
            tr.st.bend_offset = static_cast<int16_t>(s - 1);
            tr.st.vibrato_bend = 1;
            send_pitch_bend(tr);
        }
        EXPECT_EQ(hex(Bytes(buf.bytes.begin() + 8, buf.bytes.end())), c.events);
    }
}

TEST(Writers, CachedControllersKeepTheTime) {
    TrackUnit u;
    TrackBuffer buf;
    Track tr{u.conv, u.args, buf, {}};
    // In this mode the status byte is written with every event, as the three B0 bytes expected
    // below show; the tests that reset to 0xFE expect running status.
    u.conv.rs.reset(0xFF);
    tr.st.pending_delta = 5;
    send_volume(tr, 100);
    tr.st.pending_delta = 3;
    send_volume(tr, 100);  // repeated: nothing, the 3 ticks stay
    EXPECT_TRUE(volume_was_sent(tr));
    // 300 is limited to 127 and this event takes the 3 ticks left waiting. The next call asks for
    // 127, which equals the value already sent after limiting, so it writes nothing.
    send_modulation(tr, 300);
    send_modulation(tr, 127);
    send_controller_cached(tr, 11, 64);
    send_controller_cached(tr, 12, 64);  // the cache holds only the value
    EXPECT_EQ(hex(Bytes(buf.bytes.begin() + 8, buf.bytes.end())), "05 B0 07 64 03 B0 01 7F 00 B0 0B 40");
    // Clearing the cache also forgets that a volume was written, since volume_was_sent reads its
    // answer from there.
    u.conv.cache.reset();
    EXPECT_FALSE(volume_was_sent(tr));
}

TEST(Writers, Exclusive) {
    TrackUnit u;
    TrackBuffer buf;
    Track tr{u.conv, u.args, buf, {}};
    u.conv.rs.reset(0xFE);
    const uint8_t header[4] = {0x41, 0x10, 0x42, 0x12};
    const uint8_t data[4] = {0x40, 0x00, 0x04, 0x64};
    tr.st.pending_delta = 2;
    // The last argument selects the form. With 1 the full header and a checksum go out: 40 + 00 +
    // 04 + 64 is A8, which leaves 28 of 80, so the checksum is 58. With 2 the fourth header byte
    // and the checksum are left out, and the length falls from 10 to 8. The first message uses up
    // the 2 waiting ticks.
    write_exclusive(tr, header, data, 4, 1);
    write_exclusive(tr, header, data, 4, 2);
    EXPECT_EQ(hex(Bytes(buf.bytes.begin() + 8, buf.bytes.end())),
              "02 F0 0A 41 10 42 12 40 00 04 64 58 F7 00 F0 08 41 10 42 40 00 04 64 F7");
    // Exclusive messages must leave the running-status mode as it was, or later events in the
    // track would be written in another form.
    EXPECT_EQ(u.conv.rs.status_mode, 0xFE);
}

// Every controller command on each of 16 channels, read back by outside readers.
TEST(ControllerEvents, SixteenChannelsReadBack) {
    const Bytes all = {
        0xA0, 0x05, 0xA7, 0x01, 0xA8, 0x02, 0xAA, 0x05, 0xAB, 0x02, 0xB6, 0x10, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0x20,
        0xC8, 0x10, 0xC9, 0x08, 0xB5, 0x0B, 0x50, 0xB9, 0x60, 0xCA, 0x05, 0xCB, 0x05, 0xD9, 0x40, 0xDA, 0x05, 0xDB,
        0x05, 0x84, 0xAD, 0x30, 0xCD, 0x31, 0xFC, 0x30, 0x40, 0xFD, 0x32, 0x50, 0xD2, 0x01, 0x02, 0x03, 0x04, 0xD3,
        0x01, 0x02, 0xED, 0x10, 0x20, 0x30, 0xEA, 0x40, 0x00, 0x7F, 0x41, 0xFF, 0xEC, 0x00, 0x07, 0xB0, 0x07, 0x50,
        0xF0, 0x7E, 0x7F, 0xF7, 0xEB, 0x41, 0x10, 0x16, 0xED, 0xFF, 0x01, 0x00, 0xA6, 0x00, 0xCC, 0x00, 0x3C, 0x30,
        0x28, 0xBF,
    };
    ZmdBuilder b;
    // The codes 9 to 24 stand for the channels 0 to 15.
    for (int ch = 9; ch <= 24; ++ch) b.track(static_cast<uint8_t>(ch), all);
    RunResult r = convert(b.build(), {"-i2"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The file header and the chunk in front of the converted tracks add two to the sixteen, which
    // is also why the loop below starts at 1.
    ASSERT_EQ(chunks(r.midi).size(), 18u);
    EXPECT_EQ(check_with_readers(r.midi), "");
    for (size_t t = 1; t <= 16; ++t) {
        Bytes ev = track_events(r.midi, t);
        ASSERT_GE(ev.size(), 4u);
        // End of Track is FF 2F 00, so its FF is the third byte from the end.
        EXPECT_EQ(ev[ev.size() - 3], 0xFF);
    }
}

// A fade-out through the volume controller cuts the track at the tick its
// level reaches 0: the rest of the rest and the note after it are gone.
TEST(ControllerEvents, FadeOutEndsTheTrack) {
    // 0x7F gives a rate of 254 against the 256 that one level takes, so the level falls by nearly
    // one a tick and reaches 0 after about 130 ticks, inside the 255 of the rest. The raise by 0
    // only makes the track write its volume, without which the fade would send none.
    RunResult r = convert(ZmdBuilder{}.midi(cat({{0xAA, 0x00, 0xA6, 0x7F}, rest(255, 16), note(0x3C, 48, 40)})).build());
    ASSERT_EQ(r.code, 0) << r.err;
    std::string events = hex(track_events(r.midi, 1));
    EXPECT_EQ(events.substr(0, 24), "00 B0 07 64 01 07 63 01 ");
    // End of Track has delta time 0: it lies on the tick of the last volume, not at the end of the
    // rest.
    const std::string end = "01 07 01 01 07 00 00 FF 2F 00";
    ASSERT_GT(events.size(), end.size());
    EXPECT_EQ(events.substr(events.size() - end.size()), end);
    EXPECT_EQ(events.find(" 90 "), std::string::npos);
}
