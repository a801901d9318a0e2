// The ZMD container: the header check and the track table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "driver/container.h"
#include "run/conversion.h"
#include "support/run.h"
#include "text/catalogue.h"

using namespace melkon;
using namespace melkon::test;

namespace {

// Checks two steps that read a ZMD image: the header check, which returns the version byte or -1,
// and read_track_table, which fills in the track count and the start, end and channel code of the
// tracks. The table tests lay out an image with image_with_table and pass it through TableRead.
// Other tests convert a whole image, to show that a rejected header or track count leaves no
// output. Both steps are given data followed by four FF bytes, since a truncated image is read on
// into these marks.
Bytes with_end_marks(Bytes data) {
    data.insert(data.end(), 4, 0xFF);
    return data;
}

// A Conversion holding image (end marks added) whose common section ends at
// common_end, with its diagnostics in a temporary file.
struct TableRead {
    Conversion conv;
    std::FILE* err = std::tmpfile();
    int code = -1;  // -1: read without an error
    std::string message;

    TableRead(const Bytes& data, int64_t common_end) {
        conv.image = with_end_marks(data);
        // Counts the data without the end marks, so an offset into the marks is already outside
        // the image.
        conv.image_size = static_cast<int64_t>(data.size());
        conv.common_end = common_end;
        conv.con.err = err;
        try {
            read_track_table(conv);
        } catch (const FatalError& e) {
            code = e.code;
        }
        std::rewind(err);
        // One read is enough for the short messages expected here; text beyond 512 bytes would be
        // cut off.
        char buf[512];
        size_t n = std::fread(buf, 1, sizeof buf, err);
        message.assign(buf, n);
    }
    // The object owns the stream, and a copy would close it a second time, so build one in place
    // for each case.
    ~TableRead() { std::fclose(err); }
};

// An image whose common section's 0xFF lies at `end`, followed by the table bytes.
Bytes image_with_table(size_t end, const Bytes& table) {
    Bytes img(end + 1, 0x00);
    img[end] = 0xFF;
    // Pads to the first even offset behind the FF. With end 9 the image is already 10 bytes long
    // and the table goes to 10; with end 0x100 or 0x101 it goes to 0x102.
    img.resize(end % 2 == 0 ? end + 2 : end + 1, 0x00);
    img.insert(img.end(), table.begin(), table.end());
    return img;
}

}  // namespace

TEST(Header, Signature) {
    struct Case {
        const char* name;
        Bytes data;
        // An int, so that a version byte of FF comes back as 255 and stays distinct from the -1 of
        // a bad header.
        int expected;
    } cases[] = {
        {"10 and version 2", cat({{0x10}, {'Z', 'm', 'u', 'S', 'i', 'C'}, {0x20}}), 0x20},
        {"1A and version 2.1", cat({{0x1A}, {'Z', 'm', 'u', 'S', 'i', 'C'}, {0x21}}), 0x21},
        {"any version byte", cat({{0x10}, {'Z', 'm', 'u', 'S', 'i', 'C'}, {0x35}}), 0x35},
        {"other first byte", cat({{0x11}, {'Z', 'm', 'u', 'S', 'i', 'C'}, {0x20}}), -1},
        {"letters in the wrong case", cat({{0x10}, {'Z', 'M', 'U', 'S', 'I', 'C'}, {0x20}}), -1},
        // Seven bytes: the version is the first end mark.
        {"no version byte", cat({{0x10}, {'Z', 'm', 'u', 'S', 'i', 'C'}}), 0xFF},
        {"cut in the signature", {0x10, 'Z', 'm'}, -1},
        {"empty", {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_zmd_header(with_end_marks(c.data)), c.expected);
    }
}

// The high half of the version byte decides: 3 ends the run, F draws a message but converts, and
// the other values tried convert without remark.
TEST(Header, ReactionsToTheVersion) {
    const std::string converted = banner() + std::string(text::completed);
    struct Case {
        const char* name;
        uint8_t signature, version;
        int code;
        std::string err;
    } cases[] = {
        {"version 2", 0x10, 0x20, 0, converted},
        {"version 2 with 1A", 0x1A, 0x21, 0, converted},
        {"version 0", 0x10, 0x00, 0, converted},
        {"version 1", 0x10, 0x1F, 0, converted},
        {"version 4 to 14", 0x10, 0xE3, 0, converted},
        {"version 3", 0x10, 0x30, 1, banner() + std::string(text::v3_data)},
        {"version 3, any low nibble", 0x1A, 0x3C, 1, banner() + std::string(text::v3_data)},
        {"modified driver", 0x10, 0xF0, 0, banner() + std::string(text::modified_driver) + std::string(text::completed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZmdBuilder b;
        b.signature = c.signature;
        b.version = c.version;
        RunResult r = convert(b.build());
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
        // Output must be missing exactly when the run failed.
        EXPECT_EQ(r.midi.empty(), c.code != 0);
    }
}

TEST(Header, NotZmdNamesTheFileAndWritesNothing) {
    TempDir dir;
    write_file(dir.file("notes.txt"), std::string("just some text"));
    RunResult r = run_melkon({dir.file("notes.txt"), "-o", dir.file("out")});
    EXPECT_EQ(r.code, 1);
    std::string expected(text::not_zmd);
    expected.replace(expected.find("%s"), 2, dir.file("notes.txt"));
    EXPECT_EQ(r.err, banner() + expected);
    // The name given to -o has no extension; a successful run would have written out.MID.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.MID")));
}

TEST(TrackTable, StartsAtTheFirstEvenOffsetAfterTheCommonSection) {
    // One track whose stored offset is 0: it starts right after its 4-byte
    // field, at its own assignment word.
    const Bytes table = cat({be16(1), be32(0), {0x00, 0x09}});
    // An even and an odd end lead to the same table offset, 0x102, so the expected values are
    // shared.
    for (size_t end : {size_t{0x100}, size_t{0x101}}) {
        SCOPED_TRACE(end);
        TableRead t(image_with_table(end, table), static_cast<int64_t>(end));
        ASSERT_EQ(t.code, -1) << t.message;
        EXPECT_EQ(t.conv.track_count, 1);
        // The table's offset, 2 bytes of track count and the 4-byte field of the entry, with a
        // stored offset of 0 added.
        EXPECT_EQ(t.conv.track_start[1], 0x102 + 2 + 4);
        EXPECT_EQ(t.conv.channel_code[1], 0x09);
        // The last track has no successor to bound it, so it gets this fixed value instead of the
        // image size.
        EXPECT_EQ(t.conv.track_end[1], 0x2000000);
    }
}

TEST(TrackTable, EntriesInOrder) {
    // Offsets count from the byte after each 4-byte field; a negative one
    // points back into the image.
    const Bytes table = cat({be16(4), be32(30), {0x00, 0x09}, be32(40), {0x12, 0x80}, be32(0xFFFFFFF0), {0x00, 0x0A},
                             be32(0), {0x00, 0x01}});
    // The count takes 2 bytes and an entry 6, so the bytes after the four offset fields are at 16,
    // 22, 28 and 34. The stored offsets are added to these.
    Bytes img = image_with_table(9, table);  // table at 10
    // Makes the image long enough for the starts 46 and 62; in a shorter one they would be moved
    // to the end of the data.
    img.resize(100, 0xFF);
    TableRead t(img, 9);
    ASSERT_EQ(t.code, -1) << t.message;
    ASSERT_EQ(t.conv.track_count, 4);
    EXPECT_EQ(t.conv.track_start[1], 16 + 30);
    EXPECT_EQ(t.conv.track_start[2], 22 + 40);
    // FFFFFFF0 is read as signed, -16, which puts this track at 12.
    EXPECT_EQ(t.conv.track_start[3], 28 - 16);
    EXPECT_EQ(t.conv.track_start[4], 34);
    // The code is the low byte of the assignment word; the 12 in the high byte has no effect on
    // it.
    EXPECT_EQ(t.conv.channel_code[2], 0x80);
    EXPECT_EQ(t.conv.channel_code[3], 0x0A);
    // Each track ends where the next starts, even when that lies before it.
    EXPECT_EQ(t.conv.track_end[1], 62);
    EXPECT_EQ(t.conv.track_end[2], 12);
    EXPECT_EQ(t.conv.track_end[3], 34);
    EXPECT_EQ(t.conv.track_end[4], 0x2000000);
}

TEST(TrackTable, EntriesPointingOutsideTheImageStartAtItsEnd) {
    const Bytes table = cat({be16(2), be32(0x7FFFFFF0), {0x00, 0x09}, be32(0x80000000), {0x00, 0x09}});
    TableRead t(image_with_table(9, table), 9);
    ASSERT_EQ(t.code, -1) << t.message;
    const int64_t data_end = 10 + 2 + 12;
    EXPECT_EQ(t.conv.track_start[1], data_end);
    EXPECT_EQ(t.conv.track_start[2], data_end);
    // Each such track is named once, with where its entry points.
    EXPECT_EQ(t.message, formatted(text::track_start_outside, 1, 16LL + 0x7FFFFFF0) +
                             formatted(text::track_start_outside, 2, static_cast<long long>(22 - int64_t{0x80000000})));
    // The first track's bound is where the second was meant to start.
    EXPECT_EQ(t.conv.track_end[1], 22 - int64_t{0x80000000});
}

TEST(TrackTable, EntriesCutOffByTheEndOfTheFileReadAsEndMarks) {
    // Two tracks counted, one and a half entries present.
    const Bytes table = cat({be16(2), be32(2), {0x00, 0x0B}, {0x00, 0x00}});
    TableRead t(image_with_table(9, table), 9);
    ASSERT_EQ(t.code, -1) << t.message;
    EXPECT_EQ(t.conv.track_start[1], 18);
    EXPECT_EQ(t.conv.channel_code[1], 0x0B);
    // 00 00 and two end marks: offset 0x0000FFFF from 22, outside the image.
    EXPECT_EQ(t.conv.track_start[2], 20);
    EXPECT_EQ(t.conv.channel_code[2], 0xFF);
    // The whole track is lost: the second track is named, at its entry.
    EXPECT_EQ(t.message, formatted(text::track_table_cut, 2, 18LL));
}

// The warnings for n tracks whose entries lie past the end of the file.
std::string cut_entries(int n) {
    std::string s;
    for (int k = 1; k <= n; ++k) s += formatted(text::track_table_cut, k, static_cast<long long>(12 + 6 * (k - 1)));
    return s;
}

TEST(TrackTable, Counts) {
    auto message = [](std::string_view fmt, int n) {
        char buf[256];
        std::snprintf(buf, sizeof buf, std::string(fmt).c_str(), n);
        return std::string(buf);
    };
    struct Case {
        const char* name;
        Bytes table;
        int code;
        std::string err;
    } cases[] = {
        {"none", be16(0), -1, ""},
        {"78 fit", cat({be16(78), Bytes(78 * 6, 0x00)}), -1, ""},
        {"3, but the file ends before their entries", be16(3), -1, cut_entries(3)},
        {"79 do not", be16(79), 1, message(text::too_many_tracks, 79)},
        {"negative", be16(0x8000), 1, message(text::negative_tracks, -32768)},
        {"-1", be16(0xFFFF), 1, message(text::negative_tracks, -1)},
        // A table in the end marks counts FF FF.
        {"no table at all", {}, 1, message(text::negative_tracks, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableRead t(image_with_table(9, c.table), 9);
        EXPECT_EQ(t.code, c.code);
        EXPECT_EQ(t.message, c.err);
    }
}

TEST(TrackTable, TooManyTracksEndsTheRunBeforeAnythingIsWritten) {
    ZmdBuilder b;
    // Empty tracks still count towards the limit, so they are enough to pass it.
    for (int i = 0; i < 79; ++i) b.midi({});
    RunResult r = convert(b.build());
    EXPECT_EQ(r.code, 1);
    char buf[256];
    std::snprintf(buf, sizeof buf, std::string(text::too_many_tracks).c_str(), 79);
    EXPECT_EQ(r.err, banner() + buf);
    EXPECT_TRUE(r.midi.empty());

    ZmdBuilder fit;
    for (int i = 0; i < 78; ++i) fit.midi({});
    RunResult ok = convert(fit.build());
    ASSERT_EQ(ok.code, 0) << ok.err;
    // Byte 11 is the low byte of the track count in the MIDI header: 78 tracks and the conductor
    // track make 79. The header is a chunk too, hence 80 chunks.
    EXPECT_EQ(ok.midi[11], 79);
    EXPECT_EQ(chunks(ok.midi).size(), 80u);
}
