// SPDX-License-Identifier: MIT
// make_icon: the application icon from a frame that demo-capture wrote.
// The centre square of the 320x240 picture, each f x f block averaged into
// one pixel, where f is the smallest divisor of 240 that makes it fit SIZE,
// or each pixel a k x k block, where k is the largest whole factor that
// fits it (SIZE 480 and up); the rest of the SIZE x SIZE icon is a
// transparent border. With --maskable (a web app's icon that the system
// may cut to a circle or a rounded square) the border is opaque black and
// the square lies within the central circle of 80 % of SIZE that every
// such cut keeps.
// Usage: make_icon [--maskable] FRAME.png SIZE ICON.png
#include "frame_png.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static constexpr std::int32_t MIN_SIZE = 16;
static constexpr std::int32_t MAX_SIZE = 512;

static std::uint8_t frame[FRAME_HEIGHT][FRAME_WIDTH][3];  // RGB
static std::uint8_t icon[MAX_SIZE][MAX_SIZE][4];          // RGBA, alpha 0 = border

static int fail(const char* what, const char* subject, const char* why)
{
    std::fprintf(stderr, "make_icon: %s %s: %s\n", what, subject, why);
    return 1;
}

// Smallest block side that divides the frame's height and fits it into room.
static std::int32_t block_side(std::int32_t room)
{
    std::int32_t f = 1;
    while (FRAME_HEIGHT / f > room || FRAME_HEIGHT % f != 0)
        ++f;
    return f;
}

// The square's side in the icon: room for it is the whole icon, or for a
// maskable one the largest square inside the safe circle (diameter
// 0.8 * size, so a side of 0.8 * size / sqrt(2), rounded down).
static std::int32_t room_for(std::int32_t size, bool maskable)
{
    if (!maskable)
        return size;
    std::int32_t side = size / 2;  // below 0.5657 * size
    while (2 * 25 * (side + 1) * (side + 1) <= 16 * size * size)  // (side + 1)^2 * 2 <= (0.8 * size)^2
        ++side;
    return side;
}

static void shrink(std::int32_t size, bool maskable)
{
    const std::int32_t room = room_for(size, maskable);
    const std::int32_t f = block_side(room);
    const std::int32_t k = f == 1 ? room / FRAME_HEIGHT : 1;  // each pixel k x k
    const std::int32_t side = FRAME_HEIGHT / f * k;
    const std::int32_t pad = (size - side) / 2;
    const std::int32_t left = (FRAME_WIDTH - FRAME_HEIGHT) / 2;  // of the centre square
    const std::int32_t n = f * f;
    if (maskable)
        for (std::int32_t y = 0; y < size; ++y)
            for (std::int32_t x = 0; x < size; ++x)
                icon[y][x][3] = 255;  // black, opaque
    for (std::int32_t y = 0; y < side; ++y)
        for (std::int32_t x = 0; x < side; ++x)
            for (std::int32_t c = 0; c < 3; ++c) {
                const std::int32_t sy = y / k * f, sx = left + x / k * f;
                std::int32_t sum = 0;
                for (std::int32_t dy = 0; dy < f; ++dy)
                    for (std::int32_t dx = 0; dx < f; ++dx)
                        sum += frame[sy + dy][sx + dx][c];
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
    const bool maskable = argc > 1 && std::strcmp(argv[1], "--maskable") == 0;
    char** args = argv + (maskable ? 1 : 0);
    const int count = argc - (maskable ? 1 : 0);
    char* end = nullptr;
    long size = count == 4 ? std::strtol(args[2], &end, 10) : 0;
    if (count != 4 || *end != '\0' || size < MIN_SIZE || size > MAX_SIZE) {
        std::fprintf(stderr, "usage: make_icon [--maskable] FRAME.png SIZE ICON.png (SIZE from %d to %d)\n",
                     MIN_SIZE, MAX_SIZE);
        return 2;
    }
    if (const char* why = read_frame(args[1], frame))
        return fail("cannot read", args[1], why);
    shrink(static_cast<std::int32_t>(size), maskable);
    if (const char* why = write_icon(args[3], static_cast<std::int32_t>(size)))
        return fail("cannot write", args[3], why);
    return 0;
}
