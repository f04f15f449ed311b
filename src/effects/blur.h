// SPDX-License-Identifier: MIT
// Angular blur: the screen is resampled into a polar grid (row = radius,
// column = angle), each row gets a 16-cell circular box filter along the
// angle, and the grid is sampled back onto the screen. The smear trails
// clockwise from every bright detail.
//
//   build_polar_maps();          // once; needs only the geometry
//
// The frame does not blur a drawn picture: lens_blur (lens_blur.h) fills the
// grid straight from the texture through these maps, filters it by angle
// column and maps it back with map_cells_to_screen. apply_angular_blur is
// the blur as a pass of its own over a picture, the second of the two passes
// that the frame's one pass stands for, kept for the tests and benchmarks.
#pragma once

#include <cstdint>

inline constexpr std::int32_t POLAR_BLOCK_BYTES = 262144;  // grid and map blocks
inline constexpr std::int32_t BLUR_WINDOW = 16;            // cells averaged, 22.5 degrees

// Blur centre (159.5, 119.5), midway between the four middle pixels, and its
// distance to the corner pixels (about 199.3).
extern float centre_x;
extern float centre_y;
extern float max_radius;

// Per screen pixel: the polar_buffer index (row * POLAR_SIZE + column) it shows.
extern std::int32_t* screen_to_polar;
// Per grid cell: the screen pixel index (y * SCREEN_WIDTH + x) it samples.
extern std::int32_t* polar_to_screen;
// The grid, in the first POLAR_SIZE * POLAR_SIZE bytes of its block.
extern std::uint8_t* polar_buffer;

// Allocates the three blocks and fills both maps. A block that cannot be
// obtained is left null.
void build_polar_maps();

// Reads all SCREEN_WIDTH * SCREEN_HEIGHT packed bytes and rewrites them.
void apply_angular_blur(std::uint8_t* pixels);

// The map back's order of the screen: tiles of TILE_W x TILE_H pixels, left
// to right, top to bottom, each row by row. Per pixel in that order: its
// screen_to_polar entry in 16 bits (entries lie below 65536).
inline constexpr std::int32_t TILE_W = 8;
inline constexpr std::int32_t TILE_H = 16;
extern const std::uint16_t* const tiled_polar_cell;

// pixels[p] = cells[cell_of[i]] for the i-th screen pixel p in tile order:
// the map back from a grid in any layout.
void map_cells_to_screen(const std::uint8_t* cells, const std::uint16_t* cell_of, std::uint8_t* pixels);

// Trailing box filter of one grid row of POLAR_SIZE cells, in place, wrapping
// from the last column to column 0.
void blur_polar_row(std::uint8_t* row);
