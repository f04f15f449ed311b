// SPDX-License-Identifier: MIT
// Screen and polar-grid geometry shared by the driver and the effects, and
// the window's timer.
#pragma once

#include <cstdint>

inline constexpr std::int32_t SCREEN_WIDTH = 320;
inline constexpr std::int32_t SCREEN_HEIGHT = 240;
inline constexpr std::int32_t POLAR_SIZE = 256;  // side of the square polar grid

inline constexpr std::int32_t SCREEN_PIXELS = SCREEN_WIDTH * SCREEN_HEIGHT;

// Milliseconds since SDL started, stored by the driver once per frame and
// passed to the frame and the palette, which take their time as an argument;
// of the library only render_lens, the lens pass kept for the tests and the
// benchmarks, reads it. The timer's 32 bits are kept unchanged, so after
// 2^31 ms the value is negative.
extern std::int32_t ticks;
