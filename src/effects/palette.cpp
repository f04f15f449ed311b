// SPDX-License-Identifier: MIT
#include "effects/palette.h"

#include <cmath>

// Radians per millisecond: periods of about 6283, 7854 and 6981 ms.
static constexpr double CHANNEL_RATE[3] = {0.001, 0.0008, 0.0009};

void compute_palette(std::int32_t time_ms, std::uint8_t rgb[PALETTE_ENTRIES][3])
{
    // The factor depends only on the channel, so it is computed once per
    // frame; all in double, time_ms taken as signed.
    double factor[3];
    for (int c = 0; c < 3; ++c)
        factor[c] = std::sin(static_cast<double>(time_ms) * CHANNEL_RATE[c]) * 0.2 + 0.8;

    for (std::int32_t i = 0; i < PALETTE_ENTRIES; ++i)
        for (int c = 0; c < 3; ++c)
            rgb[i][c] = static_cast<std::uint8_t>(static_cast<std::int32_t>(static_cast<double>(i) * factor[c]));
}
