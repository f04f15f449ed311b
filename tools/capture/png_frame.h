// One frame as an 8-bit palette PNG: the image bytes are the frame's palette
// indices unchanged, the PLTE chunk holds all 256 colours. Encoded into
// memory, so that any number of threads may encode at once, each with its
// own PngBuffer and row.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of one encoded file; grows as needed and is reused frame after frame.
struct PngBuffer {
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

// Encodes the SCREEN_WIDTH x SCREEN_HEIGHT packed pixels, each repeated into
// a scale x scale block, with the palette rgb, into out (replacing what it
// held). row must hold SCREEN_WIDTH * scale bytes. Returns null or the
// reason, written into reason (at least 128 bytes) or a static string.
const char* encode_frame_png(const std::uint8_t* pixels, const std::uint8_t rgb[256][3],
                             std::int32_t scale, std::uint8_t* row, PngBuffer* out,
                             char* reason);
