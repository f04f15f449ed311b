// SPDX-License-Identifier: MIT
// Checks a screenshot of the demo's window against the library: the window
// shows every picture pixel as one uniform SCALE x SCALE block, and the
// picture is exactly the frame and palette of one timer value from 0 to
// MAX_TICKS. The screenshot's time is not known to the millisecond, so each
// value is tried; pixels and palette must agree for the same one.
// Usage: shot_frame SHOT.ppm SCALE MAX_TICKS   (binary PPM, 8 bits a channel)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects/palette.h"
#include "main/core.h"
#include "main/geometry.h"

namespace {

struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> rgb;  // row-major, 3 bytes a pixel
};

// One header number of a PPM file, after whitespace and comments.
bool read_number(std::FILE* f, std::int32_t* out)
{
    int c = std::fgetc(f);
    while (c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (c == '#')
            while (c != '\n' && c != EOF)
                c = std::fgetc(f);
        c = std::fgetc(f);
    }
    std::int32_t value = 0;
    int digits = 0;
    while (c >= '0' && c <= '9' && digits < 9) {
        value = value * 10 + (c - '0');
        ++digits;
        c = std::fgetc(f);
    }
    *out = value;
    return digits > 0 && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}

bool read_ppm(const char* path, Image* image)
{
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    char magic[2];
    std::int32_t maxval = 0;
    bool ok = std::fread(magic, 1, 2, f) == 2 && magic[0] == 'P' && magic[1] == '6' &&
              read_number(f, &image->width) && read_number(f, &image->height) &&
              read_number(f, &maxval) && maxval == 255 && image->width > 0 && image->height > 0;
    if (ok) {
        image->rgb.resize(static_cast<std::size_t>(image->width) * image->height * 3);
        ok = std::fread(image->rgb.data(), 1, image->rgb.size(), f) == image->rgb.size();
    }
    std::fclose(f);
    return ok;
}

const std::uint8_t* pixel(const Image& image, std::int32_t x, std::int32_t y)
{
    return &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
}

// The first screen pixel whose block is not one colour, or -1.
std::int32_t first_mixed_block(const Image& image, std::int32_t scale)
{
    for (std::int32_t y = 0; y < image.height; ++y)
        for (std::int32_t x = 0; x < image.width; ++x)
            if (std::memcmp(pixel(image, x, y), pixel(image, x - x % scale, y - y % scale), 3) != 0)
                return (y / scale) * SCREEN_WIDTH + x / scale;
    return -1;
}

// Screen pixels whose colour differs from frame t's.
std::int32_t differences(const Image& image, std::int32_t scale, std::int32_t t,
                         std::uint8_t* frame)
{
    std::uint8_t colours[PALETTE_ENTRIES][3];
    render_frame(frame, t);
    compute_palette(t, colours);
    std::int32_t count = 0;
    for (std::int32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (std::int32_t x = 0; x < SCREEN_WIDTH; ++x)
            count += std::memcmp(pixel(image, x * scale, y * scale),
                                 colours[frame[y * SCREEN_WIDTH + x]], 3) != 0;
    return count;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: shot_frame SHOT.ppm SCALE MAX_TICKS\n");
        return 2;
    }
    const std::int32_t scale = std::atoi(argv[2]);
    const std::int32_t max_ticks = std::atoi(argv[3]);
    Image shot;
    if (!read_ppm(argv[1], &shot)) {
        std::fprintf(stderr, "shot_frame: %s is not a binary 8-bit PPM file\n", argv[1]);
        return 1;
    }
    if (scale < 1 || shot.width != SCREEN_WIDTH * scale || shot.height != SCREEN_HEIGHT * scale) {
        std::fprintf(stderr, "shot_frame: the screenshot is %dx%d, not %d times %dx%d\n", shot.width,
                     shot.height, scale, SCREEN_WIDTH, SCREEN_HEIGHT);
        return 1;
    }
    if (std::int32_t p = first_mixed_block(shot, scale); p >= 0) {
        std::fprintf(stderr, "shot_frame: pixel (%d, %d) is not one uniform %dx%d block\n",
                     p % SCREEN_WIDTH, p / SCREEN_WIDTH, scale, scale);
        return 1;
    }
    if (start_core()) {
        std::fprintf(stderr, "shot_frame: out of memory\n");
        return 1;
    }
    std::vector<std::uint8_t> frame(SCREEN_PIXELS);
    std::int32_t fewest = SCREEN_PIXELS + 1;
    std::int32_t closest = -1;
    for (std::int32_t t = 0; t <= max_ticks; ++t) {
        std::int32_t d = differences(shot, scale, t, frame.data());
        if (d == 0) {
            std::printf("%dx%d blocks, the frame at %d ms\n", scale, scale, t);
            return 0;
        }
        if (d < fewest) {
            fewest = d;
            closest = t;
        }
    }
    std::fprintf(stderr, "shot_frame: no frame from 0 to %d ms; the closest, %d ms, differs in %d pixels\n",
                 max_ticks, closest, fewest);
    return 1;
}
