// SPDX-License-Identifier: MIT
// The frames as the encoders take them: palette indices through their
// palette into BGR0 pixels, each one a scale x scale block.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>

#include "main/geometry.h"

// What video_prepare makes of a frame for the lossy encoders.
struct Source {
    std::uint8_t pixels[SCREEN_PIXELS];
    std::uint8_t rgb[256][3];
};

// A picture of scale x 320 by scale x rows in format; null when out of memory.
AVFrame* new_picture(AVPixelFormat format, std::int32_t scale, std::int32_t rows);

// The BGR0 picture f's rows from picture row top on (a multiple of scale),
// as many as it has, from the frame's indices and palette.
void fill_bgr0(AVFrame* f, const std::uint8_t* pixels, const std::uint8_t rgb[256][3], std::int32_t scale,
               std::int32_t top);
