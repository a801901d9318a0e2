// The signature file: its name, the time and key signature lines with their
// format errors and bar arithmetic, track names and the copyright notice.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>

#include "conductor/signature.h"
#include "run/conversion.h"
#include "support/run.h"
#include "text/catalogue.h"

using namespace melkon::test;
namespace text = melkon::text;

namespace {

// The four keys: a kanji in code page 932 and an ASCII colon.
const std::string NAME = "\x8a\x79:";
const std::string COPY = "\x92\x98:";
const std::string TIME = "\x94\x8f:";
const std::string KEY = "\x92\xb2:";

// Expected messages are built by joining these: a line that fails to parse in several places
// reports the format error once for each, so B + B means two reports from one line.
const std::string B(text::sig_beat_format);
const std::string K(text::sig_key_format);

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Reads signature text; keeps what it printed.
struct SignatureRun {
    melkon::Conversion conv;
    std::string err;
    // The reader takes the text itself here, so "x.sig" need not exist on disk; it only turns up
    // in messages such as the one for too many names.
    explicit SignatureRun(const std::string& file) {
        // Messages go to a temporary stream that is read back and closed before the constructor
        // returns. After that conv.con.err no longer points to an open stream, so tests may
        // inspect conv but must not make it print.
        conv.con.err = std::tmpfile();
        melkon::read_signature_text(conv, file, "x.sig");
        std::rewind(conv.con.err);
        // c is an int so that a byte of 0xFF in a message stays distinct from EOF.
        for (int c; (c = std::fgetc(conv.con.err)) != EOF;) err.push_back(static_cast<char>(c));
        std::fclose(conv.con.err);
    }
};

}  // namespace

// Runs whole conversions and compares track 0 and the printed text exactly. A setting that is
// refused costs only itself: in "300/4,2=2/4" the first is reported and bar 2 still gets its 2/4.
// Settings without a bar number land on bar 1, and the 51st is dropped with a message.
TEST(Signature, TimeAndKeyLines) {
    // Bar positions follow from 48 ticks to a quarter note. With no signature given, 4/4 is in
    // force, so bar 5 starts at 4 * 192 = 768, written 86 00. If 3/4 starts there, bar 9 comes 4 *
    // 144 = 576 ticks later, written 84 40.
    struct Case {
        const char* name;
        std::string file;
        // FF 58 holds the numerator and the denominator as a power of two, so 6/8 gives 06 03.
        // Denominators 0, 1 and 3 count as 2, and 6 counts as 4; bar lengths use the adjusted
        // value, so a 5/3 bar lasts 5 * 96 = 480 ticks. FF 59 holds sharps as a positive and flats
        // as a negative byte (Bb is FE, or -2), then 1 for minor.
        std::string events;  // track 0 before its End of Track
        std::string messages;
    } cases[] = {
        {"4/4", TIME + "4/4\r\n", "00 FF 58 04 04 02 18 08", ""},
        {"bars 5 and 9", TIME + " 5 = 3/4, 9=6/8\n",
         "86 00 FF 58 04 03 02 18 08 84 40 FF 58 04 06 03 18 08", ""},
        {"Bb major and E minor", KEY + "1=Bb,5=Em\r\n", "00 FF 59 02 FE 00 86 00 FF 59 02 01 01", ""},
        {"G at bar 1", KEY + "G\n", "00 FF 59 02 01 00", ""},
        {"a number before the letters is ignored", KEY + "5G\n", "00 FF 59 02 01 00", ""},
        {"seven flats and seven sharps", KEY + "Cb,C#\n", "00 FF 59 02 F9 00 00 FF 59 02 07 00", ""},
        {"time ahead of key in one bar", KEY + "3=D\r\n" + TIME + "3=3/4\r\n",
         "83 00 FF 58 04 03 02 18 08 00 FF 59 02 02 00", ""},
        {"bars follow the signature in force", TIME + "3/4,3=6/8,5=4/4\n" + KEY + "4=F\n",
         "00 FF 58 04 03 02 18 08 82 20 FF 58 04 06 03 18 08 81 10 FF 59 02 FF 00 81 10 FF 58 04 04 02 18 08", ""},
        {"denominators 0, 1, 3, 6 and 16", TIME + "2/0,2=3/1,3=5/3,4=7/6,5=1/16\n",
         "00 FF 58 04 02 01 18 08 81 40 FF 58 04 03 01 18 08 82 20 FF 58 04 05 01 18 08 "
         "83 60 FF 58 04 07 02 18 08 82 50 FF 58 04 01 04 18 08",
         ""},
        {"blanks around the parts", TIME + "\t2 =\t3 / 4 \t\n", "81 40 FF 58 04 03 02 18 08", ""},
        // The scan goes on after the tab and finds "/4": 0/4 at bar 1.
        {"a tab before the slash", TIME + "2=3\t/4\n", "00 FF 58 04 00 02 18 08", B},
        {"unsupported minor key keeps later times", KEY + "Dbm,2=G\n", "81 40 FF 59 02 01 00",
         std::string(text::sig_key_unsupported)},
        {"no slash", TIME + "3=4\n", "", B},
        {"letters for a time signature", TIME + "abc\n", "", B + B + B + B},
        {"a space after the =", KEY + "1= G\n", "00 FF 59 02 00 00", K + K},
        {"a comma at the end", TIME + "4/4,\n", "00 FF 58 04 04 02 18 08", B},
        {"an empty time line", TIME + "\n", "", B},
        {"comments and other lines", "  # note\r\n*x\n\t/y\n\x8a\x79\x81\x46Piano\nPiano\n\n", "", ""},
        {"last time line without newline", TIME + "2/4", "", B},
        {"last key line without newline", KEY + "D", "00 FF 59 02 02 00", K},
        {"last name line without newline", NAME + "Piano", "", formatted(text::sig_data_format, (NAME + "Piano").c_str())},
        {"the 51st setting", KEY + repeat("C,", 50) + "G\n", repeat("00 FF 59 02 00 00 ", 49) + "00 FF 59 02 00 00",
         std::string(text::sig_too_many_settings)},
        {"a bar below 1 moves to bar 1", TIME + "=4/4,2=3/4\n", "00 FF 58 04 04 02 18 08 81 40 FF 58 04 03 02 18 08",
         formatted(text::sig_bar_below_one, 0)},
        {"a bar that wraps below 1", KEY + "40000=G\n", "00 FF 59 02 01 00", formatted(text::sig_bar_below_one, -25536)},
        {"numerator 255 fits", TIME + "255/4\n", "00 FF 58 04 FF 02 18 08", ""},
        {"numerator 300 does not", TIME + "300/4,2=2/4\n", "81 40 FF 58 04 02 02 18 08",
         formatted(text::sig_numerator_large, 300u, 4u)},
        {"eight sharps", KEY + "G#,2=D\n", "81 40 FF 59 02 02 00", std::string(text::sig_key_out_of_range)},
        {"eight flats", KEY + "Fb\n", "", std::string(text::sig_key_out_of_range)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("song.sig"), c.file);
        RunResult r = convert_in(dir, ZmdBuilder{}.build());
        // Format errors in the signature file do not fail the conversion, so the exit code is 0
        // even for the cases that expect messages. A failure here leaves the whole test, and later
        // cases do not run.
        ASSERT_EQ(r.code, 0) << r.err;
        std::string events = hex(track_events(r.midi, 0));
        // End of Track follows the last signature with a delta of 0; a case without events expects
        // End of Track alone.
        EXPECT_EQ(events, c.events.empty() ? "00 FF 2F 00" : c.events + " 00 FF 2F 00");
        // Comparing the complete output also catches a message that is printed twice, out of order
        // or without being expected.
        EXPECT_EQ(r.err, std::string(text::banner) + formatted(text::sig_loading, dir.file("song.sig").c_str()) + c.messages +
                             std::string(text::completed));
        EXPECT_EQ(check_with_readers(r.midi), "");
    }
}

TEST(Signature, SignaturesStartAfterTheExclusiveData) {
    TempDir dir;
    write_file(dir.file("song.sig"), TIME + "2=3/4\n");
    // The 3 counts F0, 7E and F7. In the MIDI file the length becomes 02, because F0 is then the
    // status byte and is not counted.
    RunResult r = convert_in(dir, ZmdBuilder{}.with_common(cat({{0x18}, be16(3), {0xF0, 0x7E, 0xF7}})).build(), {"-x30"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Bar 1 is at 30, the end of the exclusive data; bar 2 a 4/4 bar later.
    EXPECT_EQ(hex(track_events(r.midi, 0)), "1E F0 02 7E F7 81 40 FF 58 04 03 02 18 08 00 FF 2F 00");
}

TEST(Signature, NamesAndCopyright) {
    SignatureRun run(NAME + "Piano\r\n" + NAME + " Bass \n" + COPY + "first\n" + COPY + "(C) 2024 \r\n" + NAME +
                     std::string(300, 'n') + "\n");
    EXPECT_EQ(run.conv.track_names[0], "Piano");
    EXPECT_EQ(run.conv.track_names[1], " Bass ");
    EXPECT_EQ(run.conv.track_names[2], std::string(255, 'n'));
    EXPECT_EQ(run.conv.track_names[3], "");
    EXPECT_EQ(run.conv.copyright_text, "(C) 2024 ");
    // Cutting the 300-byte name to 255 bytes is silent.
    EXPECT_EQ(run.err, "");

    SignatureRun long_copyright(COPY + std::string(150, 'c') + "\n");
    EXPECT_EQ(long_copyright.conv.copyright_text, std::string(100, 'c'));
}

TEST(Signature, EightyNamesAtMost) {
    std::string file;
    // Two names more than there are slots, so the message is expected three times: for N80, N81
    // and N82.
    for (int i = 1; i <= 82; ++i) file += NAME + "N" + std::to_string(i) + "\n";
    SignatureRun run(file);
    EXPECT_EQ(run.conv.track_names[0], "N1");
    // The 80th name is kept although it is reported, and the later ones do not overwrite it.
    EXPECT_EQ(run.conv.track_names[79], "N80");
    // Reported when the 80th is stored, and for every name after it.
    const std::string msg = formatted(text::sig_too_many_names, "x.sig");
    EXPECT_EQ(run.err, msg + msg + msg);
}

TEST(Signature, LongLinesAreReadInPieces) {
    // A name line longer than 511 bytes: its first piece has no newline, and
    // the rest is a line of its own that names nothing.
    const std::string first = NAME + std::string(508, 'a');
    // The key's 3 bytes and 508 letters make exactly 511, so the first piece ends just before
    // "bbb".
    SignatureRun run(first + "bbb\n" + NAME + "ok\n");
    // The piece that was refused used up no slot, so the next good name is still the first.
    EXPECT_EQ(run.conv.track_names[0], "ok");
    EXPECT_EQ(run.err, formatted(text::sig_data_format, first.c_str()));

    // A NUL ends the line's text, newline and all.
    SignatureRun nul(NAME + std::string("ab\0cd\n", 6) + TIME + "4/4\n");
    EXPECT_EQ(nul.conv.track_names[0], "");
    EXPECT_EQ(nul.err, formatted(text::sig_data_format, (NAME + "ab").c_str()));
    // The NUL spoils only its own line, and the time line after it is read. The size is asserted
    // first because the next check indexes the element.
    ASSERT_EQ(nul.conv.signatures.size(), 1u);
    EXPECT_EQ(nul.conv.signatures[0].code, 0x2082);
}

TEST(Signature, TrackNamesAndCopyrightInTheFile) {
    TempDir dir;
    write_file(dir.file("song.sig"), NAME + "Piano\r\n" + NAME + "Bass\r\n" + COPY + "(C)\r\n");
    // The tempo of 0x0078 = 120 beats a minute comes out as 07 A1 20, which is 60,000,000 / 120 =
    // 500,000 microseconds to a quarter note.
    RunResult r = convert_in(dir, ZmdBuilder{}.with_common({0x05, 0x00, 0x78}).midi({}).midi({}).build());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(hex(track_events(r.midi, 0)), "00 FF 02 03 28 43 29 00 FF 51 03 07 A1 20 00 FF 2F 00");
    EXPECT_EQ(hex(track_events(r.midi, 1)).rfind("00 FF 03 05 50 69 61 6E 6F", 0), 0u);
    EXPECT_EQ(hex(track_events(r.midi, 2)).rfind("00 FF 03 04 42 61 73 73", 0), 0u);
}

// A name from the switch wins over the input name. Only what follows the last dot of the file part
// is replaced: "a.b.txt" keeps "a.b", and the dot in "music.v2/" is left alone. A leading dot
// starts no extension, so ".sig" becomes ".sig.sig".
TEST(Signature, FileName) {
    struct Case {
        std::string g, input, name;
    } cases[] = {
        {"", "SONG.ZMD", "SONG.sig"},
        {"", "dir/song", "dir/song.sig"},
        {"", "music.v2/song.ZMD", "music.v2/song.sig"},
        {"MYSET", "SONG.ZMD", "MYSET.sig"},
        {"a.b.txt", "SONG.ZMD", "a.b.sig"},
        {"set.sig", "SONG.ZMD", "set.sig"},
        {".sig", "SONG.ZMD", ".sig.sig"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.g + " " + c.input);
        melkon::Options o;
        o.signature_name = c.g;
        o.input_name = c.input;
        EXPECT_EQ(melkon::signature_file_name(o), c.name);
    }
}

TEST(Signature, FileFromTheSwitchOrNone) {
    TempDir dir;
    write_file(dir.file("set.sig"), TIME + "6/8\n");
    // Only set.sig exists; the switch names set.txt, so this passes only if the extension is
    // replaced before the file is opened.
    RunResult named = convert_in(dir, ZmdBuilder{}.build(), {"-g", dir.file("set.txt")});
    ASSERT_EQ(named.code, 0) << named.err;
    EXPECT_EQ(hex(track_events(named.midi, 0)), "00 FF 58 04 06 03 18 08 00 FF 2F 00");
    EXPECT_NE(named.err.find(formatted(text::sig_loading, dir.file("set.sig").c_str())), std::string::npos);

    // No song.sig beside the song: not a word, and nothing in the file.
    RunResult none = convert_in(dir, ZmdBuilder{}.midi({}).build());
    ASSERT_EQ(none.code, 0) << none.err;
    EXPECT_EQ(none.err.find("signature"), std::string::npos);
    EXPECT_EQ(hex(track_events(none.midi, 0)), "00 FF 2F 00");
    // Without a signature file the song's track gets no name event, not even an empty one.
    EXPECT_EQ(hex(track_events(none.midi, 1)).find("FF 03"), std::string::npos);
}
