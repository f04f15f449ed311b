// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "effects/blur.h"
#include "effects/lens.h"
#include "hash.h"
#include "main/core.h"
#include "main/geometry.h"
#include "pins.h"
#include "tables.h"

class Blur : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(tables_ready()); }
    static std::int32_t cell_of(int x, int y) { return screen_to_polar[y * SCREEN_WIDTH + x]; }
    static std::int32_t pixel_of(int row, int column) { return polar_to_screen[row * POLAR_SIZE + column]; }
    static std::int32_t pixel(int x, int y) { return y * SCREEN_WIDTH + x; }
};

// The centre lies midway between the middle pixels, so a pixel and its
// mirror image through the centre, (319 - x, 239 - y), lie at the same
// distance and fall in the same grid row; and max_radius is the distance
// of the corners, the farthest pixels, measured here in double.
TEST_F(Blur, CentreIsMidwayAndMaxRadiusReachesTheCorners)
{
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            ASSERT_EQ(cell_of(x, y) / POLAR_SIZE, cell_of(SCREEN_WIDTH - 1 - x, SCREEN_HEIGHT - 1 - y) / POLAR_SIZE)
                << "pixel (" << x << ", " << y << ")";
    double corner = std::hypot((SCREEN_WIDTH - 1) / 2.0, (SCREEN_HEIGHT - 1) / 2.0);
    EXPECT_NEAR(max_radius, corner, 1e-4);
    // Rows grow with the distance: the corners are in the last row, and
    // the pixels nearest to the centre in row 0.
    EXPECT_EQ(cell_of(0, 0) / POLAR_SIZE, POLAR_SIZE - 1);
    EXPECT_EQ(cell_of(SCREEN_WIDTH / 2, SCREEN_HEIGHT / 2) / POLAR_SIZE, 0);
}

TEST_F(Blur, PolarToScreenKeyCells)
{
    for (int column = 0; column < POLAR_SIZE; ++column)
        ASSERT_EQ(pixel_of(0, column), pixel(159, 119)) << "row 0 has radius 0";
    struct Case {
        int column, x, y;
    } outermost[] = {{0, 0, 119}, {64, 159, 0}, {128, 319, 119}, {192, 159, 239}};
    for (const Case& c : outermost)
        EXPECT_EQ(pixel_of(255, c.column), pixel(c.x, c.y)) << "row 255, column " << c.column;
    EXPECT_EQ(fnv1a(polar_to_screen, POLAR_SIZE * POLAR_SIZE), POLAR_TO_SCREEN_HASH);
}

TEST_F(Blur, ScreenToPolarKeyPixels)
{
    struct Case {
        int x, y;
        std::int32_t cell;
    } cases[] = {
        // The four middle pixels, all in row 0.
        {159, 119, 32},
        {160, 119, 96},
        {160, 120, 160},
        {159, 120, 224},
        // The corners lie exactly at max_radius; they are held in the last row.
        {0, 0, 255 * 256 + 26},
        {319, 0, 255 * 256 + 101},
        {0, 239, 255 * 256 + 229},
        {319, 239, 255 * 256 + 154},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cell_of(c.x, c.y), c.cell) << "pixel (" << c.x << ", " << c.y << ")";
    EXPECT_EQ(fnv1a(screen_to_polar, SCREEN_PIXELS), SCREEN_TO_POLAR_HASH);
}

TEST_F(Blur, EveryPixelShowsAGridCellAndRowOneIsEmpty)
{
    for (std::int32_t k = 0; k < SCREEN_PIXELS; ++k) {
        ASSERT_GE(screen_to_polar[k], 0) << k;
        ASSERT_LT(screen_to_polar[k], POLAR_SIZE * POLAR_SIZE) << k;
        ASSERT_NE(screen_to_polar[k] / POLAR_SIZE, 1) << "no pixel centre lies 0.78 to 1.56 from the centre";
    }
}

TEST_F(Blur, RowFilter)
{
    std::uint8_t row[256];
    std::memset(row, 77, sizeof row);
    blur_polar_row(row);
    for (int j = 0; j < 256; ++j)
        ASSERT_EQ(row[j], 77) << "a constant row keeps its value";

    std::memset(row, 0, sizeof row);
    row[250] = 255;
    blur_polar_row(row);
    for (int j = 0; j < 256; ++j) {
        bool trail = j >= 250 || j <= 9;  // the spike trails 16 columns, wrapping past 255
        ASSERT_EQ(row[j], trail ? 15 : 0) << "column " << j;
    }

    // Any row: each cell is the floor of the mean of itself and the 15 before it.
    std::mt19937 rng(1234);
    std::uint8_t input[256];
    for (auto& v : input)
        v = static_cast<std::uint8_t>(rng());
    std::memcpy(row, input, sizeof row);
    blur_polar_row(row);
    for (int j = 0; j < 256; ++j) {
        int sum = 0;
        for (int d = 0; d < 16; ++d)
            sum += input[(j - d) & 255];
        ASSERT_EQ(row[j], sum / 16) << "column " << j;
    }
}

TEST_F(Blur, WholeFramesMatchPinnedHashes)
{
    std::vector<std::uint8_t> pixels(SCREEN_PIXELS);
    for (const FramePin& pin : FRAME_PINS) {
        ticks = pin.ticks;
        render_lens(pixels.data());
        std::uint8_t centre = pixels[pixel(159, 119)];
        apply_angular_blur(pixels.data());
        EXPECT_EQ(fnv1a(pixels.data(), pixels.size()), pin.frame_hash) << "ticks " << pin.ticks;
        for (auto [x, y] : {std::pair{159, 119}, {160, 119}, {160, 120}, {159, 120}})
            EXPECT_EQ(pixels[pixel(x, y)], centre) << "middle pixel (" << x << ", " << y << ")";
        std::fill(pixels.begin(), pixels.end(), std::uint8_t{0});
        ticks = 0;  // the frame takes its time as a parameter, not from the global
        render_frame(pixels.data(), pin.ticks);
        EXPECT_EQ(fnv1a(pixels.data(), pixels.size()), pin.frame_hash) << "render_frame, ticks " << pin.ticks;
    }
}

// The four corner pixels lie exactly at max_radius, one row past the grid;
// they are held in its last row, so after a frame each shows a filtered
// cell of row 255 and never the unwritten rest of the grid's block.
TEST_F(Blur, CornersShowTheLastGridRow)
{
    std::vector<std::uint8_t> pixels(SCREEN_PIXELS);
    std::memset(polar_buffer + POLAR_SIZE * POLAR_SIZE, 0xEE, POLAR_BLOCK_BYTES - POLAR_SIZE * POLAR_SIZE);
    struct Case {
        int x, y, column;
    } corners[] = {{0, 0, 26}, {319, 0, 101}, {0, 239, 229}, {319, 239, 154}};
    for (std::int32_t t : {0, 5000, 40000}) {
        ticks = t;
        render_lens(pixels.data());
        apply_angular_blur(pixels.data());
        for (const Case& c : corners)
            EXPECT_EQ(pixels[pixel(c.x, c.y)], polar_buffer[(POLAR_SIZE - 1) * POLAR_SIZE + c.column])
                << "corner (" << c.x << ", " << c.y << "), ticks " << t;
    }
}
