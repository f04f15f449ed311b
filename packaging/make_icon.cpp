// SPDX-License-Identifier: MIT
// make_icon: the application icon from a frame that demo-capture wrote.
// The centre square of the 320x240 picture, each f x f block averaged into
// one pixel, where f is the smallest divisor of 240 that makes it fit SIZE;
// the rest of the SIZE x SIZE icon is a transparent border.
// Usage: make_icon FRAME.png SIZE ICON.png
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static constexpr std::int32_t FRAME_WIDTH = 320;
static constexpr std::int32_t FRAME_HEIGHT = 240;
static constexpr std::int32_t MIN_SIZE = 16;
static constexpr std::int32_t MAX_SIZE = 512;

static std::uint8_t frame[FRAME_HEIGHT][FRAME_WIDTH][3];  // RGB
static std::uint8_t icon[MAX_SIZE][MAX_SIZE][4];          // RGBA, alpha 0 = border

static char reason[sizeof png_image{}.message];

// libpng's message lives in the image record, which is gone after return.
static const char* failed(const png_image& image)
{
    std::snprintf(reason, sizeof reason, "%s", image.message);
    return reason;
}

static int fail(const char* what, const char* subject, const char* why)
{
    std::fprintf(stderr, "make_icon: %s %s: %s\n", what, subject, why);
    return 1;
}

static const char* read_frame(const char* path)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path))
        return failed(image);
    if (image.width != FRAME_WIDTH || image.height != FRAME_HEIGHT) {
        png_image_free(&image);
        return "not a 320x240 frame (made with --scale 1?)";
    }
    image.format = PNG_FORMAT_RGB;
    if (!png_image_finish_read(&image, nullptr, frame, 0, nullptr))
        return failed(image);
    return nullptr;
}

// Smallest block side that divides the frame's height and fits it into size.
static std::int32_t block_side(std::int32_t size)
{
    std::int32_t f = 1;
    while (FRAME_HEIGHT / f > size || FRAME_HEIGHT % f != 0)
        ++f;
    return f;
}

static void shrink(std::int32_t size)
{
    const std::int32_t f = block_side(size);
    const std::int32_t side = FRAME_HEIGHT / f;
    const std::int32_t pad = (size - side) / 2;
    const std::int32_t left = (FRAME_WIDTH - FRAME_HEIGHT) / 2;  // of the centre square
    const std::int32_t n = f * f;
    for (std::int32_t y = 0; y < side; ++y)
        for (std::int32_t x = 0; x < side; ++x)
            for (std::int32_t c = 0; c < 3; ++c) {
                std::int32_t sum = 0;
                for (std::int32_t dy = 0; dy < f; ++dy)
                    for (std::int32_t dx = 0; dx < f; ++dx)
                        sum += frame[y * f + dy][left + x * f + dx][c];
                icon[pad + y][pad + x][c] = static_cast<std::uint8_t>((sum + n / 2) / n);
                icon[pad + y][pad + x][3] = 255;
            }
}

static const char* write_icon(const char* path, std::int32_t size)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, path, 0, icon, sizeof icon[0], nullptr))
        return failed(image);
    return nullptr;
}

int main(int argc, char** argv)
{
    char* end = nullptr;
    long size = argc == 4 ? std::strtol(argv[2], &end, 10) : 0;
    if (argc != 4 || *end != '\0' || size < MIN_SIZE || size > MAX_SIZE) {
        std::fprintf(stderr, "usage: make_icon FRAME.png SIZE ICON.png (SIZE from %d to %d)\n",
                     MIN_SIZE, MAX_SIZE);
        return 2;
    }
    if (const char* why = read_frame(argv[1]))
        return fail("cannot read", argv[1], why);
    shrink(static_cast<std::int32_t>(size));
    if (const char* why = write_icon(argv[3], static_cast<std::int32_t>(size)))
        return fail("cannot write", argv[3], why);
    return 0;
}
