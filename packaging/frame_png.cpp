// SPDX-License-Identifier: MIT
#include "frame_png.h"

#include <cstdio>
#include <cstring>

// Sized like libpng's own message field, so a copied message always fits.
static char reason[sizeof png_image{}.message];

const char* failed(const png_image& image)
{
    std::snprintf(reason, sizeof reason, "%s", image.message);
    return reason;
}

const char* read_frame(const char* path, std::uint8_t (&rgb)[FRAME_HEIGHT][FRAME_WIDTH][3])
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path))
        return failed(image);
    // Checked before any pixel is written, because rgb has a fixed size.
    if (image.width != FRAME_WIDTH || image.height != FRAME_HEIGHT) {
        // Leaving between begin and finish needs this release; libpng frees its state itself when
        // either call fails.
        png_image_free(&image);
        return "not a 320x240 frame (made with --scale 1?)";
    }
    image.format = PNG_FORMAT_RGB;
    // Stride 0 means packed rows, 320 * 3 = 960 bytes each.
    if (!png_image_finish_read(&image, nullptr, rgb, 0, nullptr))
        return failed(image);
    return nullptr;
}
