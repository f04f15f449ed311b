// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "effects/lens.h"
#include "effects/texture.h"
#include "hash.h"
#include "main/geometry.h"
#include "pins.h"
#include "tables.h"

class Lens : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(tables_ready()); }
    static std::int32_t entry(int x, int y) { return lens_table[y * SCREEN_WIDTH + x]; }
};

TEST_F(Lens, KeyEntries)
{
    struct Case {
        int x, y;
        std::int32_t entry;
    } cases[] = {
        {160, 120, 30880},  // centre: row 120, column 160
        {160, 45, 41120},   // on the rim, which belongs to the inside
        {160, 44, 43680},   // just outside it
        {0, 0, 17499},      // row part 324.76 wrapped to 68
        {319, 239, 44004},  // row part 427.22 wrapped to 171
        {100, 76, -3},      // -3.3 truncated toward zero
        {97, 79, -24},      // the smallest entry
        {221, 74, 65599},   // the largest entry
    };
    for (const Case& c : cases)
        EXPECT_EQ(entry(c.x, c.y), c.entry) << "pixel (" << c.x << ", " << c.y << ")";
}

TEST_F(Lens, EntriesStayWithinTheirRange)
{
    for (std::int32_t i = 0; i < SCREEN_PIXELS; ++i) {
        ASSERT_GE(lens_table[i], -24) << i;
        ASSERT_LE(lens_table[i], 65599) << i;
    }
}

TEST_F(Lens, WholeTableMatchesPinnedHash)
{
    EXPECT_EQ(fnv1a(lens_table, SCREEN_PIXELS), LENS_TABLE_HASH);
}

TEST_F(Lens, OffsetPerTicks)
{
    for (const FramePin& pin : FRAME_PINS)
        EXPECT_EQ(lens_offset(pin.ticks), pin.offset) << "ticks " << pin.ticks;
}

// Each pixel reads texel (offset + entry) mod 65536; at ticks 40000 the sum
// is negative and wraps.
TEST_F(Lens, FrameIsTheTextureThroughTheTable)
{
    std::vector<std::uint8_t> pixels(SCREEN_PIXELS);
    for (const FramePin& pin : FRAME_PINS) {
        ticks = pin.ticks;
        render_lens(pixels.data());
        EXPECT_EQ(fnv1a(pixels.data(), pixels.size()), pin.lens_hash) << "ticks " << pin.ticks;
        for (std::int32_t i = 0; i < SCREEN_PIXELS; ++i)
            ASSERT_EQ(pixels[i], texture[static_cast<std::uint32_t>(pin.offset + lens_table[i]) & 0xFFFFu])
                << "ticks " << pin.ticks << " pixel " << i;
    }
    ticks = 0;
    render_lens(pixels.data());
    EXPECT_EQ(pixels[120 * SCREEN_WIDTH + 160], texture[31880]);
    ticks = 40000;
    render_lens(pixels.data());
    EXPECT_EQ(pixels[120 * SCREEN_WIDTH + 160], texture[48147]);
}
