// SPDX-License-Identifier: MIT
// The grid is handled column by column (one angle, all POLAR_SIZE radii),
// so the box filter along the angle becomes a running sum for every row at
// once: each new column adds its cells and drops those of the column
// BLUR_WINDOW back, POLAR_SIZE independent sums side by side. The window,
// its wrap from the last column to column 0 and the integer quotient are
// the blur's, so every byte equals apply_angular_blur's.
#include "effects/lens_blur.h"

#include <cstring>

#include "effects/blur.h"
#include "effects/lens.h"
#include "main/geometry.h"

static constexpr std::int32_t CELLS = POLAR_SIZE * POLAR_SIZE;
static constexpr std::int32_t SEEDED = POLAR_SIZE - BLUR_WINDOW;  // first column of the seed
static constexpr std::int32_t RING = 32;  // columns kept while they are in a window
static_assert((RING & (RING - 1)) == 0 && RING >= BLUR_WINDOW + 2, "a pair of new columns never meets its window");
static_assert(POLAR_SIZE % 2 == 0 && BLUR_WINDOW % 2 == 0 && POLAR_SIZE % 8 == 0, "columns in pairs, cells in eights");
static_assert(BLUR_WINDOW * 255 + 255 <= 65535, "a window sum and one more cell fit 16 bits");
static_assert(CELLS <= 65536, "cell indices in column order fit 16 bits");

// Grid cell (row n, column j) in column order.
static std::int32_t by_column(std::int32_t cell)
{
    return (cell % POLAR_SIZE) * POLAR_SIZE + cell / POLAR_SIZE;
}

// Per cell in column order: the lens_table entry, wrapped to 16 bits, of
// the screen pixel that the cell samples.
static std::uint16_t column_texel[CELLS];
// Per screen pixel in the blur's tile order: its cell in column order.
static std::uint16_t column_cell_of[SCREEN_PIXELS];
// The frame's scratch, one set per thread so that frames can be drawn on
// several threads at once. The filtered grid in column order:
static thread_local std::uint8_t column_grid[CELLS];
// Unfiltered columns: the last BLUR_WINDOW ones, gathered first to seed the
// sums, and the others at column % RING while a window may need them.
static thread_local std::uint8_t seed_columns[BLUR_WINDOW][POLAR_SIZE];
static thread_local std::uint8_t recent_columns[RING][POLAR_SIZE];

void build_lens_blur()
{
    // A transpose, in squares of 16 x 16 cells that stay in the cache.
    static_assert(POLAR_SIZE % 16 == 0, "whole squares");
    for (std::int32_t n0 = 0; n0 < POLAR_SIZE; n0 += 16)
        for (std::int32_t j0 = 0; j0 < POLAR_SIZE; j0 += 16)
            for (std::int32_t n = n0; n < n0 + 16; ++n)
                for (std::int32_t j = j0; j < j0 + 16; ++j) {
                    std::int32_t cell = n * POLAR_SIZE + j;
                    auto entry = static_cast<std::uint32_t>(lens_table[polar_to_screen[cell]]);
                    column_texel[by_column(cell)] = static_cast<std::uint16_t>(entry & 0xFFFFu);
                }
    for (std::int32_t i = 0; i < SCREEN_PIXELS; ++i)
        column_cell_of[i] = static_cast<std::uint16_t>(by_column(tiled_polar_cell[i]));
}

// The unfiltered cells of column j.
static void gather_column(const std::uint8_t* __restrict view, std::int32_t j, std::uint8_t* __restrict out)
{
    const std::uint16_t* __restrict entries = column_texel + j * POLAR_SIZE;
    for (std::int32_t n = 0; n < POLAR_SIZE; n += 8) {
        // Eight independent gathers, stored together.
        std::uint8_t group[8];
        for (std::int32_t d = 0; d < 8; ++d)
            group[d] = view[entries[n + d]];
        std::memcpy(out + n, group, 8);
    }
}

// Unfiltered column j, for j from -BLUR_WINDOW (column j + POLAR_SIZE) to
// POLAR_SIZE - 1, once gathered.
static const std::uint8_t* column(std::int32_t j)
{
    if (j < 0)
        return seed_columns[j + BLUR_WINDOW];
    if (j >= SEEDED)
        return seed_columns[j - SEEDED];
    return recent_columns[j & (RING - 1)];
}

// Two steps of the running sums, for columns j and j + 1: each adds a new
// column and drops the one BLUR_WINDOW back; out receives both filtered
// columns.
static void filter_two_columns(std::uint16_t* __restrict sum, std::int32_t j, std::uint8_t* __restrict out)
{
    const std::uint8_t* __restrict in0 = column(j);
    const std::uint8_t* __restrict gone0 = column(j - BLUR_WINDOW);
    const std::uint8_t* __restrict in1 = column(j + 1);
    const std::uint8_t* __restrict gone1 = column(j + 1 - BLUR_WINDOW);
    for (std::int32_t n = 0; n < POLAR_SIZE; ++n) {
        auto first = static_cast<std::uint16_t>(sum[n] + in0[n] - gone0[n]);
        auto second = static_cast<std::uint16_t>(first + in1[n] - gone1[n]);
        out[n] = static_cast<std::uint8_t>(first / BLUR_WINDOW);
        out[POLAR_SIZE + n] = static_cast<std::uint8_t>(second / BLUR_WINDOW);
        sum[n] = second;
    }
}

void lens_blur(const std::uint8_t* view, std::uint8_t* pixels)
{
    // The sums start as the window of column 0: columns POLAR_SIZE - 16 .. POLAR_SIZE - 1.
    std::uint16_t sum[POLAR_SIZE] = {};
    for (std::int32_t c = 0; c < BLUR_WINDOW; ++c) {
        gather_column(view, SEEDED + c, seed_columns[c]);
        for (std::int32_t n = 0; n < POLAR_SIZE; ++n)
            sum[n] = static_cast<std::uint16_t>(sum[n] + seed_columns[c][n]);
    }
    for (std::int32_t j = 0; j < POLAR_SIZE; j += 2) {
        for (std::int32_t c = j; c < j + 2 && c < SEEDED; ++c)
            gather_column(view, c, recent_columns[c & (RING - 1)]);
        filter_two_columns(sum, j, column_grid + j * POLAR_SIZE);
    }
    map_cells_to_screen(column_grid, column_cell_of, pixels);
}
