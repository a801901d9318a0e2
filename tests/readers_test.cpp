// Files that readers written elsewhere must accept: pieces that together use
// every family of ZMD commands, converted with the switches that change the
// output, are read by midicsv, by mido and by the strict walk of
// tests/readers/check_midi.py; the example song is rendered by timidity.
// A reader that is not installed skips its part, except under CI.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/run.h"

using namespace melkon::test;

namespace {

const std::string kChecker = std::string(MELKON_SOURCE_DIR) + "/tests/readers/check_midi.py";
const std::string kPython = "/usr/bin/python3";

bool have(const std::string& cmd) { return std::system(("command -v " + cmd + " >/dev/null 2>&1").c_str()) == 0; }
bool have_file(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}
bool have_mido() { return std::system((kPython + " -c 'import mido' >/dev/null 2>&1").c_str()) == 0; }
bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// Skips the test when a reader is missing, but fails under CI, where .ci/run
// installs every one of them.
#define REQUIRE_TOOL(ok, name)                                                     \
    do {                                                                           \
        if (!(ok)) {                                                               \
            if (in_ci()) {                                                         \
                FAIL() << name << " is not installed";                             \
            }                                                                      \
            GTEST_SKIP() << name << " is not installed";                           \
        }                                                                          \
    } while (0)

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The strict walk (with mido inside it); returns its complaints, and the
// playing time in seconds through *seconds when it accepts the file.
std::string strict_check(const Bytes& midi, double* seconds = nullptr, Notes notes = Notes::must_end) {
    TempDir dir;
    write_file(dir.file("f.mid"), midi);
    std::string cmd = kPython + " '" + kChecker + "' " + (notes == Notes::must_end ? "--notes " : "") + "--length '" +
                      dir.file("f.mid") + "' >'" + dir.file("out") + "' 2>'" + dir.file("err") + "'";
    int rc = std::system(cmd.c_str());
    std::string err = text_of(read_file(dir.file("err")));
    if (rc != 0) return err.empty() ? "check_midi.py failed without a message" : err;
    if (seconds) *seconds = std::stod(text_of(read_file(dir.file("out"))));
    return "";
}

// Every reader at once: midicsv, mido and the strict walk through the shared
// helper; the walk again for the playing time when it is wanted. No note may
// be left sounding at the end of a track, unless the piece's data holds keys
// down on purpose.
std::string all_readers(const Bytes& midi, double* seconds = nullptr, Notes notes = Notes::must_end) {
    std::string problems = check_with_readers(midi, notes);
    if (seconds) problems += strict_check(midi, seconds, notes);
    return problems;
}

Bytes example_song() { return read_file(std::string(MELKON_SOURCE_DIR) + "/examples/example.ZMD"); }

// ---- fixtures: small pieces, one family of commands each ----

Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Notes, rests, waits, ties, chords with strum, long notes, their
// continuation, and commands that MIDI cannot express (only reported).
Bytes notes_piece() {
    return ZmdBuilder{}
        .midi(cat({note(60, 48, 40), rest(24, 24), note(62, 48, 0xFF), note(62, 24, 20), wait(12),
                   chord(96, 0xFFFF, 3, {60, 64, 67}), chord(96, 90, 0, {60, 65, 69}),
                   long_note(48, 400, 390), long_note(50, 300, 0xFFFF), long_note(0xD0, 96, 96),
                   {0x81, 0x82, 0x9B, 0x01, 0x02, 0xA1, 0x03, 0xCE, 0x01, 0xE9, 0x05, 0xF0, 0xF1, 0x00, 0x02, 0x11, 0x22},
                   {0xC0, 0x01, 0xC0, 0x20, 0xD5, 0x01, 0x02}, note(64, 48, 40)}))
        .build();
}

// Channel settings, controllers, velocities, keys switched by hand,
// exclusive messages, raw MIDI data and the two kinds of fade.
Bytes controllers_piece() {
    return ZmdBuilder{}
        .midi(cat({{0xA0, 20, 0xD3, 0x01, 0x02, 0xB6, 10, 0xAA, 5, 0xAB, 3, 0xB4, 30, 0xB1, 0xB2, 0xB3},
                   {0xC8, 10, 0xC9, 20, 0xA7, 1, 0xA8, 12, 0xB5, 74, 90, 0xD2, 0x01, 0x02, 0x03, 0x04},
                   {0xED, 40, 10, 0xFF, 0xB9, 100, 0xCA, 5, 0xCB, 10, 0xD9, 80, 0xDA, 5, 0xDB, 5, 0x84},
                   note(60, 48, 40), {0xA7, 0, 0xB0, 0xB6, 0},
                   {0xEB, 0x41, 0x10, 0x42, 0xEA, 0x40, 0x00, 0x7F, 0x00, 0xFF},
                   {0xEC, 0x00, 0x03, 0x90, 0x40, 0x50, 0xEC, 0x00, 0x02, 0xC0, 0x05},
                   {0xCD, 64, 0xCD, 67}, note(72, 48, 40), rest(24, 24), {0xBF},
                   {0xAD, 55, 0xFD, 57, 90}, wait(48), {0xFC, 57, 100}, rest(12, 12),
                   {0xA6, 0xF8}, note(60, 192, 0xFF), note(60, 192, 180), {0xA6, 8}, note(62, 192, 180),
                   {0xCC, 0xF0}, note(64, 192, 180), {0xA3, 12}, note(65, 48, 40)}))
        .build();
}

// Bends, portamento, automatic bend, both LFOs in their shapes and modes,
// the three envelopes and legato.
Bytes modulation_piece() {
    return ZmdBuilder{}
        .midi(cat({{0xA8, 12, 0x96, 0x00, 0x40}, note(60, 48, 40), {0x97, 0x00, 0x80, 0xD1, 0, 0, 0xFF, 0x00},
                   note(60, 48, 40),
                   {0xE0, 62}, be16(96), be16(90), be16(12), be16(40), {100, 1},
                   {0xE1, 0, 0, 0, 0}, be16(0xFD55), be16(683), be16(0), {1}, note(64, 96, 90), {0xBD, 0},
                   {0xC7, 0x04}, note(65, 48, 40), {0xBD, 0},
                   {0xE6, 0x00, 0x40, 0xE8, 0x00, 0x0C, 0xFF, 0xFF, 0xBB, 1}, note(67, 96, 90),
                   {0x99, 2, 0xFF, 0xD6, 0x00, 0x03, 0x00, 0x00}, note(67, 96, 90),
                   {0x98, 0, 0xFF}, note(67, 96, 90), {0x98, 1, 0xFF}, note(67, 96, 90),
                   {0x98, 3, 0xFF}, note(67, 96, 90), {0x98, 5, 0xFF}, note(67, 96, 90), {0xBB, 0},
                   {0x9A, 11, 100, 64, 0xAE, 30, 0x9C, 0, 0, 0xBC, 1}, note(69, 96, 90), {0xBC, 0},
                   {0xA4, 11},
                   {0xE3, 10, 20, 30, 40, 50, 60, 70, 80, 0xBE, 0}, note(70, 96, 90), {0xBE, 1},
                   {0xE4, 0, 10, 20, 10, 0, 0xFF, 0xFF, 0xFF}, note(71, 96, 90),
                   {0xE5, 10, 20, 30, 40, 50, 60, 70, 80}, note(72, 96, 90),
                   {0xEE, 0xFF}, be16(0), be16(50), be16(100), be16(50), be16(0), be16(0), be16(0), be16(0),
                   note(72, 96, 90),
                   {0xEF, 0xFF, 0, 0xF0, 0xE0, 0xD0, 0xE0, 0xF0, 0, 0}, note(74, 96, 90),
                   {0xC5, 1}, note(74, 48, 0xFF), note(76, 48, 40), {0xC5, 0}}))
        .build();
}

// Repeats with endings and an early exit, the score jumps, cue markers and
// a [do]...[loop] section.
Bytes score_piece() {
    Bytes body = note(60, 48, 40);
    Bytes e1 = note(62, 48, 40), e2 = note(64, 48, 40);
    // |: body |1 e1 (leave on the last pass) e2 :| three times.
    Bytes repeat = cat({{0xC1, 0xCF, 3}, body, {0xC3, 1}, be16(3), e1, {0xC4}, be16(3 + 3), e2,
                        {0xC2}, be16(2 + 3 + 4 + 3 + 3 + 3 + 3)});
    return ZmdBuilder{}
        .midi(cat({repeat, {0xC0, 0x04}, note(65, 48, 40), {0xC0, 0x07}, note(67, 48, 40), {0xC0, 0x05},
                   {0xC0, 0x06}, note(69, 48, 40), {0xC0, 0x0B}, note(71, 48, 40), {0xC0, 0x0C},
                   note(72, 48, 40), {0xC0, 0x09}, note(60, 96, 90), chord(96, 90, 0, {64, 67}),
                   {0xC0, 0x0A}, note(48, 48, 40)}))
        .midi(cat({note(48, 192, 180), {0xC0, 0x0B}, note(50, 96, 90), {0xC0, 0x0C}, note(52, 192, 180),
                   {0xC0, 0x09}, note(55, 192, 180), {0xC0, 0x0A}}))
        .midi(cat({note(40, 96, 90), {0xC0, 0x08}, note(41, 96, 90), {0xC0, 0x03}, note(43, 96, 90)}))
        .build();
}

// Tempo and timer commands in several tracks, a track that waits for
// another's signal.
Bytes tempo_sync_piece() {
    return ZmdBuilder{}
        .midi(cat({{0x91}, be16(120), note(60, 96, 90), {0x94}, be16(10), note(62, 96, 90), {0x95}, be16(20),
                   note(64, 96, 90), {0xAF, 1}, note(65, 96, 90), {0xAF, 1}, {0x90}, be16(200), {0x92}, be16(3),
                   {0x93}, be16(5), note(67, 192, 180)}))
        .track(10, cat({note(48, 48, 40), {0x83}, note(50, 96, 90), {0x83}, note(52, 96, 90)}))
        .build();
}

// A conductor track from a full common section: time base, title, text,
// tempo, exclusive data, a user waveform for the pitch LFO, skipped ADPCM
// commands and an exclusive dump file.
Bytes common_section() {
    Bytes wave = cat({{0x4A}, be16(4), {8, 1}, be16(2), be16(0), be16(200), be16(0), be16(0xFF38)});
    return cat({{0x42, 0x01, 0, 0, 0x01, 0x80, 0x7F}, str0("Readers"), {0x61}, str0("a text event"),
                {0x05}, be16(90), {0x18}, be16(11), {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
                wave, {0x60}, str0("LIST"), {0x15}, {0x62}, str0("GS.MDD")});
}

Bytes conductor_piece() {
    return ZmdBuilder{}
        .with_common(common_section())
        .midi(cat({{0x98, 8, 0xFF, 0x99, 2, 0xFF, 0xE6, 0x00, 0x10, 0xBB, 1}, note(60, 192, 180),
                   note(62, 192, 180)}))
        .midi(cat({note(48, 255, 250), note(50, 255, 250)}))
        .build();
}

const std::string kSignature = std::string("\x8a\x79:Lead\r\n\x8a\x79:Bass\r\n\x92\x98:(c) nobody\r\n") +
                               "\x94\x8f:4/4,2=3/4,3=6/8\r\n\x92\xb2:C,2=Am,3=Bb\r\n";
const std::string kDump = "; GS reset\r\nF0 41 10 42 12 40 00 7F 00 41 F7\r\nF0 41 10 42 12 40 01 30 00 0F F7\r\n";

// FM tracks (converted with -m), sample-playback tracks (always skipped).
Bytes fm_piece() {
    return ZmdBuilder{}
        .track(0, cat({note(60, 96, 90), {0xA8, 2}, note(62, 96, 90)}))
        .track(7, cat({chord(192, 180, 0, {48, 55})}))
        .track(8, cat({note(60, 96, 90)}))
        .track(25, cat({note(60, 96, 90)}))
        .midi(cat({note(72, 192, 180)}))
        .build();
}

struct Case {
    const char* name;
    Bytes (*piece)();
    std::vector<std::string> switches;
    Notes notes = Notes::must_end;  // may_sound: the piece switches keys on by hand and leaves them on
};

}  // namespace

TEST(Readers, EveryCommandFamilyUnderEverySwitch) {
    REQUIRE_TOOL(have("midicsv"), "midicsv");
    REQUIRE_TOOL(have_mido(), "python3-mido");
    const Case cases[] = {
        {"example song", example_song, {}},
        {"example song -l0", example_song, {"-l0"}},
        {"example song -j", example_song, {"-j"}},
        {"example song -i", example_song, {"-i"}},
        {"example song -i3 -m", example_song, {"-i3", "-m"}},
        {"example song -l0 -j -i -m", example_song, {"-l0", "-j", "-i", "-m"}},
        {"example song -f0 -s -b4 -u", example_song, {"-f0", "-s", "-b4", "-u"}},
        {"example song -l3 -d96 -f30 -a", example_song, {"-l3", "-d96", "-f30", "-a"}},
        {"notes", notes_piece, {}},
        {"notes -s -r", notes_piece, {"-s", "-r"}},
        {"controllers", controllers_piece, {}, Notes::may_sound},
        {"controllers -s -i2", controllers_piece, {"-s", "-i2"}, Notes::may_sound},
        {"modulation", modulation_piece, {}},
        {"modulation -b3 -s", modulation_piece, {"-b3", "-s"}},
        {"score", score_piece, {}},
        {"score -l0 -f0", score_piece, {"-l0", "-f0"}},
        {"score -j", score_piece, {"-j"}},
        {"tempo and sync", tempo_sync_piece, {}},
        {"tempo and sync -a -u -j", tempo_sync_piece, {"-a", "-u", "-j"}},
        {"fm", fm_piece, {}},
        {"fm -m", fm_piece, {"-m"}},
        {"fm -m -i -s", fm_piece, {"-m", "-i", "-s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = convert(c.piece(), c.switches);
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_FALSE(r.midi.empty());
        EXPECT_EQ(all_readers(r.midi, nullptr, c.notes), "");
    }
}

TEST(Readers, ConductorTrackFromCommonSectionDumpAndSignature) {
    REQUIRE_TOOL(have("midicsv"), "midicsv");
    REQUIRE_TOOL(have_mido(), "python3-mido");
    for (const char* sw : {"", "-x5", "-x0 -i4"}) {
        SCOPED_TRACE(sw);
        TempDir dir;
        write_file(dir.file("GS.MDD"), kDump);
        write_file(dir.file("song.sig"), kSignature);
        std::vector<std::string> switches;
        std::string s(sw);
        for (size_t at = 0; at < s.size();) {
            size_t end = s.find(' ', at);
            if (end == std::string::npos) end = s.size();
            switches.push_back(s.substr(at, end - at));
            at = end + 1;
        }
        RunResult r = convert_in(dir, conductor_piece(), switches);
        ASSERT_EQ(r.code, 0) << r.err;
        // The names, the copyright and the signatures made it into the file.
        std::string all = text_of(r.midi);
        EXPECT_NE(all.find("Lead"), std::string::npos);
        EXPECT_NE(all.find("(c) nobody"), std::string::npos);
        EXPECT_EQ(all_readers(r.midi), "");
    }
}

TEST(Readers, StandardOutputCarriesTheSameFile) {
    REQUIRE_TOOL(have("midicsv"), "midicsv");
    REQUIRE_TOOL(have_mido(), "python3-mido");
    TempDir dir;
    write_file(dir.file("song.ZMD"), example_song());
    RunResult r = run_melkon({"-c", dir.file("song.ZMD")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(all_readers(Bytes(r.out.begin(), r.out.end())), "");
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), convert(example_song()).midi);
}

// The checker itself: a sound file passes, and each kind of damage is caught
// by the strict walk; midicsv and mido see the damage they can see.
TEST(Readers, CheckerRejectsBrokenFiles) {
    REQUIRE_TOOL(have_mido(), "python3-mido");
    auto file = [](uint16_t ntracks, std::initializer_list<Bytes> tracks) {
        Bytes f = cat({str("MThd"), be32(6), be16(1), be16(ntracks), be16(48)});
        for (const Bytes& t : tracks) f = cat({f, str("MTrk"), be32(static_cast<uint32_t>(t.size())), t});
        return f;
    };
    const Bytes eot = {0x00, 0xFF, 0x2F, 0x00};
    const Bytes good = file(2, {cat({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, eot}),
                                cat({{0x00, 0x90, 0x3C, 0x40, 0x30, 0x3C, 0x00, 0x00, 0xF0, 0x03, 0x41, 0x10, 0xF7}, eot})});
    double seconds = 0;
    EXPECT_EQ(all_readers(good, &seconds), "");
    EXPECT_DOUBLE_EQ(seconds, 0.5);

    Bytes cut = good;
    cut.resize(cut.size() - 2);  // the last chunk's length now runs past the file
    const struct {
        const char* name;
        Bytes midi;
    } broken[] = {
        {"chunk length past the file", cut},
        {"data byte above 7F", file(1, {cat({{0x00, 0x90, 0x3C, 0x80}, eot})})},
        {"no End of Track", file(1, {{0x00, 0x90, 0x3C, 0x40}})},
        {"End of Track not last", file(1, {cat({eot, {0x00, 0x90, 0x3C, 0x40}})})},
        {"two End of Track", file(1, {cat({eot, eot})})},
        {"running status after a meta event", file(1, {cat({{0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x00}, eot})})},
        {"running status after exclusive data", file(1, {cat({{0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3C, 0x00}, eot})})},
        {"delta of five bytes", file(1, {cat({{0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x40}, eot})})},
        {"track count", file(3, {eot, eot})},
        {"stray bytes after the last chunk", cat({file(1, {eot}), {0x00, 0x00}})},
        {"tempo of two bytes", file(1, {cat({{0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}, eot})})},
        {"exclusive data above 7F", file(1, {cat({{0x00, 0xF0, 0x03, 0x41, 0x90, 0xF7}, eot})})},
        {"real-time status", file(1, {cat({{0x00, 0xF8}, eot})})},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        EXPECT_NE(strict_check(b.midi), "");
    }
    // The shared helper that every test uses refuses them too. (midicsv on
    // its own reads on past a chunk cut short and reports nothing.)
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        EXPECT_NE(check_with_readers(b.midi), "");
    }
    // A note left sounding (key 3C on channel 1; channel 2's is ended) fails
    // the walk that asks for ended notes; a note-off of a key that does not
    // sound ends nothing and passes.
    const Bytes sounding =
        file(1, {cat({{0x00, 0x90, 0x3C, 0x40, 0x00, 0x91, 0x3C, 0x40, 0x10, 0x81, 0x3C, 0x00}, eot})});
    EXPECT_NE(strict_check(sounding), "");
    EXPECT_NE(check_with_readers(sounding, Notes::must_end), "");
    EXPECT_EQ(check_with_readers(sounding), "");
    const Bytes ended = file(1, {cat({{0x00, 0x80, 0x3E, 0x00, 0x00, 0x90, 0x3C, 0x40, 0x10, 0x3C, 0x00}, eot})});
    EXPECT_EQ(strict_check(ended), "");
}

namespace {

struct Wav {
    double seconds = 0;
    int peak = 0;  // largest absolute 16-bit sample
};

// Reads the length and the loudest sample of a 16-bit PCM WAV file.
bool read_wav(const Bytes& w, Wav& out) {
    auto le32 = [&](size_t p) { return uint32_t(w[p]) | uint32_t(w[p + 1]) << 8 | uint32_t(w[p + 2]) << 16 | uint32_t(w[p + 3]) << 24; };
    auto le16 = [&](size_t p) { return uint16_t(w[p] | w[p + 1] << 8); };
    if (w.size() < 12 || std::string(w.begin(), w.begin() + 4) != "RIFF") return false;
    uint32_t rate = 0, channels = 0, bits = 0;
    for (size_t p = 12; p + 8 <= w.size();) {
        std::string id(w.begin() + static_cast<long>(p), w.begin() + static_cast<long>(p) + 4);
        size_t len = le32(p + 4);
        size_t body = p + 8;
        if (body + len > w.size()) len = w.size() - body;
        if (id == "fmt " && len >= 16) {
            channels = le16(body + 2);
            rate = le32(body + 4);
            bits = le16(body + 14);
        } else if (id == "data") {
            if (bits != 16 || rate == 0 || channels == 0) return false;
            out.seconds = double(len) / (rate * channels * 2);
            for (size_t i = body; i + 1 < body + len; i += 2) {
                int s = int16_t(le16(i));
                if (s < 0) s = -s;
                if (s > out.peak) out.peak = s;
            }
            return true;
        }
        p = body + len + (len & 1);
    }
    return false;
}

bool render(const TempDir& dir, const Bytes& midi, Wav& wav) {
    write_file(dir.file("in.mid"), midi);
    std::remove(dir.file("out.wav").c_str());
    std::string cmd = "timidity -c /etc/timidity/freepats.cfg -Ow -o '" + dir.file("out.wav") + "' '" +
                      dir.file("in.mid") + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 && read_wav(read_file(dir.file("out.wav")), wav);
}

}  // namespace

// timidity renders the example song to sound of the song's length. It keeps
// rendering for a fixed while after the last event so that notes can ring
// out; a one-second file rendered the same way measures that tail.
TEST(Readers, ExampleSongPlaysForItsLength) {
    REQUIRE_TOOL(have("timidity"), "timidity");
    REQUIRE_TOOL(have_file("/etc/timidity/freepats.cfg"), "freepats");
    TempDir dir;
    const Bytes events = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x3C, 0x64,
                          0x60, 0x90, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    const Bytes one_second = cat({str("MThd"), be32(6), be16(1), be16(1), be16(48), str("MTrk"),
                                  be32(static_cast<uint32_t>(events.size())), events});
    ASSERT_EQ(strict_check(one_second), "");
    Wav reference;
    ASSERT_TRUE(render(dir, one_second, reference));
    const double tail = reference.seconds - 1.0;
    ASSERT_GE(tail, 0.0);

    for (const char* sw : {"", "-l0"}) {
        SCOPED_TRACE(sw);
        RunResult r = convert(example_song(), *sw ? std::vector<std::string>{sw} : std::vector<std::string>{});
        ASSERT_EQ(r.code, 0) << r.err;
        double song = 0;
        ASSERT_EQ(strict_check(r.midi, &song), "");
        EXPECT_GT(song, 60.0);  // 36 bars and the coda
        Wav wav;
        ASSERT_TRUE(render(dir, r.midi, wav));
        EXPECT_NEAR(wav.seconds - tail, song, 1.0);
        EXPECT_GT(wav.peak, 2000) << "the rendering is silent";
    }
}
