// One frame as an 8-bit palette PNG: the image bytes are the frame's palette
// indices unchanged, the PLTE chunk holds all 256 colours.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes the SCREEN_WIDTH x SCREEN_HEIGHT packed pixels, each repeated into
// a scale x scale block, with the palette rgb. row must hold SCREEN_WIDTH *
// scale bytes. Returns null or the reason; leaves f open.
const char* write_frame_png(std::FILE* f, const std::uint8_t* pixels,
                            const std::uint8_t rgb[256][3], std::int32_t scale,
                            std::uint8_t* row);
