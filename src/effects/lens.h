// SPDX-License-Identifier: MIT
// The lens: a sphere-like bulge of radius 75 around screen point (160, 120)
// with an inverted warp outside it, seen over a texture that drifts with time.
//
//   build_lens_table();          // once, after generate_texture(): it keeps
//                                // a copy of the texture for the frame
//   drifted_texture(t);          // every frame: the texture as it lies at t ms,
//                                // which lens_blur (lens_blur.h) reads through
//                                // the table composed with the blur's maps
//
// The frame never draws the lens picture by itself. render_lens does, at the
// global ticks: the first of the two passes that the frame's one pass stands
// for, kept for the tests and the benchmarks.
#pragma once

#include <cstdint>

inline constexpr std::int32_t LENS_TABLE_BYTES = 307200;

// Per screen pixel (y * SCREEN_WIDTH + x): the texture offset row * 256 +
// column before the frame's drift is added. Entries lie in -24..65599 and are
// wrapped by the pass. Null until build_lens_table succeeds.
extern std::int32_t* lens_table;

void build_lens_table();

// The frame's drift for a timer value: row shift * 256 + column shift,
// both shifts in -1000..1000.
std::int32_t lens_offset(std::int32_t time_ms);

// The texture as the frame at timer value time_ms sees it: view[e & 0xFFFF] is
// texel (lens_offset(time_ms) + e) mod 65536 for any lens_table entry e. Valid
// after build_lens_table.
const std::uint8_t* drifted_texture(std::int32_t time_ms);

// The lens picture alone: writes SCREEN_WIDTH * SCREEN_HEIGHT packed bytes
// from the texture, for the global ticks (tests and benchmarks).
void render_lens(std::uint8_t* pixels);
