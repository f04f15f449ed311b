// SPDX-License-Identifier: MIT
// The PNG settings demo-capture had first, which the encoder's test and
// benchmark compare today's with.
#pragma once

#include <png.h>

#include "png_frame.h"

// Up at level 3 with zlib's default strategy (libpng makes it Z_FILTERED).
inline constexpr PngSettings FIRST_PNG_SETTINGS[MAX_SCALE] = {
    {PNG_FILTER_UP, -1, 3}, {PNG_FILTER_UP, -1, 3}, {PNG_FILTER_UP, -1, 3},
    {PNG_FILTER_UP, -1, 3}, {PNG_FILTER_UP, -1, 3}, {PNG_FILTER_UP, -1, 3},
    {PNG_FILTER_UP, -1, 3}, {PNG_FILTER_UP, -1, 3},
};

