// Writes the seed corpora of the two fuzz targets: one small piece for every
// track command code (with every sub-command of 0xC0) and every common
// command, and a few pieces that reach repeats, the endless section, waits
// and signals, cue points, the tempo map, a signature file and a dump file.
//
//   make_seeds DIR    writes DIR/raw/*, DIR/structured/*, DIR/memory/*, DIR/info/* and DIR/batch/*
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "track/command_table.h"

using namespace melkon::fuzz;

namespace {

// Joins the pieces in order with nothing between them, so callers must supply counts, terminators
// and jump distances themselves.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

const Bytes note{0x3C, 0x30, 0x28};  // key 60, step 48, gate 40

// Plausible operand bytes: small counts, mid-range values.
Bytes operands(size_t n) {
    // The pattern starts again after eight bytes: operands(10) ends in 0x00, 0x02, 0x10.
    static const uint8_t pattern[] = {0x02, 0x10, 0x30, 0x01, 0x40, 0x05, 0x7F, 0x00};
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(pattern[i % sizeof pattern]);
    return b;
}

// One command with operands fit for its kind.
Bytes command(uint8_t code) {
    // The table decides how long the command is, so a change to an entry's kind or size there
    // changes the seed made from it here.
    const melkon::CommandEntry& e = melkon::command_table()[code];
    switch (e.kind) {
    case melkon::OperandKind::fixed:
        // The general pattern would start with 0x02, but the repeats built in this file put 0xCF
        // first and then the number of passes, here 2.
        if (code == 0xC1) return {0xC1, 0xCF, 0x02};
        return cat({{code}, operands(e.size)});
    case melkon::OperandKind::counted:
        // The two bytes after the code are a big-endian count, 0x0003, and must match the three
        // data bytes that follow.
        return cat({{code, 0x00, 0x03}, {0x90, 0x3C, 0x64}});
    case melkon::OperandKind::until_ff:
        // The data may hold no 0xFF before the last byte, since the first one ends the command.
        return cat({{code, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, {0xFF}});
    }
    return {code};
}

// Holds a piece in structured form, from which main() derives both the raw and the structured
// payload. The name serves as the file name and as the key that batches() looks up, so a duplicate
// would overwrite another seed's file.
struct Seed {
    std::string name;
    Structured zmd;
    FuzzInput options;  // switches, signature and dump file; payload unused
};

// Gives every track the same channel byte and leaves raw false, so the command lists passed in
// carry no end byte of their own.
Structured piece(Bytes common, std::initializer_list<Bytes> tracks, uint8_t channel = 9) {
    Structured s;
    s.common = std::move(common);
    for (const Bytes& t : tracks) s.tracks.push_back({channel, false, t});
    return s;
}

// 0x05 tempo 120, then 0xFF.
const Bytes tempo120{0x05, 0x00, 0x78};

std::vector<Seed> seeds() {
    std::vector<Seed> v;
    char name[32];
    // Covers 0x00 to 0xFE, giving track_00 to track_fe. The note after each command gives it
    // something to act on.
    for (int c = 0; c < 0xFF; ++c) {
        std::snprintf(name, sizeof name, "track_%02x", c);
        v.push_back({name, piece(tempo120, {cat({command(static_cast<uint8_t>(c)), note})}), {}});
    }
    // The loop above gives 0xC0 just one set of operands, so its sub-commands 0x00 to 0x0F get
    // seeds of their own, with a note on either side.
    for (int sub = 0; sub <= 0x0F; ++sub) {
        std::snprintf(name, sizeof name, "score_c0_%02x", sub);
        v.push_back({name, piece({}, {cat({note, {0xC0, static_cast<uint8_t>(sub)}, note})}), {}});
    }
    // Common commands.
    const Bytes block56 = operands(56);
    // These sections leave out the closing 0xFF, which is added when the file is laid out. Inner
    // lengths are written by hand: 0x00, 0x08 after 0x18 matches the eight bytes from 0xF0 to
    // 0xF7.
    const std::pair<const char*, Bytes> common[] = {
        {"common_04", cat({{0x04}, block56})},
        {"common_05", tempo120},
        {"common_15", {0x15}},
        {"common_18", {0x18, 0x00, 0x08, 0xF0, 0x41, 0x10, 0x42, 0x12, 0x00, 0x41, 0xF7}},
        {"common_1b", cat({{0x1B}, block56})},
        {"common_40", cat({{0x40}, operands(19), {0x00, 0x01}, text("pcm"), {0x00}})},
        {"common_42", {0x42, 0x01, 0x00, 0x00, 0x01, 0xE0}},
        {"common_4a", {0x4A, 0x00, 0x04, 0x08, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x40, 0xFF, 0xC0, 0x00, 0x00}},
        {"common_60", cat({{0x60}, text("pcm"), {0x00}})},
        {"common_61", cat({{0x61}, text("a comment"), {0x00}})},
        {"common_62", cat({{0x62}, text("X.MDD"), {0x00}})},
        {"common_63", cat({{0x63}, text("pcm"), {0x00}})},
        {"common_7f", cat({{0x7F}, text("Title"), {0x00}})},
        {"common_undefined", {0x33}},
    };
    const Bytes dump = text("F0 41 10 42 12 40 00 7F 00 41 F7\r\n* comment\r\nF0 7E 7F 09 01 F7\r\n");
    for (const auto& [n, bytes] : common) {
        Seed s{n, piece(bytes, {note}), {}};
        // The dump goes with the one command that names X.MDD, the name the dump is written under.
        // The std::string makes this a comparison of text; two char pointers would compare
        // addresses.
        if (std::string(n) == "common_62") s.options.dump = dump;
        v.push_back(s);
    }
    // Structures.
    v.push_back({"repeat", piece({}, {cat({{0xC1, 0xCF, 0x02}, note, {0xC2, 0x00, 0x08}})}), {}});
    v.push_back({"endings",
                 piece({}, {cat({{0xC1, 0xCF, 0x03}, note, {0xC3, 0x01, 0x00, 0x03}, note, {0xC4, 0x00, 0x03}, note,
                                 {0xC2, 0x00, 0x17}})}),
                 {}});
    v.push_back({"do_loop", piece({}, {cat({note, {0xC0, 0x09}, note, {0xC0, 0x0A}, note})}), {}});
    // Nothing stands between 0x09 and 0x0A, so the section takes no time and going round it never
    // moves the track forward.
    v.push_back({"do_loop_zero_time", piece({}, {cat({note, {0xC0, 0x09, 0xC0, 0x0A}})}), {}});
    v.push_back({"dc_fine", piece({}, {cat({note, {0xC0, 0x08}, note, {0xC0, 0x03}})}), {}});
    v.push_back({"ds_coda",
                 piece({}, {cat({{0xC0, 0x04}, note, {0xC0, 0x07}, note, {0xC0, 0x05}, {0xC0, 0x06}, note})}), {}});
    {
        // Eight levels of 255 passes around a one-tick note.
        Bytes t;
        // Played in full, eight nested levels come to 255^8, about 1.8e19 notes, so this piece
        // puts the bounds on a run to work.
        for (int i = 0; i < 8; ++i) t = cat({t, {0xC1, 0xCF, 0xFF}});
        t = cat({t, {0x3C, 0x01, 0x01}});
        for (int i = 0; i < 8; ++i) {
            const int back = 3 + 3 + 5 * i + 3 * i;  // note, own operand, inner C2s, C1 bytes after 0xCF
            t = cat({t, {0xC2, 0x00, static_cast<uint8_t>(back)}});
        }
        v.push_back({"repeat_bomb", piece({}, {t}), {}});
    }
    v.push_back({"sync", piece({}, {cat({note, {0xAF, 0x01}, note}), cat({{0x83}, note})}), {}});
    v.push_back({"tempo_map", piece(tempo120, {cat({note, {0x91, 0x00, 0x60}, note, {0x95, 0x00, 0x10}, note}),
                                               cat({{0x90, 0x00, 0xC8}, note, {0x92, 0x00, 0x08}, note})}),
                 {}});
    // With 48 steps a note, 0x0C comes at step 48 in the first track and 96 in the second, while
    // 0x0B comes at step 144 in both.
    v.push_back({"cue_points", piece({}, {cat({note, {0xC0, 0x0C}, note, note, {0xC0, 0x0B}, note}),
                                          cat({note, note, {0xC0, 0x0C}, note, {0xC0, 0x0B}})}),
                 {}});
    v.push_back({"chord_strum", piece({}, {cat({{0xE2, 0x00, 0x30, 0x00, 0x28, 0x02, 0x3C, 0x40, 0x43, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0xFF},
                                                 {0x3C, 0x30, 0xFF}, note})}),
                 {}});
    v.push_back({"effects", piece({}, {cat({command(0xE1), command(0xBD), command(0xBB), command(0xD6),
                                             command(0xE6), note, command(0xA6), note, note})}),
                 {}});
    // The one seed with channel byte 0; the others keep the default 9.
    v.push_back({"fm_track", piece({}, {cat({command(0xA0), note})}, 0), {}});
    {
        Seed s{"signature", piece({}, {note, note}), {}};
        // A hex escape runs on for as long as hex digits follow, so the colon after each pair also
        // ends the escape. The piece has two tracks, matching the two name lines.
        s.options.signature =
            text("* names, copyright, time and key signatures\n\x8a\x79:Piano\n\x8a\x79:Bass\n\x92\x98:Made here\n"
                 "\x94\x8f:4/4, 3=3 / 4\n\x92\xb2:C, 5=Am, 9=Bb\n");
        v.push_back(s);
    }
    // -k (loop points) over the endless section, in one track and in two
    // that reach it together, and -e (the messages into a file).
    {
        Seed s{"loop_points", piece({}, {cat({note, {0xC0, 0x09}, note, {0xC0, 0x0A}, note})}), {}};
        // In the second switch byte 0x20 stands for -k, and 0x40 further down for -e.
        s.options.switch_bits[1] = 0x20;
        v.push_back(s);
        // Assigning a whole Seed also resets its options, so the switch bits have to be set again
        // after it.
        s = {"loop_points_two_tracks",
             piece({}, {cat({note, {0xC0, 0x09}, note, {0xC0, 0x0A}}), cat({note, {0xC0, 0x09}, note, {0xC0, 0x0A}})}), {}};
        s.options.switch_bits[1] = 0x20;
        v.push_back(s);
        s = {"error_file", piece({}, {cat({{0x82, 0x01}, note})}), {}};
        s.options.switch_bits[1] = 0x40;
        v.push_back(s);
    }
    return v;
}

// Batches of a few of the seeds each, with the switches of the first.
std::vector<std::pair<std::string, FuzzInput>> batches(const std::vector<Seed>& all) {
    std::vector<std::pair<std::string, FuzzInput>> v;
    const char* groups[][3] = {
        {"repeat", "tempo_map", "cue_points"}, {"sync", "signature", "do_loop"}, {"effects", "fm_track", "chord_strum"},
        {"loop_points", "loop_points_two_tracks", "dc_fine"}, {"repeat_bomb", "ds_coda", "track_e6"},
        {"common_62", "common_7f", "error_file"},
    };
    // Returns a reference into the caller's list. Renaming a seed that a group uses ends the
    // program with an exception instead of quietly leaving it out.
    auto find = [&](const std::string& name) -> const Seed& {
        for (const Seed& s : all)
            if (s.name == name) return s;
        throw std::runtime_error("no seed " + name);
    };
    for (const auto& g : groups) {
        std::vector<Structured> files;
        for (const char* name : g) files.push_back(find(name).zmd);
        // No seed sets the number, so it is 0 here and the full batch runs on 2 + 0 % 3 = 2
        // threads.
        FuzzInput in = find(g[0]).options;
        // An input has room for one signature and one dump, so these are taken from whichever
        // member has them, the last one winning. The group led by "sync" gets its signature from
        // its second member this way.
        for (const char* name : g) {
            const Seed& s = find(name);
            if (!s.options.signature.empty()) in.signature = s.options.signature;
            if (!s.options.dump.empty()) in.dump = s.options.dump;
        }
        in.payload = encode_batch(files);
        v.push_back({std::string("batch_") + g[0], in});
        // Two files of the group, on three threads.
        files.pop_back();
        // The payload holds its own file count and lengths, so it must be encoded again after a
        // file is dropped. Number 1 then gives 2 + 1 % 3 = 3 threads, one more than there are
        // files.
        in.payload = encode_batch(files);
        in.number = 1;
        v.push_back({std::string("batch_two_") + g[0], in});
    }
    return v;
}

// Binary mode keeps the bytes exact on platforms that translate line ends. An existing file of the
// same name is replaced, but files left by seeds since renamed or removed stay in the directory.
void write(const std::filesystem::path& p, const Bytes& b) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + p.string());
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // Creates DIR itself when needed and accepts directories that already exist, so the tool can
    // be run again on the same place.
    std::filesystem::create_directories(dir / "raw");
    std::filesystem::create_directories(dir / "structured");
    std::filesystem::create_directories(dir / "batch");
    std::filesystem::create_directories(dir / "memory");
    std::filesystem::create_directories(dir / "info");
    int info_mode = 0;
    const std::vector<Seed> all = seeds();
    for (const Seed& s : all) {
        // One copy is changed step by step and written after each change, so the order matters:
        // the raw payload goes out first, and the structured one that replaces it serves the other
        // directories.
        FuzzInput in = s.options;
        in.payload = build_zmd(s.zmd);
        write(dir / "raw" / s.name, encode_input(in));
        in.payload = encode_structured(s.zmd);
        write(dir / "structured" / s.name, encode_input(in));
        write(dir / "memory" / s.name, encode_input(in));
        // The same through standard input and output.
        in.number |= 0x80;
        write(dir / "memory" / (s.name + "_streams"), encode_input(in));
        // Each of the six summaries and listings in turn, and with -k.
        in.number = static_cast<uint8_t>(info_mode++ % 6);
        write(dir / "info" / s.name, encode_input(in));
    }
    for (const auto& [name, in] : batches(all)) write(dir / "batch" / name, encode_input(in));
    return 0;
}
