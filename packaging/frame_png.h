// SPDX-License-Identifier: MIT
// A 320x240 frame that demo-capture wrote (--scale 1), read as RGB with
// libpng's simplified API, for make_icon and web/make_placeholder.
#pragma once

#include <png.h>

#include <cstdint>

inline constexpr std::int32_t FRAME_WIDTH = 320;
inline constexpr std::int32_t FRAME_HEIGHT = 240;

// The frame at path into rgb; nullptr, or why it cannot be read.
const char* read_frame(const char* path, std::uint8_t (&rgb)[FRAME_HEIGHT][FRAME_WIDTH][3]);

// libpng's message for image, copied: it lives in the image record, which
// is gone after return. Valid until the next call.
const char* failed(const png_image& image);
