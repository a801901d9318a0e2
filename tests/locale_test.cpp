// Messages on a UTF-8 terminal: the code page 932 decoder, the texts the
// program and the music data give in UTF-8, names typed by the user left as
// typed, and the same bytes as ever everywhere else.
#include <gtest/gtest.h>

#include <locale.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "driver/program.h"
#include "support/run.h"
#include "text/catalogue.h"
#include "text/cp932.h"

using namespace melkon;
using namespace melkon::test;

namespace {

// Decodes UTF-8 strictly (no overlong forms, surrogates or values past
// U+10FFFF); nothing when the text is not well-formed.
std::optional<std::u32string> decode_utf8(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The high bits of the first byte give the length. A continuation byte (10xxxxxx) and 0xF8
        // or above match no form and get 0, which is refused, as is a sequence that would run past
        // the end of the string.
        const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return std::nullopt;
        // Only the payload bits of the first byte are kept; each continuation byte then shifts in
        // six more. For E6 A5 BD that is 6, then 0x1A5, then 0x697D.
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < len; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t >> 6) != 2) return std::nullopt;
            c = (c << 6) | (t & 0x3F);
        }
        // Smallest code point that needs a sequence of each length, indexed by len. C0 AF decodes
        // to 0x2F, below the 0x80 that two bytes must reach, so it is refused as overlong; ED A0
        // 80 gives 0xD800 and falls to the surrogate range.
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        out.push_back(c);
        i += len;
    }
    return out;
}

// The texts of the catalogue as its source gives them, in UTF-8.
const std::map<std::string, std::string>& catalogue_source() {
    // Read once, on first use, and shared by later calls. If the file cannot be opened the loop
    // ends at once and the map stays empty, which source() turns into visible mismatches.
    static const std::map<std::string, std::string> texts = [] {
        std::map<std::string, std::string> m;
        std::ifstream f(MELKON_SOURCE_DIR "/src/text/catalogue.txt");
        for (std::string line; std::getline(f, line);) {
            if (line.empty() || line[0] == '#') continue;
            // A line holds a name, a tab, the text and, possibly, another tab with the kind.
            const size_t tab = line.find('\t');
            std::string t = line.substr(tab + 1), u;
            // The cut must come before the escapes are resolved: a tab inside the text is written
            // as \t, and once it became a real tab the text would be cut there.
            t = t.substr(0, t.find('\t'));  // without the kind of message
            for (size_t i = 0; i < t.size(); ++i) {
                // Just \n and \t are escapes here; any other backslash is copied as it stands. The
                // ++i below steps over the backslash and the loop's own over the letter.
                if (t[i] == '\\' && i + 1 < t.size() && (t[i + 1] == 'n' || t[i + 1] == 't')) {
                    u.push_back(t[++i] == 'n' ? '\n' : '\t');
                } else {
                    u.push_back(t[i]);
                }
            }
            m[line.substr(0, tab)] = u;
        }
        return m;
    }();
    return texts;
}

// An unknown name gives a marker text instead of an exception, so the comparison that asked for it
// fails and shows which name was missing.
std::string source(const std::string& name) {
    auto it = catalogue_source().find(name);
    return it == catalogue_source().end() ? "(no text " + name + ")" : it->second;
}

// The usage text is stored as numbered lines without their newlines, so one is added after each,
// the last included. A usage line added to the catalogue needs this bound raised.
std::string usage_source() {
    std::string s;
    for (int i = 1; i <= 17; ++i) s += source("usage" + std::to_string(i)) + "\n";
    return s;
}

// A whole run in this process, with the messages in UTF-8 or not.
RunResult run(bool utf8, const std::vector<std::string>& args) {
    // The flag is set on the conversion by the callback, so these tests don't go through the
    // environment; the tests that start the program cover that path.
    return run_prepared([&](Conversion& conv) { conv.con.utf8 = utf8; }, args);
}

// Converts zmd as dir/song.ZMD to dir/out.MID.
RunResult convert_song(bool utf8, const TempDir& dir, const Bytes& zmd, std::vector<std::string> args = {}) {
    // Each call overwrites song.ZMD, but whatever else the test put in the directory, such as
    // song.sig or a dump file, stays for the run to find.
    write_file(dir.file("song.ZMD"), zmd);
    args.push_back(dir.file("song.ZMD"));
    args.push_back("-o");
    args.push_back(dir.file("out.MID"));
    RunResult r = run(utf8, args);
    r.midi = read_file(dir.file("out.MID"));
    // Removed so that a later run in the same directory that writes nothing can't hand back this
    // run's data.
    std::remove(dir.file("out.MID").c_str());
    return r;
}

}  // namespace

TEST(Cp932, Characters) {
    // The rows also fix how much input one U+FFFD stands for. After a first byte, an ASCII second
    // byte survives: 85 40 gives U+FFFD and "@". A second byte past ASCII is used up with the
    // first: 85 9F gives a single U+FFFD. The user-defined area runs on without gaps, from F0 40
    // as U+E000 to F9 FC as U+E757.
    struct Case {
        const char* name;
        // Some literals are split, as in "\x80" "a", because a hex escape takes every hex digit
        // that follows and would swallow the letter.
        std::string cp932, utf8;
    } cases[] = {
        {"ASCII, backslash and tilde included", "a\\~\t\n", "a\\~\t\n"},
        {"kana and kanji", "\x83\x65\x83\x58\x83\x67\x8b\xc8", "テスト曲"},
        {"half-width katakana", "\xa1\xb1\xdf", "｡ｱﾟ"},
        {"full-width tilde and colon", "\x81\x60\x81\x46", "～："},
        {"NEC special characters", "\x87\x40\x87\x90", "①≒"},
        {"NEC-selected IBM extensions", "\xed\x40", "纊"},
        {"IBM extensions", "\xfa\x40\xfc\x4b", "ⅰ黑"},
        {"user-defined area", "\xf0\x40\xf9\xfc", "\xee\x80\x80\xee\x9d\x97"},
        {"bytes that are no character", "\x80" "a\xa0" "b\xfd\xfe\xff", "\uFFFDa\uFFFDb\uFFFD\uFFFD\uFFFD"},
        {"a first byte at the end", "ab\x83", "ab\uFFFD"},
        {"a first byte before ASCII", "\x81 x\x81\x7f", "\uFFFD x\uFFFD\x7f"},
        {"a pair that is no character, ASCII second", "\x85\x40", "\uFFFD@"},
        {"a pair that is no character, second past ASCII", "\x85\x9f" "a\x81\xfd" "b", "\uFFFDa\uFFFDb"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cp932_to_utf8(c.cp932), c.utf8);
    }
}

TEST(Cp932, CatalogueTextsReadAsTheirSource) {
    // Each string must be both the constant's name and the name in the source file, since source()
    // looks it up there. The constants hold code page 932 and the source UTF-8, so decoding the
    // one must give the other.
    const std::pair<const char*, std::string_view> texts[] = {
        {"no_input", text::no_input},
        {"mode_auto_unroll", text::mode_auto_unroll},
        {"modified_driver", text::modified_driver},
        {"three_inputs", text::three_inputs},
        {"label_mxdrv", text::label_mxdrv},
        {"label_old_switch", text::label_old_switch},
        {"undefined_waveform", text::undefined_waveform},
        {"undefined_common", text::undefined_common},
        {"mdd_loading", text::mdd_loading},
        {"sig_key_unsupported", text::sig_key_unsupported},
        {"sig_too_many_names", text::sig_too_many_names},
        {"cue_pair_count", text::cue_pair_count},
    };
    for (const auto& [name, bytes] : texts) {
        SCOPED_TRACE(name);
        EXPECT_EQ(cp932_to_utf8(bytes), source(name));
    }
    EXPECT_EQ(cp932_to_utf8(usage_text()), usage_source());
}

TEST(Cp932, WellFormedUtf8) {
    // The number of U+FFFD matters. A sequence that starts well and is cut off counts as one, so
    // E6 A5 gives one. Bytes that can't begin or continue a valid sequence count singly: ED A0 80
    // gives three, because A0 may not follow ED. This is the Unicode practice of replacing maximal
    // subparts.
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"well-formed text stays", "a楽:𝄞\xee\x80\x80", "a楽:𝄞\xee\x80\x80"},
        {"a stray continuation byte", "a\x80" "b", "a\uFFFDb"},
        {"a sequence cut off at the end", "a\xe6\xa5", "a\uFFFD"},
        {"a sequence cut off before ASCII", "\xe6\xa5:", "\uFFFD:"},
        {"an overlong form", "\xc0\xaf\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"a surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xf4\x90\x80\x80\xf5", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"code page 932 bytes", "\x8a\x79:", "\uFFFDy:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(well_formed_utf8(c.in), c.out);
    }
}

TEST(Locale, Utf8CodesetNames) {
    // Case and the hyphen don't matter, but the digits do, as UTF-16 shows. ANSI_X3.4-1968 is what
    // glibc reports as the codeset of the C locale.
    const std::pair<const char*, bool> cases[] = {
        {"UTF-8", true},     {"utf8", true},   {"UTF8", true},    {"ANSI_X3.4-1968", false},
        {"SHIFT_JIS", false}, {"CP932", false}, {"UTF-16", false}, {"", false},
    };
    for (const auto& [name, utf8] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(codeset_is_utf8(name), utf8);
    }
}

// Each case runs twice: without UTF-8 every byte is the catalogue's and the
// data's; with it the same texts arrive as well-formed UTF-8.
TEST(Messages, InUtf8AndAsTheyAre) {
    TempDir dir;
    const std::string typed = dir.file("曲.ZMD");  // typed on a UTF-8 terminal
    // The file has to exist and hold something other than music, so that the run gets as far as
    // the message that quotes the name.
    write_file(typed, std::string("not music"));
    const Bytes sjis_title = ZmdBuilder{}.with_common(cat({{0x7F}, str0("\x83\x65\x83\x58\x83\x67\x8b\xc8")})).build();
    // 0x80 is no character and 0x83 is a first byte with nothing after it. The UTF-8 run must show
    // A, U+FFFD, B, U+FFFD; the other run passes both bytes through.
    const Bytes broken_title = ZmdBuilder{}.with_common(cat({{0x7F}, str0("A\x80" "B\x83")})).build();
    ZmdBuilder modified;
    // This version value brings up the warning about a modified driver, while the conversion still
    // ends with code 0.
    modified.version = 0xF0;
    const Bytes label = ZmdBuilder{}.midi({0xA1, 1}).build();
    // Both texts stand unchanged in the expected output of both runs, which holds only while they
    // are plain ASCII.
    const std::string banner(text::banner), completed(text::completed);

    // The UTF-8 expectations are literals or come from the catalogue's source, not from
    // cp932_to_utf8, so a mistake in the decoder can't cancel itself out.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Bytes zmd;  // converted as song.ZMD before the args, when not empty
        int code;
        std::string out_bytes, err_bytes;  // without UTF-8
        std::string out_utf8, err_utf8;    // with it
    } cases[] = {
        {"usage text", {}, {}, 0, usage_text(), banner, usage_source(), banner},
        {"error", {"-l2"}, {}, 1, "", banner + std::string(text::no_input), "",
         banner + "Error: 入力ファイルが指定されていません。\n"},
        {"error quoting a typed name", {typed}, {}, 1, "", banner + fill(text::not_zmd, typed), "",
         banner + "Error: " + typed + "は ZMD形式のフォーマットではありません。\n"},
        {"warning", {}, modified.build(), 0, "", banner + std::string(text::modified_driver) + completed, "",
         banner + "Warning: 改造したZ-MUSICのデータは恐らく変換に失敗するでしょう。\n" + completed},
        {"progress line with a label", {}, label, 0, "",
         banner + "MIDI ch 01 converting..." + std::string(text::label_mxdrv) + "done.\n" + completed, "",
         banner + "MIDI ch 01 converting...[MXDRV風音色切替]done.\n" + completed},
        {"title in Shift-JIS", {}, sjis_title, 0, "",
         banner + "TITLE:\x83\x65\x83\x58\x83\x67\x8b\xc8\n" + completed, "", banner + "TITLE:テスト曲\n" + completed},
        {"title with bytes that are no character", {}, broken_title, 0, "", banner + "TITLE:A\x80" "B\x83\n" + completed,
         "", banner + "TITLE:A\uFFFDB\uFFFD\n" + completed},
        {"mode lines", {"-a", "-j"}, ZmdBuilder{}.build(), 0,
         std::string(text::mode_timer_a) + "\n" + std::string(text::mode_auto_unroll) + "\n", banner + completed,
         "TIMER-Aモードです。\n[do]～[loop]の展開回数を自動調整します。\n", banner + completed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes midi[2];
        // The flag doubles as the index into midi: 0 for the plain run, 1 for the UTF-8 run.
        for (bool utf8 : {false, true}) {
            SCOPED_TRACE(utf8 ? "UTF-8" : "code page 932");
            RunResult r = c.zmd.empty() ? run(utf8, c.args) : convert_song(utf8, dir, c.zmd, c.args);
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(r.out, utf8 ? c.out_utf8 : c.out_bytes);
            EXPECT_EQ(r.err, utf8 ? c.err_utf8 : c.err_bytes);
            // Checked for this run alone: the other one rightly holds code page 932 bytes, such as
            // a leading 0x83, that are not well-formed UTF-8.
            if (utf8) {
                EXPECT_TRUE(decode_utf8(r.out)) << r.out;
                EXPECT_TRUE(decode_utf8(r.err)) << r.err;
            }
            midi[utf8] = r.midi;
        }
        // The MIDI file keeps the bytes of the data, its title included.
        EXPECT_EQ(midi[0], midi[1]);
    }
}

TEST(Messages, ErrorFileInUtf8) {
    TempDir dir;
    RunResult r = run(true, {"-e", dir.file("err.txt"), "-l2"});
    EXPECT_EQ(r.code, 1);
    // With -e the error goes to the file and only the banner is left on standard error; the file
    // in turn holds no banner.
    EXPECT_EQ(r.err, std::string(text::banner));
    std::string file;
    for (uint8_t b : read_file(dir.file("err.txt"))) file.push_back(static_cast<char>(b));
    EXPECT_EQ(file, "Error: 入力ファイルが指定されていません。\n");
}

// The program itself, started with a locale in its environment.
TEST(Locale, TheProgramFollowsTheEnvironment) {
    // Only asks whether this machine has the locale. newlocale returns a null object when it
    // doesn't, and it leaves the locale of the test process alone.
    locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    const bool have_utf8 = utf8_locale != locale_t{};
    if (have_utf8) freelocale(utf8_locale);
    struct Case {
        const char* env;
        bool utf8;
    } cases[] = {
        {"LC_ALL=C.UTF-8", true}, {"LANG=C.UTF-8", true}, {"LC_CTYPE=C.UTF-8", true},
        {"LANG=C.UTF-8 LC_ALL=C", false}, {"LC_ALL=POSIX", false}, {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        // Rows that expect code page 932 need no UTF-8 locale and run on every machine.
        if (c.utf8 && !have_utf8) continue;
        // env -i clears the caller's own locale variables, which would otherwise decide the
        // result. The shell splits c.env at the space, so "LANG=C.UTF-8 LC_ALL=C" sets two
        // variables, of which LC_ALL wins. The banner on standard error is dropped.
        const std::string cmd = std::string("env -i ") + c.env + " '" MELKON_BINARY "' 2>/dev/null";
        std::FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[4096];
        // The pipe is read to its end before pclose; closing it earlier could stop the program
        // with SIGPIPE and spoil the exit status.
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        EXPECT_EQ(pclose(p), 0);
        EXPECT_EQ(out, c.utf8 ? usage_source() : usage_text());
    }
}

// Names of dump files stored in the music data are shown in UTF-8; the folder
// in front, taken from the song's name as typed, stays as typed.
TEST(Messages, DumpFileNamesFromTheData) {
    TempDir dir;
    const std::string stored = "\x89\xb9\x8c\xb9";  // "音源" in code page 932
    // The name on disk is the stored bytes plus .MDD, undecoded. The UTF-8 run must still open
    // this very file and change only what the message shows.
    write_file(dir.file(stored + ".MDD"), std::string("F0 41 F7\r\n"));
    const Bytes found = ZmdBuilder{}.with_common(cat({{0x62}, str0(stored)})).build();
    const Bytes missing = ZmdBuilder{}.with_common(cat({{0x62}, str0("\x8c\x87")})).build();  // "欠"
    const std::string banner(text::banner), completed(text::completed);
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8" : "code page 932");
        RunResult r = convert_song(utf8, dir, found);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, utf8 ? banner + " MDDファイル[" + dir.file("音源.MDD") + "]を読み込みます。\n" + completed
                              : banner + fill(text::mdd_loading, dir.file(stored + ".MDD")) + completed);
        // The dump's text became one exclusive event: after F0 comes the length 02, which counts
        // 41 and F7 but not the F0 itself.
        EXPECT_EQ(hex(track_events(r.midi, 0)), "0A F0 02 41 F7 00 FF 2F 00");
        r = convert_song(utf8, dir, missing);
        // A missing dump ends the run: code 1, no closing line, and a message with the stored name
        // and its extension but no folder.
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, utf8 ? banner + "欠.MDD:ファイルが存在しません。\n"
                              : banner + fill(text::mdd_missing, "\x8c\x87.MDD"));
    }
}

// A signature file written in a UTF-8 editor: its keys in UTF-8 (perhaps
// after a byte order mark) act as their code page 932 twins, and the values
// go into the MIDI file byte for byte.
TEST(Signature, KeysInUtf8) {
    // The values are the same bytes under either set of keys; the notice ends in a UTF-8 character
    // even below a code page 932 key.
    const std::string body[] = {"Piano\n", "(C) 2026 \xe4\xbd\x9c\n", "2=3/4\n", "3=Am\n"};
    const std::string cp932_keys[] = {"\x8a\x79:", "\x92\x98:", "\x94\x8f:", "\x92\xb2:"};
    const std::string utf8_keys[] = {"楽:", "著:", "拍:", "調:"};
    // Taking the keys as a reference to an array of four makes the compiler refuse a list of
    // another length, which would no longer pair up with body.
    auto file = [&](const std::string (&keys)[4]) {
        std::string s = "# comment\n";
        for (int i = 0; i < 4; ++i) s += keys[i] + body[i];
        return s;
    };
    const Bytes zmd = ZmdBuilder{}.midi({note(60, 48, 40)}).build();
    auto convert_with = [&](const std::string& sig, bool utf8) {
        // A fresh directory for each call, so no signature file from an earlier one is left. The
        // file is found by its name beside song.ZMD; no switch points to it.
        TempDir dir;
        write_file(dir.file("song.sig"), sig);
        RunResult r = convert_song(utf8, dir, zmd);
        EXPECT_EQ(r.code, 0) << r.err;
        // Shows that the file was really noticed. The checks are EXPECT because ASSERT needs a
        // function that returns void, and this lambda returns data.
        EXPECT_NE(r.err.find("song.sig:"), std::string::npos) << r.err;
        return r.midi;
    };
    // The reference for the comparisons below. Its contents are checked against written-out bytes
    // first, so that equal results can't merely mean that every variant was ignored.
    const Bytes twin = convert_with(file(cp932_keys), false);
    // The names, the notice and both signatures are all there.
    const std::string conductor = hex(track_events(twin, 0));
    // The length 0C is 12: nine ASCII characters, the trailing space included, and the three bytes
    // of the last character.
    EXPECT_NE(conductor.find("FF 02 0C 28 43 29 20 32 30 32 36 20 E4 BD 9C"), std::string::npos) << conductor;
    // 3/4 is stored as 03 and 02, the denominator being a power of two (2 to the 2nd is 4); 18 08
    // are 24 clocks per click and eight 32nds per quarter.
    EXPECT_NE(conductor.find("FF 58 04 03 02 18 08"), std::string::npos) << conductor;
    // A minor has no sharps or flats (00) and the minor flag set (01).
    EXPECT_NE(conductor.find("FF 59 02 00 01"), std::string::npos) << conductor;
    EXPECT_NE(hex(track_events(twin, 1)).find("FF 03 05 50 69 61 6E 6F"), std::string::npos);
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8" : "code page 932");
        EXPECT_EQ(convert_with(file(utf8_keys), utf8), twin);
        // The byte order mark comes before the comment line, which must still be taken as a
        // comment.
        EXPECT_EQ(convert_with("\xef\xbb\xbf" + file(utf8_keys), utf8), twin);
        EXPECT_EQ(convert_with(file(cp932_keys), utf8), twin);
    }
}

// A line quoted in a message is shown in the character set its key was
// written in.
TEST(Signature, QuotedLines) {
    const std::string banner(text::banner), completed(text::completed);
    struct Case {
        const char* name;
        std::string line;         // the last line, without its newline
        std::string shown_bytes;  // quoted without UTF-8
        std::string shown_utf8;   // quoted with it
    } cases[] = {
        {"code page 932 key", "\x8a\x79:\x83\x73\x83\x41\x83\x6d", "\x8a\x79:\x83\x73\x83\x41\x83\x6d", "楽:ピアノ"},
        {"UTF-8 key", "楽:ピアノ", "楽:ピアノ", "楽:ピアノ"},
        {"UTF-8 key, broken value", "著:\xe3\x83", "著:\xe3\x83", "著:\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool utf8 : {false, true}) {
            SCOPED_TRACE(utf8 ? "UTF-8" : "code page 932");
            TempDir dir;
            // The file is this one line with no newline at its end. The line is reported as a
            // format error, yet the run goes on and ends with code 0.
            write_file(dir.file("song.sig"), c.line);
            RunResult r = convert_song(utf8, dir, ZmdBuilder{}.build());
            EXPECT_EQ(r.code, 0);
            const std::string loading = utf8 ? dir.file("song.sig") + ":signatureファイルを読み込みます。\n"
                                             : fill(text::sig_loading, dir.file("song.sig"));
            // In UTF-8 a line with a code page 932 key is decoded, while one with a UTF-8 key is
            // kept and only its broken parts replaced: the cut-off E3 83 becomes one U+FFFD.
            // Without UTF-8 the bytes of the line appear as they are.
            const std::string quoted = utf8 ? c.shown_utf8 + ":data format error.\n"
                                            : fill(text::sig_data_format, c.shown_bytes);
            EXPECT_EQ(r.err, banner + loading + quoted + completed);
            if (utf8) {
                EXPECT_TRUE(decode_utf8(r.err));
            }
        }
    }
}

TEST(Locale, NamedButNotInstalled) {
    // A null pointer stands for a variable that is not set. LC_ALL comes before LC_CTYPE and that
    // before LANG; the first one set decides even when its answer is no. The codeset is what
    // follows the dot, up to any @, and a name without one is not UTF-8.
    struct Case {
        const char *lc_all, *lc_ctype, *lang;
        bool utf8;
    } cases[] = {
        {nullptr, nullptr, "xx_YY.UTF-8", true},
        {nullptr, nullptr, "xx_YY.utf8@euro", true},
        {"", nullptr, "xx_YY.UTF-8", true},             // an empty one is not set
        {"xx_YY.SJIS", nullptr, "xx_YY.UTF-8", false},  // the first that is set decides
        {nullptr, "xx_YY.UTF-8", "xx_YY.eucJP", true},
        {nullptr, nullptr, "xx_YY", false},
        {nullptr, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " + (c.lc_ctype ? c.lc_ctype : "-") + " " +
                     (c.lang ? c.lang : "-"));
        EXPECT_EQ(locale_name_is_utf8(c.lc_all, c.lc_ctype, c.lang), c.utf8);
    }
    // The program itself, in a locale that this machine does not have.
    TempDir dir;
    // Such a locale can't be loaded, so the answer has to come from the name in LANG.
    for (const bool utf8 : {true, false}) {
        SCOPED_TRACE(utf8);
        const std::string cmd = std::string("env -i LANG=xx_YY.") + (utf8 ? "UTF-8" : "SJIS") + " '" MELKON_BINARY
                                "' -h >'" + dir.file("out.txt") + "' 2>/dev/null";
        // Zero means that the shell started and the program, given -h, ended with code 0.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        const std::string usage = as_text(read_file(dir.file("out.txt")));
        // rfind with position 0 tries the start of the text only, so this compares the first usage
        // line as a prefix.
        EXPECT_EQ(usage.rfind(utf8 ? cp932_to_utf8(text::usage1) : std::string(text::usage1), 0), 0u) << usage;
    }
}
