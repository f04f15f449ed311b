// SPDX-License-Identifier: MIT
// The encoder's per-scale settings on the demo's own frames: at every scale
// each file decodes to the frame's indices and palette, and none is larger
// than with the settings demo-capture had first.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects/palette.h"
#include "main/core.h"
#include "main/geometry.h"
#include "first_png_settings.h"
#include "png_frame.h"

namespace {

// A decoded file in plain memory, one palette index per byte, row after row without padding.
struct Decoded {
    png_uint_32 width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<png_color> palette;
};

// The read position in a PNG held in memory. It borrows the bytes, which must outlive the
// decoding.
struct Reader {
    const Bytes* in;
    std::size_t at;
};

void read_bytes(png_structp png, png_bytep data, std::size_t length)
{
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // A file cut short ends here: png_error does not return but jumps to the setjmp in decode,
    // which then returns false.
    if (r->at + length > r->in->size)
        png_error(png, "past the end");
    std::memcpy(data, r->in->data + r->at, length);
    r->at += length;
}

bool decode(const Bytes& in, Decoded* out)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader reader{&in, 0};
    // The jump target must be set before the first call that can fail. setjmp gives 0 on the way
    // in and another value when libpng jumps back.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, read_bytes);
    // No transformation is asked for, so the pixels stay palette indices instead of turning into
    // colours.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    // The rows, like the palette below, belong to libpng's structs, so both are copied out before
    // those are destroyed.
    png_bytepp rows = png_get_rows(png, info);
    out->pixels.resize(static_cast<std::size_t>(out->width) * out->height);
    for (png_uint_32 y = 0; y < out->height; ++y)
        std::memcpy(&out->pixels[y * out->width], rows[y], out->width);
    png_colorp colours = nullptr;
    // Without a palette in the file the count stays 0 and the copy is empty, which the caller's
    // size check catches.
    int count = 0;
    png_get_PLTE(png, info, &colours, &count);
    out->palette.assign(colours, colours + count);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

TEST(PngSettings, EveryScaleDecodesToTheFrameAndIsNoLargerThanBefore)
{
    // A null return means success, here and from encode_frame_png.
    ASSERT_EQ(start_core(), nullptr);
    std::vector<std::uint8_t> frame(SCREEN_PIXELS);
    Bytes now, first;
    char reason[128];
    // Frames across the first minute, and one at a large ticks value.
    for (std::int32_t at : {0, 1234, 4999, 10017, 33333, 59999, 123456789}) {
        render_frame(frame.data(), at);
        std::uint8_t rgb[256][3];
        // The palette is computed for the same ticks as the frame, since both go into one file.
        compute_palette(at, rgb);
        // The settings tables start at index 0 and scales at MIN_SCALE, hence scale - 1 below.
        for (std::int32_t scale = MIN_SCALE; scale <= MAX_SCALE; ++scale) {
            SCOPED_TRACE("ticks " + std::to_string(at) + ", scale " + std::to_string(scale));
            ASSERT_EQ(encode_frame_png(PNG_SETTINGS[scale - 1], frame.data(), rgb, scale,
                                       &now, reason),
                      nullptr);
            ASSERT_EQ(encode_frame_png(FIRST_PNG_SETTINGS[scale - 1], frame.data(), rgb, scale,
                                       &first, reason),
                      nullptr);
            // A larger file is reported but does not stop the test, so its contents are still
            // checked.
            EXPECT_LE(now.size, first.size);

            Decoded d;
            ASSERT_TRUE(decode(now, &d));
            // Size and palette length are asserted before the loops below, which index by the
            // expected values and would otherwise read out of range.
            ASSERT_EQ(d.width, static_cast<png_uint_32>(SCREEN_WIDTH * scale));
            ASSERT_EQ(d.height, static_cast<png_uint_32>(SCREEN_HEIGHT * scale));
            ASSERT_EQ(d.palette.size(), 256u);
            for (int e = 0; e < 256; ++e) {
                ASSERT_EQ(d.palette[e].red, rgb[e][0]);
                ASSERT_EQ(d.palette[e].green, rgb[e][1]);
                ASSERT_EQ(d.palette[e].blue, rgb[e][2]);
            }
            // Each pixel of the frame becomes a square of scale by scale equal pixels. At scale 3,
            // x 7 and y 4 divide down to column 2 of row 1. The first mismatch ends the test.
            for (std::int32_t y = 0; y < SCREEN_HEIGHT * scale; ++y)
                for (std::int32_t x = 0; x < SCREEN_WIDTH * scale; ++x)
                    ASSERT_EQ(d.pixels[y * SCREEN_WIDTH * scale + x],
                              frame[(y / scale) * SCREEN_WIDTH + x / scale])
                        << "x " << x << " y " << y;
        }
    }
    // Both buffers serve every round of the loops and are released once, after the last.
    std::free(now.data);
    std::free(first.data);
}

}  // namespace
