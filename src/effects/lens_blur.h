// SPDX-License-Identifier: MIT
// The lens pass and the angular blur as one pass, for the frame. The blur's
// map back rewrites every screen pixel, so the lens picture is only ever
// read through the blur's resample: each grid cell can take its texel
// straight from the texture, and the lens picture need not be drawn.
//
//   build_lens_blur();                  // once, after build_polar_maps()
//   lens_blur(drifted_texture(t), p);   // the bytes that render_lens, then
//                                       // apply_angular_blur leave in p at ticks t
#pragma once

#include <cstdint>

// Composes the lens table with the polar maps. Reads lens_table,
// polar_to_screen and the blur's tile order; allocates nothing.
void build_lens_blur();

// Writes all SCREEN_WIDTH * SCREEN_HEIGHT packed bytes of pixels, from the
// texture view of one frame (drifted_texture, lens.h). Its scratch is the
// calling thread's own.
void lens_blur(const std::uint8_t* view, std::uint8_t* pixels);
