// SPDX-License-Identifier: MIT
// The pulsing palette: 256 entries as red, green and blue ramps from black,
// each ramp's top brightness swinging between 0.6 and 1.0 at its own rate.
//
//   std::uint8_t rgb[256][3];
//   compute_palette(ticks, rgb);     // pure: no SDL
//   update_palette(screen, ticks);   // fills palette and installs it (SDL)
#pragma once

#include <cstdint>

inline constexpr std::int32_t PALETTE_ENTRIES = 256;

// rgb[i] = { red, green, blue } of entry i for the timer value time_ms; no
// channel of entry i exceeds i.
void compute_palette(std::int32_t time_ms, std::uint8_t rgb[PALETTE_ENTRIES][3]);
