// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>

#include "effects/palette.h"
#include "hash.h"
#include "pins.h"

// The sine is 0 at tick 0, so the sampled entries show the rounding alone: 2 * 0.8 = 1.6 becomes 1
// and 128 * 0.8 = 102.4 becomes 102, cut off, not rounded.
TEST(Palette, AtTickZeroEveryFactorIsPointEight)
{
    std::uint8_t rgb[256][3];
    compute_palette(0, rgb);
    struct Case {
        int entry, value;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {5, 4}, {10, 8}, {100, 80}, {128, 102}, {255, 204}};
    for (const Case& c : cases)
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(rgb[c.entry][ch], c.value) << "entry " << c.entry << " channel " << ch;
}

TEST(Palette, WholePalettesMatchPinnedHashes)
{
    for (const FramePin& pin : FRAME_PINS) {
        std::uint8_t rgb[256][3];
        compute_palette(pin.ticks, rgb);
        EXPECT_EQ(fnv1a(&rgb[0][0], sizeof rgb), pin.palette_hash) << "ticks " << pin.ticks;
    }
}

// Red, green and blue pulse at their own rates; at 1000 ms the factors are
// sin(1.0), sin(0.8) and sin(0.9) times 0.2 plus 0.8.
TEST(Palette, ChannelsPulseApartAndStayWithinTheirRamp)
{
    std::uint8_t rgb[256][3];
    compute_palette(1000, rgb);
    EXPECT_EQ(rgb[255][0], 246);  // 255 * 0.96829...
    EXPECT_EQ(rgb[255][1], 240);  // 255 * 0.94347...
    EXPECT_EQ(rgb[255][2], 243);  // 255 * 0.95666...

    // The smallest value is spelled as a subtraction because 2147483648 does not fit an int, and a
    // wider element would stop the list from deducing one type.
    for (std::int32_t t : {0, 1000, 7854, -1, -2147483647 - 1, 2147483647, 1570796}) {
        compute_palette(t, rgb);
        for (int i = 0; i < 256; ++i)
            for (int ch = 0; ch < 3; ++ch) {
                ASSERT_LE(rgb[i][ch], i) << "ticks " << t;
                // The factor bottoms out at 0.6. The spare 1 covers products landing just under a
                // whole number: entry 5 may give 2 instead of 3.
                ASSERT_GE(rgb[i][ch], i * 6 / 10 - 1) << "ticks " << t;
            }
    }
}
