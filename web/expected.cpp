// SPDX-License-Identifier: MIT
// What the web page must show and play, computed by the native library, for
// the page's test:
//   web_expected frame TICKS...  for each value: the 320 x 240 frame with
//                                its palette applied, 4 bytes a pixel (red,
//                                green, blue, 255), rows top to bottom
//   web_expected sound COUNT [FROM]  COUNT samples of the music from sample
//                                FROM (0: its first), each a signed 16-bit
//                                number, low byte first
// on standard output.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects/palette.h"
#include "main/core.h"
#include "main/geometry.h"
#include "music/synth.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: web_expected frame TICKS... | web_expected sound COUNT [FROM]\n");
    return 2;
}

bool parse_int32(const char* text, std::int64_t lo, std::int64_t hi, std::int32_t& value)
{
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

bool write_all(const std::vector<std::uint8_t>& bytes)
{
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

int write_frames(int count, char** values)
{
    if (const char* missing = start_core()) {
        std::fprintf(stderr, "web_expected: cannot allocate %s\n", missing);
        return 1;
    }
    std::vector<std::uint8_t> pixels(SCREEN_PIXELS);
    std::vector<std::uint8_t> rgba(SCREEN_PIXELS * 4);
    std::uint8_t rgb[PALETTE_ENTRIES][3];
    for (int i = 0; i < count; ++i) {
        std::int32_t t = 0;
        if (!parse_int32(values[i], INT32_MIN, INT32_MAX, t))
            return usage();
        render_frame(pixels.data(), t);
        compute_palette(t, rgb);
        for (std::int32_t p = 0; p < SCREEN_PIXELS; ++p) {
            const std::uint8_t* colour = rgb[pixels[p]];
            std::memcpy(&rgba[p * 4], colour, 3);
            rgba[p * 4 + 3] = 255;
        }
        if (!write_all(rgba))
            return 1;
    }
    return 0;
}

int write_sound(const char* count_text, const char* from_text)
{
    std::int32_t count;
    std::int32_t from = 0;
    if (!parse_int32(count_text, 0, 1 << 24, count) || !parse_int32(from_text, 0, INT32_MAX, from))
        return usage();
    seek_synth(from);
    // The device's bytes: signed 16-bit, low byte first.
    std::vector<std::uint8_t> bytes(2 * static_cast<std::size_t>(count));
    audio_callback(nullptr, bytes.data(), static_cast<int>(bytes.size()));
    return write_all(bytes) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "frame") == 0)
        return write_frames(argc - 2, argv + 2);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "sound") == 0)
        return write_sound(argv[2], argc == 4 ? argv[3] : "0");
    return usage();
}
