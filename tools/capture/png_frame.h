// SPDX-License-Identifier: MIT
// One frame as an 8-bit palette PNG: the image bytes are the frame's palette
// indices unchanged, the PLTE chunk holds all 256 colours. Encoded into
// memory, so that any number of threads may encode at once, each into its
// own Bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.h"
#include "options.h"

// How the rows of one scale are filtered and compressed. A scaled picture
// repeats each row scale times: the first row of each block gets
// first_filter, its repeats the Up filter, which makes them all zero bytes.
struct PngSettings {
    int first_filter;  // PNG_FILTER_*
    int strategy;      // Z_*, or -1 for libpng's default
    int level;         // zlib level; Z_RLE and Z_HUFFMAN_ONLY use none but 0
};

// The settings of demo-capture, index scale - 1.
extern const PngSettings PNG_SETTINGS[MAX_SCALE];

// Pixel replication of one screen row of SCREEN_WIDTH pixels into
// SCREEN_WIDTH * scale bytes of dst.
void scale_row(const std::uint8_t* src, std::int32_t scale, std::uint8_t* dst);

// Encodes the SCREEN_WIDTH x SCREEN_HEIGHT packed pixels, each repeated into
// a scale x scale block, with the palette rgb, into out (replacing what it
// held). Returns null or the reason, written into reason (at least 128
// bytes) or a static string.
const char* encode_frame_png(const PngSettings& settings, const std::uint8_t* pixels, const std::uint8_t rgb[256][3],
                             std::int32_t scale, Bytes* out, char* reason);
