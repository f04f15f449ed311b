// SPDX-License-Identifier: MIT
// The frames' indices and palettes as BGR0 pictures.
#include "video_picture.h"

#include <cstddef>
#include <cstring>

// Allocates pictures and fills them from palette indices, widening each index to a scale x scale
// block: fill_bgr0 has fill_row expand a block's first row, then copies that row downwards.
AVFrame* new_picture(AVPixelFormat format, std::int32_t scale, std::int32_t rows)
{
    AVFrame* f = av_frame_alloc();
    if (f) {
        f->format = format;
        f->width = SCREEN_WIDTH * scale;
        f->height = rows * scale;
    }
    // av_frame_free also nulls f, so a failed buffer allocation returns null too.
    if (f && av_frame_get_buffer(f, 0) < 0)
        av_frame_free(&f);
    return f;
}

// One row of palette indices as BGR0 pixels, each scale times.
static void fill_row(const std::uint8_t* pixels, const std::uint8_t rgb[256][3], std::int32_t scale,
                     std::uint8_t* out)
{
    for (std::int32_t x = 0; x < SCREEN_WIDTH; ++x) {
        const std::uint8_t* colour = rgb[pixels[x]];
        for (std::int32_t k = 0; k < scale; ++k, out += 4) {
            // The palette holds red first, BGR0 blue first: 10, 20, 30 is stored as 30, 20, 10, 0.
            out[0] = colour[2];
            out[1] = colour[1];
            out[2] = colour[0];
            out[3] = 0;
        }
    }
}

void fill_bgr0(AVFrame* f, const std::uint8_t* pixels, const std::uint8_t rgb[256][3], std::int32_t scale,
               std::int32_t top)
{
    for (std::int32_t y = 0; y < f->height; ++y) {
        // Steps by linesize, as rows may be padded beyond width * 4 bytes.
        std::uint8_t* row = f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0];
        // With scale 2 and top 4, y = 0 expands source row 2, y = 1 copies it and y = 2 expands
        // row 3. Row 0 is always expanded, so the copy never reads before the buffer.
        if (y % scale == 0)
            fill_row(pixels + (top + y) / scale * SCREEN_WIDTH, rgb, scale, row);
        else
            std::memcpy(row, row - f->linesize[0], static_cast<std::size_t>(f->width) * 4);
    }
}
