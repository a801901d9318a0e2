// Standard MIDI File primitives: variable-length numbers, running status, the
// header and big-endian fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "smf/smf.h"
#include "support/run.h"

using namespace melkon;
using melkon::test::hex;

TEST(VarLen, Forms) {
    struct Case {
        int32_t value;
        const char* bytes;
    } cases[] = {
        {0, "00"},
        {0x7F, "7F"},
        {0x80, "81 00"},
        {0x3FFF, "FF 7F"},
        {0x4000, "81 80 00"},
        {0x1FFFFF, "FF FF 7F"},
        {0x200000, "81 80 80 00"},
        {0x0FFFFFFF, "FF FF FF 7F"},
        // A negative value is its low seven bits in one byte.
        {-1, "7F"},
        {-128, "00"},
        {-127, "01"},
        // Values past 28 bits do not fit a delta time; the largest one is
        // written so the file stays readable.
        {0x10000000, "FF FF FF 7F"},
        {INT32_MAX, "FF FF FF 7F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Bytes out;
        int n = write_var_len(out, c.value);
        EXPECT_EQ(hex(out), c.bytes);
        EXPECT_EQ(n, static_cast<int>(out.size()));
        EXPECT_EQ(var_len_size(c.value), n);
        ChunkBytes chunk;  // the chunk's writer gives the same bytes
        EXPECT_EQ(write_var_len(chunk, c.value), n);
        EXPECT_EQ(hex(chunk), c.bytes);
        if (c.value >= 0 && c.value <= 0x0FFFFFFF) {
            int32_t back = -1;
            EXPECT_EQ(read_var_len(out.data(), out.data() + out.size(), back), n);
            EXPECT_EQ(back, c.value);
        }
    }
}

TEST(VarLen, SizeAgreesWithTheWriterAcrossTheRange) {
    // Every value near a boundary of the forms, and a sweep between them.
    std::vector<int32_t> values;
    for (int32_t edge : {0x80, 0x4000, 0x200000, 0x10000000})
        for (int32_t d = -3; d <= 3; ++d) values.push_back(edge + d);
    for (int64_t v = 0; v <= 0x0FFFFFFF; v += 9973) values.push_back(static_cast<int32_t>(v));
    for (int32_t v : values) {
        uint8_t buf[4];
        ASSERT_EQ(var_len_size(v), write_var_len(buf, v)) << v;
    }
}

TEST(VarLen, ReaderStaysInsideItsBytes) {
    const Bytes endless = {0x81, 0x82, 0x83, 0x84, 0x85, 0x86};
    int32_t v = 0;
    // Four bytes at most, and never past the end given.
    EXPECT_EQ(read_var_len(endless.data(), endless.data() + endless.size(), v), 4);
    EXPECT_EQ(read_var_len(endless.data(), endless.data() + 2, v), 2);
    EXPECT_EQ(read_var_len(endless.data(), endless.data(), v), 0);
}

TEST(RunningStatus, OnWritesARepeatedStatusOnceOffWritesEvery) {
    struct Event {
        int32_t delta;
        uint8_t status, d1;
        int d2;  // -1: a two-byte event
        int size;
    };
    struct Case {
        const char* name;
        uint8_t mode;
        std::vector<Event> events;
        const char* bytes;
    };
    const Case cases[] = {
        {"on",
         0xFE,
         {{0, 0x90, 60, 100, 4}, {10, 0x90, 62, 100, 3}, {0x80, 0x90, 64, 100, 4}, {0, 0xC0, 5, -1, 3},
          {0, 0xC0, 6, -1, 2}},
         "00 90 3C 64 0A 3E 64 81 00 40 64 00 C0 05 00 06"},
        {"off",
         0xFF,
         {{0, 0x90, 60, 100, 4}, {0, 0x90, 62, 100, 4}, {0, 0xD0, 7, -1, 3}, {0, 0xD0, 8, -1, 3}},
         "00 90 3C 64 00 90 3E 64 00 D0 07 00 D0 08"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningStatus rs;
        rs.reset(c.mode);
        ChunkBytes out;
        for (const Event& e : c.events) {
            const int n = e.d2 < 0 ? write_event2(out, rs, e.delta, e.status, e.d1)
                                   : write_event3(out, rs, e.delta, e.status, e.d1, static_cast<uint8_t>(e.d2));
            EXPECT_EQ(n, e.size);
        }
        EXPECT_EQ(hex(out), c.bytes);
    }
}

TEST(RunningStatus, ResetAfterAMetaEventBringsTheStatusBack) {
    RunningStatus rs;
    rs.reset(0xFE);
    ChunkBytes out;
    write_event3(out, rs, 0, 0xB0, 7, 100);
    const uint8_t meta[] = {0x00, 0xFF, 0x01, 0x00};
    for (uint8_t b : meta) out.push_back(b);
    rs.reset(0xFE);
    write_event3(out, rs, 0, 0xB0, 10, 64);
    EXPECT_EQ(hex(out), "00 B0 07 64 00 FF 01 00 00 B0 0A 40");
}

TEST(DataByte, ValuesOutsideTheRangeStopAtItsEnds) {
    const std::pair<int32_t, int> cases[] = {{INT32_MIN, 0}, {-1, 0}, {0, 0}, {64, 64}, {127, 127}, {128, 127}, {0x1FF, 127}};
    for (const auto& [value, byte] : cases) EXPECT_EQ(data_byte(value), byte) << value;
}

TEST(Header, MThd) {
    uint8_t h[14];
    write_mthd(h, 3, 192 / 4);
    EXPECT_EQ(hex(Bytes(h, h + 14)), "4D 54 68 64 00 00 00 06 00 01 00 03 00 30");
    write_mthd(h, 0x101, 0x12345);  // low 8 bits of the count, low 16 of the division
    EXPECT_EQ(hex(Bytes(h + 10, h + 14)), "00 01 23 45");
}

TEST(BigEndian, Fields) {
    uint8_t b[4];
    write_be32(b, 0x12345678);
    EXPECT_EQ(hex(Bytes(b, b + 4)), "12 34 56 78");
    EXPECT_EQ(read_be32(b), 0x12345678u);
    write_be16(b, 0xFEDC);
    EXPECT_EQ(read_be16(b), 0xFEDCu);
    const uint8_t high[4] = {0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(static_cast<int32_t>(read_be32(high)), -2);
    EXPECT_EQ(static_cast<int16_t>(read_be16(high)), -1);
}

TEST(TrackBuffer, StartsWithTheChunkHeaderAndFinishesItsLength) {
    TrackBuffer t(16);
    EXPECT_EQ(hex(t.bytes), "4D 54 72 6B 00 00 00 00");
    const uint8_t eot[] = {0x00, 0xFF, 0x2F, 0x00};
    t.bytes.insert(t.bytes.end(), eot, eot + 4);
    t.finish();
    EXPECT_EQ(t.length(), 4u);
    EXPECT_EQ(hex(t.bytes), "4D 54 72 6B 00 00 00 04 00 FF 2F 00");
}

// The edits the passes make on a chunk: inserting a piece of the chunk into
// itself just when it has to grow, and growing far past its first room with
// every byte kept.
TEST(ChunkBytes, EditsKeepEveryByte) {
    ChunkBytes b;
    const uint8_t head[] = {1, 2, 3, 4};
    b.insert(b.end(), head, head + 4);
    b.resize(b.capacity());  // full: the next insertion moves the bytes
    b.insert(b.begin() + 1, b.begin() + 2, b.begin() + 4);  // its source among them
    b.resize(8);
    EXPECT_EQ(hex(b), "01 03 04 02 03 04 00 00");
    b.insert(b.end(), {9, 8});
    for (int i = 0; i < 100000; ++i) write_var_len(b, i);
    EXPECT_EQ(b.size(), 10u + 128 + 2 * (16384 - 128) + 3 * (100000 - 16384));
    EXPECT_EQ(hex(ChunkBytes(b.begin() + 6, b.begin() + 11)), "00 00 09 08 00");
    EXPECT_EQ(hex(ChunkBytes(b.end() - 3, b.end())), "86 8D 1F");  // 99999
    b.resize(2);
    b.resize(4, 0x7F);
    EXPECT_EQ(hex(b), "01 03 7F 7F");
}

// A chunk of megabytes (a long piece with its effects rendered) grows, is
// copied, edited and handed over through the sizes where its memory changes
// hands, and keeps every byte.
TEST(ChunkBytes, LargeChunksKeepEveryByte) {
    const auto pattern = [](size_t i) { return static_cast<uint8_t>(i * 7 + (i >> 12)); };
    // The pattern's first n bytes lie at `from`.
    const auto holds = [&](const ChunkBytes& c, size_t from, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (c[from + i] != pattern(i)) return false;
        return true;
    };
    const size_t total = (20u << 20) + 12345;  // past the part in huge pages
    ChunkBytes b;
    for (size_t i = 0; i < total;) {
        uint8_t* p = b.room(1000);
        const size_t n = std::min<size_t>(1000, total - i);
        for (size_t j = 0; j < n; ++j) p[j] = pattern(i + j);
        b.commit(p + n);
        i += n;
    }
    ASSERT_EQ(b.size(), total);
    EXPECT_TRUE(holds(b, 0, total));

    // An insertion at the front moves every byte of the full chunk.
    b.resize(b.capacity());
    const uint8_t head[] = {0xAA, 0xBB};
    b.insert(b.begin(), head, head + 2);
    EXPECT_EQ(hex(ChunkBytes(b.begin(), b.begin() + 3)), "AA BB 00");
    EXPECT_TRUE(holds(b, 2, total));

    ChunkBytes copy(b);
    EXPECT_EQ(copy.size(), b.size());
    EXPECT_TRUE(holds(copy, 2, total));
    ChunkBytes small;
    small.push_back(1);
    small = std::move(copy);  // the small chunk's memory goes, the large one's comes
    EXPECT_TRUE(holds(small, 2, total));
    b = std::move(small);  // the large chunk's memory goes
    EXPECT_TRUE(holds(b, 2, total));
    b.reserve(b.size() + (3u << 20) + 1);
    EXPECT_TRUE(holds(b, 2, total));
    b.clear();
    b.push_back(5);
    EXPECT_EQ(hex(b), "05");
}
