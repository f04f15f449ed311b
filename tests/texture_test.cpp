// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>

#include "effects/texture.h"
#include "hash.h"
#include "pins.h"

class Texture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!texture)
            generate_texture();
        ASSERT_NE(texture, nullptr);
    }
    static int at(int x, int y) { return texture[y * 256 + x]; }
};

TEST_F(Texture, KeyTexels)
{
    struct Case {
        int x, y, value;
    } cases[] = {
        {128, 128, 255},  // centre: value exactly 1, no noise
        {129, 129, 255},  // clamped from about 493.8
        {129, 128, 244},  // star term practically 0, 244.8 truncated
        {100, 100, 176},  // on the diagonal the star is 1
        {128, 200, 0},    // star vanishes on the centre column ...
        {200, 128, 0},    // ... and on the centre row
        {0, 0, 0},        // beyond r = 128 only the noise is left
        {1, 1, 1},
        {3, 5, 7},        // 27 * 5 mod 32
        {255, 255, 1},    // 255^4 mod 32, from a product past 2^31
    };
    for (const Case& c : cases)
        EXPECT_EQ(at(c.x, c.y), c.value) << "texel (" << c.x << ", " << c.y << ")";
}

// At distance 128 and beyond only the noise is left: x^3 * y mod 32, which
// depends only on x and y mod 32, so it is computed here from those small
// residues, with no product that could overflow.
TEST_F(Texture, OutsideTheStarEveryTexelIsItsNoise)
{
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            int dx = x - 128, dy = y - 128;
            if (dx * dx + dy * dy < 128 * 128)
                continue;
            int a = x % 32, b = y % 32;
            int noise = a * a % 32 * a % 32 * b % 32;
            ASSERT_EQ(at(x, y), noise) << x << ", " << y;
        }
}

// Pinned from an independent transcription of the formulas; any step taken
// in the wrong precision or order moves some texels.
TEST_F(Texture, WholeTextureMatchesPinnedHash)
{
    EXPECT_EQ(fnv1a(texture, 65536), TEXTURE_HASH);
}
