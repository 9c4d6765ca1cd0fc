// The bounded byte reader: every read within the span, failures sticky.
#include "core/reader.h"

#include <gtest/gtest.h>

namespace {

TEST(byte_reader, reads_both_byte_orders_and_stops_at_the_end)
{
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x80, 0x3f, 'a', 'b', 0, 'c'};
    byte_reader r(bytes, sizeof bytes);
    uint16_t h;
    uint32_t w;
    float f;
    ASSERT_TRUE(r.u16le(&h));
    EXPECT_EQ(h, 0x0201);
    r.pos = 0;
    ASSERT_TRUE(r.u16be(&h));
    EXPECT_EQ(h, 0x0102);
    r.pos = 0;
    ASSERT_TRUE(r.u32le(&w));
    EXPECT_EQ(w, 0x04030201u);
    r.pos = 0;
    ASSERT_TRUE(r.u32be(&w));
    EXPECT_EQ(w, 0x01020304u);
    ASSERT_TRUE(r.f32le(&f));
    EXPECT_EQ(f, 1.0f);
    char name[8];
    ASSERT_TRUE(r.cstring(name, 7));
    EXPECT_STREQ(name, "ab");
    EXPECT_EQ(r.remaining(), 1u);

    // "c" has no zero byte before the end: the read fails, and so does
    // every read after it.
    EXPECT_FALSE(r.cstring(name, 7));
    EXPECT_TRUE(r.failed);
    uint8_t b;
    r.failed = false;
    EXPECT_TRUE(r.u8(&b));
    EXPECT_EQ(b, 'c');
    EXPECT_FALSE(r.u8(&b));
    EXPECT_FALSE(r.u32le(&w));
    EXPECT_TRUE(r.failed);
}

TEST(byte_reader, names_longer_than_their_limit_and_chunks_longer_than_their_parent_fail)
{
    const uint8_t bytes[] = {'l', 'o', 'n', 'g', 'e', 'r', 0, 9, 9, 9};
    byte_reader r(bytes, sizeof bytes);
    char name[4];
    EXPECT_FALSE(r.cstring(name, 3));
    EXPECT_EQ(r.pos, 0u);

    byte_reader body;
    r.failed = false;
    ASSERT_TRUE(r.sub(7, &body));
    EXPECT_EQ(body.size, 7u);
    EXPECT_EQ(r.remaining(), 3u);
    EXPECT_FALSE(r.sub(4, &body));   // claims more than the parent holds

    byte_reader fresh(bytes, sizeof bytes);
    EXPECT_TRUE(reader_fits(fresh, 5, 2));
    EXPECT_FALSE(reader_fits(fresh, 6, 2));
    EXPECT_FALSE(reader_fits(fresh, SIZE_MAX / 2 + 1, 4));   // count x size overflows
    EXPECT_TRUE(reader_fits(fresh, 1000, 0));
}

} // namespace
