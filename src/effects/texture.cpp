// SPDX-License-Identifier: MIT
// Every floating-point step below is written out on its own so that the
// compiler cannot reorder or widen it: the texels must match bit for bit on
// every processor, which is also why nothing here may become a fused
// multiply-add (the build uses -ffp-contract=off).
#include "effects/texture.h"

#include <cmath>
#include <cstdlib>

#include "main/numeric.h"

std::uint8_t* texture = nullptr;

// Brightness of the core and the star at offset (dx, dy) from the centre,
// 0..510 before the noise: 255 * (fade * |sin 6 theta| + core).
static float star_level(float dx, float dy)
{
    float d2 = dx * dx + dy * dy;
    float r = static_cast<float>(std::sqrt(static_cast<double>(d2)));

    float fade = 1.0f - linear_step(r, 0.0f, 128.0f);  // star falls off to 0 at r = 128
    float core = 1.0f - linear_step(r, 0.0f, 25.0f);   // core falls off to 0 at r = 25

    // Column offset first: the angle runs from "down" toward "right". From
    // r = 128 on, fade and core are +0.0, and so is fade * star for any star
    // in 0..1: the angle is not needed there.
    double star = 0.0;
    if (fade != 0.0f) {
        double theta = std::atan2(static_cast<double>(dx), static_cast<double>(dy));
        star = std::fabs(std::sin(theta * 6.0));  // twelve lobes
    }
    float value = static_cast<float>(static_cast<double>(fade) * star + static_cast<double>(core));
    return value * 255.0f;
}

// Palette index of texel (x, y), both 0..255, from its star level.
static std::uint8_t texel(float level, std::int32_t x, std::int32_t y)
{
    // x^3 * y overflows 32 bits; unsigned wrap-around keeps the low bits exact.
    std::uint32_t ux = static_cast<std::uint32_t>(x);
    std::uint32_t uy = static_cast<std::uint32_t>(y);
    std::uint32_t noise = (ux * ux * ux * uy) & 31u;

    float sum = level + static_cast<float>(noise);
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(clamp(sum, 0.0f, 255.0f)));
}

void generate_texture()
{
    texture = static_cast<std::uint8_t*>(std::malloc(TEXTURE_BLOCK_BYTES));
    if (!texture)
        return;
    // The star is mirror-symmetric about the centre column: dx and -dx have
    // the same r, and atan2 (in its first argument) and sin are odd, so
    // |sin 6 theta| is the same. One level per |dx| serves both sides.
    float level_at[129];  // by |dx|, 0..128
    std::int32_t i = 0;
    for (std::int32_t y = 0; y < TEXTURE_SIDE; ++y) {
        float dy = static_cast<float>(y) - 128.0f;
        for (std::int32_t a = 0; a <= 128; ++a)
            level_at[a] = star_level(static_cast<float>(a), dy);
        for (std::int32_t x = 0; x < TEXTURE_SIDE; ++x)
            texture[i++] = texel(level_at[x < 128 ? 128 - x : x - 128], x, y);
    }
}
