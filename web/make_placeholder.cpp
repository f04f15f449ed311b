// SPDX-License-Identifier: MIT
// make_placeholder: what the web page shows from its first paint until the
// picture moves, from a frame that demo-capture wrote: the 320x240 frame
// with each 16 x 16 block averaged into one pixel (20 x 15), as a PNG in a
// data: address that index.html carries itself, so that it costs no
// request of its own (about 1 KB; the browser enlarges it smoothly).
// Usage: make_placeholder FRAME.png OUT.txt
#include "frame_png.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

static constexpr std::int32_t BLOCK = 16;  // frame pixels per placeholder pixel, each way
static constexpr std::int32_t WIDTH = FRAME_WIDTH / BLOCK;
static constexpr std::int32_t HEIGHT = FRAME_HEIGHT / BLOCK;
static constexpr std::size_t MAX_PNG = 8192;  // 20 x 15 RGB compresses far below this

static std::uint8_t frame[FRAME_HEIGHT][FRAME_WIDTH][3];  // RGB
static std::uint8_t small[HEIGHT][WIDTH][3];
static std::uint8_t png[MAX_PNG];
static void shrink()
{
    constexpr std::int32_t n = BLOCK * BLOCK;
    for (std::int32_t y = 0; y < HEIGHT; ++y)
        for (std::int32_t x = 0; x < WIDTH; ++x)
            for (std::int32_t c = 0; c < 3; ++c) {
                std::int32_t sum = 0;
                for (std::int32_t dy = 0; dy < BLOCK; ++dy)
                    for (std::int32_t dx = 0; dx < BLOCK; ++dx)
                        sum += frame[y * BLOCK + dy][x * BLOCK + dx][c];
                small[y][x][c] = static_cast<std::uint8_t>((sum + n / 2) / n);
            }
}

// The PNG's bytes in png[], their count in size; nullptr, or why not.
static const char* encode(std::size_t& size)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = WIDTH;
    image.height = HEIGHT;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t bytes = sizeof png;
    if (!png_image_write_to_memory(&image, png, &bytes, 0, small, sizeof small[0], nullptr))
        return failed(image);
    size = bytes;
    return nullptr;
}

// "data:image/png;base64," and the bytes in base64 (RFC 4648), one line.
static bool write_address(std::FILE* out, std::size_t size)
{
    static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::fputs("data:image/png;base64,", out);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::uint32_t b0 = png[i];
        const std::uint32_t b1 = i + 1 < size ? png[i + 1] : 0;
        const std::uint32_t b2 = i + 2 < size ? png[i + 2] : 0;
        const std::uint32_t bits = b0 << 16 | b1 << 8 | b2;
        std::fputc(DIGITS[bits >> 18 & 63], out);
        std::fputc(DIGITS[bits >> 12 & 63], out);
        std::fputc(i + 1 < size ? DIGITS[bits >> 6 & 63] : '=', out);
        std::fputc(i + 2 < size ? DIGITS[bits & 63] : '=', out);
    }
    return std::ferror(out) == 0;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_placeholder FRAME.png OUT.txt\n");
        return 2;
    }
    if (const char* why = read_frame(argv[1], frame)) {
        std::fprintf(stderr, "make_placeholder: cannot read %s: %s\n", argv[1], why);
        return 1;
    }
    shrink();
    std::size_t size = 0;
    if (const char* why = encode(size)) {
        std::fprintf(stderr, "make_placeholder: cannot encode the PNG: %s\n", why);
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) {
        std::fprintf(stderr, "make_placeholder: cannot write %s\n", argv[2]);
        return 1;
    }
    const bool written = write_address(out, size);
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "make_placeholder: cannot write %s\n", argv[2]);
        std::remove(argv[2]);  // its own, cut short
        return 1;
    }
    return 0;
}
