// SPDX-License-Identifier: MIT
// Writes everything the library computes to standard output as bytes that
// mean the same on every processor (32-bit values low byte first): the
// start-up tables, palettes and whole frames over a spread of timer values,
// and the first 2^20 audio samples. Two processors that give the same bytes
// give the same picture and sound; see same_bytes.sh.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "effects/blur.h"
#include "effects/lens.h"
#include "effects/palette.h"
#include "effects/texture.h"
#include "main/core.h"
#include "main/geometry.h"
#include "music/song.h"
#include "music/synth.h"

static void put_bytes(const std::uint8_t* bytes, std::size_t count)
{
    std::fwrite(bytes, 1, count, stdout);
}

static void put_values(const std::int32_t* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t v = static_cast<std::uint32_t>(values[i]);
        std::uint8_t le[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                              static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        put_bytes(le, 4);
    }
}

int main()
{
    if (start_core())
        return 1;
    put_bytes(texture, 256 * 256);
    put_values(lens_table, SCREEN_PIXELS);
    put_values(screen_to_polar, SCREEN_PIXELS);
    put_values(polar_to_screen, POLAR_SIZE * POLAR_SIZE);

    // 8193 timer values evenly over the whole signed 32-bit range.
    std::uint8_t rgb[PALETTE_ENTRIES][3];
    for (std::int64_t t = -2147483648ll; t <= 2147483647ll; t += 2147483647ll / 4096) {
        compute_palette(static_cast<std::int32_t>(t), rgb);
        put_bytes(&rgb[0][0], sizeof rgb);
    }
    std::vector<std::uint8_t> pixels(SCREEN_PIXELS);
    for (std::int32_t t = -40000; t < 40000; t += 1249) {  // 65 frames
        render_frame(pixels.data(), t);
        put_bytes(pixels.data(), pixels.size());
    }

    std::vector<std::uint8_t> buffer(8192);
    for (int n = 0; n < 256; ++n) {
        audio_callback(nullptr, buffer.data(), static_cast<int>(buffer.size()));
        put_bytes(buffer.data(), buffer.size());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
