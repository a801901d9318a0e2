// Standard MIDI File primitives: variable-length numbers, running status, the
// header and big-endian fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>
#include <vector>

#include <string>

#include "smf/events.h"
#include "smf/smf.h"
#include "support/run.h"

using namespace melkon;
using melkon::test::hex;
using melkon::test::unhex;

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

namespace {

// The events of a chunk body as the reader gives them: time, kind, the
// status in force (a trailing "r" when it is running), first data byte,
// and where each one ends, offsets counted in the body; then where reading
// stopped.
std::string walk(const std::string& body, size_t cut = std::string::npos) {
    TrackBuffer chunk;
    const Bytes b = unhex(body);
    chunk.bytes.insert(chunk.bytes.end(), b.begin(), b.end());
    chunk.finish();
    if (cut != std::string::npos) chunk.bytes.resize(8 + cut);  // the bytes end before the length says
    static const char* const kinds[] = {"ch", "meta", "ex", "eot", "bad", "none"};
    EventReader rd = EventReader::of(chunk);
    MidiEvent e;
    std::string out;
    char line[64];
    while (rd.next(e)) {
        std::snprintf(line, sizeof line, "%lld %s %02X%s %02X ..%lld; ", static_cast<long long>(e.time),
                      kinds[static_cast<int>(e.kind)], e.status, e.running ? "r" : "", e.first_data,
                      static_cast<long long>(e.end - 8));
        out += line;
    }
    return out + "stop " + std::to_string(rd.p - 8);
}

}  // namespace

TEST(EventReader, Walks) {
    struct Case {
        const char* name;
        const char* body;
        const char* events;
        size_t cut = std::string::npos;
    };
    const Case cases[] = {
        {"running status, one and two data bytes", "00 90 3C 64 10 3E 64 81 00 C0 05 00 06",
         "0 ch 90 3C ..4; 16 ch 90r 3E ..7; 144 ch C0 05 ..11; 144 ch C0r 06 ..13; stop 13"},
        {"meta, exclusive, End of Track ends reading", "00 FF 01 02 41 42 05 F0 02 7E F7 00 F7 00 00 FF 2F 00 00 90",
         "0 meta FF 00 ..6; 5 ex F0 00 ..11; 5 ex F7 00 ..14; 5 eot FF 00 ..18; stop 18"},
        // A data byte with no status in force is a delta time alone; the
        // byte after it is read as the next delta time.
        {"a meta or exclusive event ends running status", "00 90 3C 64 00 FF 01 00 00 3C 00 F0 01 F7 00 3C",
         "0 ch 90 3C ..4; 0 meta FF 00 ..8; 0 none 00r 00 ..9; 60 none 00r 00 ..10; 60 ex F0 00 ..14; "
         "60 none 00r 00 ..15; stop 15"},
        {"a system status no chunk holds is one byte", "00 F4 3C 90 3C 64", "0 bad F4 00 ..2; 60 ch 90 3C ..6; stop 6"},
        {"a long delta time", "83 60 90 3C 64 FF FF FF 7F 80 3C 00",
         "480 ch 90 3C ..5; 268435935 ch 80 3C ..12; stop 12"},
        {"a channel event cut short", "00 90 3C 64 00 90 3C", "0 ch 90 3C ..4; stop 4"},
        {"a meta length past the end", "00 FF 01 7F 41", "stop 0"},
        {"a meta event without its type", "00 FF", "stop 0"},
        {"a delta time without an event", "00 90 3C 64 81", "0 ch 90 3C ..4; stop 4"},
        {"running status without a status", "00 3C 64", "0 none 00r 00 ..1; 60 none 00r 00 ..2; stop 2"},
        // The length field counts more bytes than the chunk holds.
        {"bytes that end before the length field", "00 90 3C 64 00 80 3C 00", "0 ch 90 3C ..4; stop 4", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walk(c.body, c.cut), c.events);
    }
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
    const size_t total = (20u << 20) + 12345;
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

namespace {

// Keeps what a chunk hands on, and swaps in memory of its own every other
// time, as the output's writer does.
struct Collect final : ChunkSpill {
    Bytes got;
    ChunkBytes other;
    int calls = 0;
    void spill(ChunkBytes& full) override {
        got.insert(got.end(), full.begin(), full.end());
        if (++calls % 2 == 0) {
            other.clear();
            full.swap_memory(other);
            full.reserve(other.capacity());
        }
    }
};

}  // namespace

// A chunk that spills hands on its bytes in order whenever it is full and
// holds enough of them: what went out and what it still holds make up
// every byte written at its end. An edit inside it or a resize never
// spills, since it works on the bytes held.
TEST(ChunkBytes, SpillsOnlyAtTheEndAndKeepsTheOrder) {
    Collect sink;
    ChunkBytes b;
    b.spill_to(&sink, 16);
    Bytes want;
    for (int i = 0; i < 5000; ++i) {
        const uint8_t v = static_cast<uint8_t>(i * 13);
        switch (i % 3) {
            case 0: b.push_back(v); break;
            case 1: {
                uint8_t* p = b.room(1);
                *p = v;
                b.commit(p + 1);
                break;
            }
            default: b.insert(b.end(), {v}); break;
        }
        want.push_back(v);
    }
    EXPECT_GT(sink.calls, 2);
    EXPECT_EQ(b.total_size(), 5000);
    EXPECT_EQ(b.spilled(), static_cast<int64_t>(sink.got.size()));
    Bytes all = sink.got;
    all.insert(all.end(), b.begin(), b.end());
    EXPECT_EQ(all, want);

    // Filled to the brim, a chunk that spills grows for an insertion in the
    // middle and for a resize instead.
    const int calls = sink.calls;
    b.resize(b.capacity());
    b.insert(b.begin() + 1, {0xEE});
    b.resize(b.capacity() + 5, 0x11);
    EXPECT_EQ(sink.calls, calls);
    EXPECT_EQ(b[1], 0xEE);
    EXPECT_EQ(b[b.size() - 1], 0x11);

    b.stop_spilling();
    EXPECT_EQ(b.spilled(), 0);
    const Bytes more(100000, 0);
    b.insert(b.end(), more.begin(), more.end());
    EXPECT_EQ(sink.calls, calls);
}
