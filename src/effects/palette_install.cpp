// SPDX-License-Identifier: MIT
#include "effects/palette_install.h"

#include "effects/palette.h"

// Turns the timer value into 256 colours, kept here and handed to SDL.
SDL_Color palette[256];

void update_palette(SDL_Surface* screen, std::int32_t time_ms)
{
    std::uint8_t rgb[PALETTE_ENTRIES][3];
    compute_palette(time_ms, rgb);
    for (std::int32_t i = 0; i < PALETTE_ENTRIES; ++i) {
        palette[i].r = rgb[i][0];
        palette[i].g = rgb[i][1];
        palette[i].b = rgb[i][2];
    }
    // Called once after the loop, so SDL gets the complete palette.
    SDL_SetColors(screen, palette, 0, PALETTE_ENTRIES);
}
