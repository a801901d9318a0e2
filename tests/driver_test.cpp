// The run as a whole: the smallest files, the header and the written output.
#include <gtest/gtest.h>

#include "support/run.h"

using namespace melkon::test;

TEST(Driver, MinimalFileGivesHeaderAndConductorTrack) {
    RunResult r = convert(ZmdBuilder{}.build());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(hex(r.midi),
              "4D 54 68 64 00 00 00 06 00 01 00 01 00 30 "
              "4D 54 72 6B 00 00 00 04 00 FF 2F 00");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(check_with_readers(r.midi), "");
}

TEST(Driver, OneChunkPerTrack) {
    RunResult r = convert(ZmdBuilder{}.midi({}).midi({}).build());
    ASSERT_EQ(r.code, 0) << r.err;
    auto c = chunks(r.midi);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(r.midi[11], 3);
    EXPECT_EQ(hex(c[2].data), "00 FF 2F 00");
}
