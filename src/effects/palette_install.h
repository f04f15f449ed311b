// SPDX-License-Identifier: MIT
// Installs the frame's palette on the display surface. The only effect code
// that calls SDL.
#pragma once

#include <SDL.h>

#include <cstdint>

// The 256 colours last installed; the fourth byte of each entry stays 0.
extern SDL_Color palette[256];

void update_palette(SDL_Surface* screen, std::int32_t time_ms);
