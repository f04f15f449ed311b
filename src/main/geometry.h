// SPDX-License-Identifier: MIT
// Screen and polar-grid geometry shared by the driver and the effects, and
// the frame clock that the moving parts of the picture follow.
#pragma once

#include <cstdint>

inline constexpr std::int32_t SCREEN_WIDTH = 320;
inline constexpr std::int32_t SCREEN_HEIGHT = 240;
inline constexpr std::int32_t POLAR_SIZE = 256;  // side of the square polar grid

inline constexpr std::int32_t SCREEN_PIXELS = SCREEN_WIDTH * SCREEN_HEIGHT;

// Milliseconds since SDL started, stored by the driver once per frame. The
// timer's 32 bits are kept unchanged, so after 2^31 ms the value is negative.
extern std::int32_t ticks;
