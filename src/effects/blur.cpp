// SPDX-License-Identifier: MIT
// All trigonometry, roots and divisions happen in build_polar_maps; the
// frame pass is integer only. Floating-point steps are single precision
// unless marked double, one operation at a time, in the order written.
#include "effects/blur.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "main/geometry.h"

static_assert(POLAR_SIZE <= 256, "the per-column arrays of build_polar_maps hold one grid row");
static_assert((POLAR_SIZE & (POLAR_SIZE - 1)) == 0, "the grid side is a power of two");
static_assert(POLAR_SIZE * POLAR_SIZE * 4 == POLAR_BLOCK_BYTES, "one map entry per grid cell");

static constexpr float PI = 3.1415927f;
static constexpr float TWO_PI = 6.2831855f;

float centre_x = 0.0f;
float centre_y = 0.0f;
float max_radius = 0.0f;

std::int32_t* screen_to_polar = nullptr;
std::int32_t* polar_to_screen = nullptr;
std::uint8_t* polar_buffer = nullptr;

// The map back walks the screen in tiles, whose grid cells lie close
// together and stay in the cache.
static_assert(SCREEN_WIDTH % TILE_W == 0 && SCREEN_HEIGHT % TILE_H == 0, "whole tiles");
static_assert(POLAR_SIZE * POLAR_SIZE <= 65536, "cell indices fit 16 bits");
static std::uint16_t tiled_cells[SCREEN_PIXELS];
const std::uint16_t* const tiled_polar_cell = tiled_cells;

// For the resample, polar_to_screen in 16 bits, half the bytes to read: the
// columns of the first half of a grid row point up (angles -pi..0, y <= 119),
// those of the second half down (y >= 119), so each half reaches fewer than
// 65536 pixels. Per cell: its pixel index less the base of its half.
static constexpr std::int32_t HALF = POLAR_SIZE / 2;
static constexpr std::int32_t HALF_BASE[2] = {0, (SCREEN_HEIGHT / 2 - 1) * SCREEN_WIDTH};  // pixel (0, 119)
static_assert((SCREEN_HEIGHT / 2) * SCREEN_WIDTH <= 65536 && SCREEN_PIXELS - HALF_BASE[1] <= 65536,
              "each half of the screen fits 16 bits");
static std::uint16_t half_polar_pixel[POLAR_SIZE * POLAR_SIZE];

// An index for one of the 16-bit tables. The geometry keeps every one in
// range (the corners are held in the last row, and each half of a grid row
// reaches only its half of the screen); a geometry that did not would stop
// the program here, at start-up, in every kind of build, rather than show
// wrong pixels.
static std::uint16_t index16(std::int32_t index)
{
    if (index < 0 || index > 0xFFFF)
        std::abort();
    return static_cast<std::uint16_t>(index);
}

// Grid cell of a pixel at the given angle from the centre (atan2 of its
// offsets, as float) and distance r.
static std::int32_t polar_cell(float angle, float r)
{
    std::int32_t row = static_cast<std::int32_t>((static_cast<float>(POLAR_SIZE) * r) / max_radius);
    // The four corner pixels lie exactly at max_radius and would land one
    // row past the grid, in memory that no pass writes.
    if (row > POLAR_SIZE - 1)
        row = POLAR_SIZE - 1;
    float fraction = (angle + PI) / TWO_PI;
    // One expression on purpose: the sum is rounded to float before the
    // product, which moves about 120 pixels one column on.
    return static_cast<std::int32_t>(static_cast<float>(POLAR_SIZE) * (fraction + static_cast<float>(row)));
}

// screen_to_polar for screen rows y and SCREEN_HEIGHT - 1 - y, which mirror
// each other across the centre row: dy is exactly negated, so r is the
// same and the angle is negated (atan2 is odd in its first argument, as the
// texture also takes it). One atan2 and one root serve both pixels.
static void polar_cells_of_rows(std::int32_t y)
{
    std::int32_t* upper = screen_to_polar + y * SCREEN_WIDTH;
    std::int32_t* lower = screen_to_polar + (SCREEN_HEIGHT - 1 - y) * SCREEN_WIDTH;
    float dy = static_cast<float>(y) - centre_y;
    for (std::int32_t x = 0; x < SCREEN_WIDTH; ++x) {
        float dx = static_cast<float>(x) - centre_x;
        float angle = static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx)));
        float r = static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
        upper[x] = polar_cell(angle, r);
        lower[x] = polar_cell(-angle, r);
    }
}

static bool on_screen(float x, float y)
{
    return !(x < 0.0f || y < 0.0f || x >= static_cast<float>(SCREEN_WIDTH) ||
             y >= static_cast<float>(SCREEN_HEIGHT));
}

// Direction of grid column j: the angle and its cosine and sine, the same
// for every row.
struct Ray {
    double c, s;
};

static Ray ray_of_column(std::int32_t j)
{
    float angle = (static_cast<float>(j) * TWO_PI) / static_cast<float>(POLAR_SIZE) - PI;
    return {std::cos(static_cast<double>(angle)), std::sin(static_cast<double>(angle))};
}

// The point of the ray at radius r, in double, stored as float.
static bool on_screen_at(const Ray& ray, float r, float& x, float& y)
{
    x = static_cast<float>(ray.c * static_cast<double>(r) + static_cast<double>(centre_x));
    y = static_cast<float>(ray.s * static_cast<double>(r) + static_cast<double>(centre_y));
    return on_screen(x, y);
}

// Screen pixel sampled by grid cell (row i, column j). A point off the
// screen walks back along its ray one pixel at a time until it is on it;
// the centre is on screen, so the walk ends.
//
// The walk's answer is the first k >= 0 for which radius - k is on screen
// (radius - k is exact in float). x and y are monotonic in the radius and
// the centre is on screen, so the radii on screen are all those up to a
// bound fixed by the column: the answer k is monotonic too, and a search
// from any guess gives the same k as walking from 0. The guess is the
// previous row's k for the same column, which differs by at most one.
static std::int32_t pixel_of_polar_cell(std::int32_t i, const Ray& ray, std::int32_t& k)
{
    float radius = (static_cast<float>(i) * max_radius) / static_cast<float>(POLAR_SIZE);
    float x, y;
    if (!on_screen_at(ray, radius - static_cast<float>(k), x, y)) {
        do
            ++k;
        while (!on_screen_at(ray, radius - static_cast<float>(k), x, y));
    } else {
        float x_in, y_in;
        while (k > 0 && on_screen_at(ray, radius - static_cast<float>(k - 1), x_in, y_in)) {
            --k;
            x = x_in;
            y = y_in;
        }
    }
    return static_cast<std::int32_t>(y) * SCREEN_WIDTH + static_cast<std::int32_t>(x);
}

void build_polar_maps()
{
    centre_x = static_cast<float>(SCREEN_WIDTH - 1) / 2.0f;
    centre_y = static_cast<float>(SCREEN_HEIGHT - 1) / 2.0f;
    max_radius = static_cast<float>(std::sqrt(static_cast<double>(centre_x * centre_x + centre_y * centre_y)));

    screen_to_polar = static_cast<std::int32_t*>(std::calloc(SCREEN_PIXELS, 4));
    polar_to_screen = static_cast<std::int32_t*>(std::malloc(POLAR_BLOCK_BYTES));
    polar_buffer = static_cast<std::uint8_t*>(std::malloc(POLAR_BLOCK_BYTES));
    if (!screen_to_polar || !polar_to_screen || !polar_buffer)
        return;

    static_assert(SCREEN_HEIGHT % 2 == 0, "screen rows in mirrored pairs");
    for (std::int32_t y = 0; y < SCREEN_HEIGHT / 2; ++y)
        polar_cells_of_rows(y);
    std::int32_t k = 0;
    for (std::int32_t ty = 0; ty < SCREEN_HEIGHT; ty += TILE_H)
        for (std::int32_t tx = 0; tx < SCREEN_WIDTH; tx += TILE_W)
            for (std::int32_t y = ty; y < ty + TILE_H; ++y)
                for (std::int32_t x = tx; x < tx + TILE_W; ++x)
                    tiled_cells[k++] = index16(screen_to_polar[y * SCREEN_WIDTH + x]);

    Ray rays[256];           // per column
    std::int32_t steps[256];  // per column: walk-back steps of the previous row
    for (std::int32_t j = 0; j < POLAR_SIZE; ++j) {
        rays[j] = ray_of_column(j);
        steps[j] = 0;
    }
    k = 0;
    for (std::int32_t i = 0; i < POLAR_SIZE; ++i)
        for (std::int32_t j = 0; j < POLAR_SIZE; ++j)
            polar_to_screen[k++] = pixel_of_polar_cell(i, rays[j], steps[j]);
    for (k = 0; k < POLAR_SIZE * POLAR_SIZE; ++k) {
        std::int32_t base = HALF_BASE[(k & (POLAR_SIZE - 1)) / HALF];
        half_polar_pixel[k] = index16(polar_to_screen[k] - base);
    }
}

// The window sum of every cell at once instead of a running sum, whose
// chain of additions would serialise the row. ext holds the row's last
// BLUR_WINDOW - 1 cells followed by the whole row, so that the window of
// column j is ext[j .. j + 15]: sums of four neighbours first, then four of
// those. Every sum is exact (at most 16 * 255), so the result equals the
// running sum's.
static_assert(BLUR_WINDOW == 16, "four sums of four");
static constexpr std::int32_t HEAD = BLUR_WINDOW - 1;       // cells before column 0
static constexpr std::int32_t QUADS = POLAR_SIZE + 16;       // sums of four, rounded up to 16
static constexpr std::int32_t EXT = QUADS + 3;               // the cells they read, tail unused

// ext[0 .. HEAD + POLAR_SIZE - 1] must hold the cells; the rest is cleared here.
static void filter_extended_row(std::uint8_t* __restrict ext, std::uint8_t* __restrict out)
{
    std::memset(ext + HEAD + POLAR_SIZE, 0, EXT - HEAD - POLAR_SIZE);
    std::uint16_t quad[QUADS];
    for (std::int32_t k = 0; k < QUADS; ++k)  // ext[k .. k + 3]
        quad[k] = static_cast<std::uint16_t>(ext[k] + ext[k + 1] + ext[k + 2] + ext[k + 3]);
    // The sum is never negative, so the quotient by 16 is the shift.
    for (std::int32_t j = 0; j < POLAR_SIZE; ++j)  // ext[j .. j + 15]
        out[j] = static_cast<std::uint8_t>((quad[j] + quad[j + 4] + quad[j + 8] + quad[j + 12]) >> 4);
}

void blur_polar_row(std::uint8_t* row)
{
    std::uint8_t ext[EXT];
    std::memcpy(ext, row + POLAR_SIZE - HEAD, HEAD);
    std::memcpy(ext + HEAD, row, POLAR_SIZE);
    // The filter reads the copy, so the result can go straight over the row.
    filter_extended_row(ext, row);
}

void apply_angular_blur(std::uint8_t* pixels)
{
    // Locals in each pass: stores through byte pointers could otherwise
    // alias the global table pointers and force reloads for every cell.
    std::uint8_t* grid = polar_buffer;
    {
        // Resample and filter one grid row at a time: the row's cells go
        // straight into the filter's extended row, the result into the grid.
        const std::uint16_t* __restrict to_screen = half_polar_pixel;
        std::uint8_t ext[EXT];
        for (std::int32_t n = 0; n < POLAR_SIZE; ++n) {
            const std::uint16_t* cells = to_screen + n * POLAR_SIZE;
            for (std::int32_t half = 0; half < 2; ++half) {
                const std::uint8_t* __restrict screen = pixels + HALF_BASE[half];
                for (std::int32_t j = half * HALF; j < (half + 1) * HALF; j += 8) {
                    std::uint8_t group[8];
                    for (std::int32_t d = 0; d < 8; ++d)
                        group[d] = screen[cells[j + d]];
                    std::memcpy(ext + HEAD + j, group, 8);
                }
            }
            std::memcpy(ext, ext + POLAR_SIZE, HEAD);
            filter_extended_row(ext, grid + n * POLAR_SIZE);
        }
    }
    map_cells_to_screen(grid, tiled_polar_cell, pixels);
}

void map_cells_to_screen(const std::uint8_t* cells, const std::uint16_t* cell_of, std::uint8_t* pixels)
{
    // Locals: stores through the byte pointer could otherwise alias the
    // tables. Tile by tile, eight independent gathers per tile row.
    const std::uint8_t* __restrict from = cells;
    const std::uint16_t* __restrict index = cell_of;
    std::uint8_t* __restrict out = pixels;
    for (std::int32_t ty = 0; ty < SCREEN_HEIGHT; ty += TILE_H)
        for (std::int32_t tx = 0; tx < SCREEN_WIDTH; tx += TILE_W)
            for (std::int32_t y = ty; y < ty + TILE_H; ++y) {
                std::uint8_t* __restrict dst = out + y * SCREEN_WIDTH + tx;
                for (std::int32_t d = 0; d < TILE_W; ++d)
                    dst[d] = from[index[d]];
                index += TILE_W;
            }
}
