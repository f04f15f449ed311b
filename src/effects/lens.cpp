// SPDX-License-Identifier: MIT
// The table holds all the geometry; the frame pass only adds and masks.
// Floating-point steps are single precision, one operation at a time, in the
// order written: the table must be identical on every processor.
#include "effects/lens.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "effects/texture.h"
#include "main/geometry.h"

static_assert(LENS_TABLE_BYTES == SCREEN_PIXELS * 4, "one 32-bit entry per screen pixel");

std::int32_t* lens_table = nullptr;

// For the frame pass, built by build_lens_table from lens_table and the
// texture: each entry wrapped to 16 bits, and the texture twice in a row.
// (offset mod 65536) + wrapped entry then lies in 0..131070 and reads the
// same texel as (offset + entry) mod 65536, with no mask per pixel.
static std::uint16_t lens_wrapped[SCREEN_PIXELS];
static std::uint8_t texture_twice[2 * 65536];

// The pixels (160 + a, y) and (160 - a, y) lie at the same distance from the
// centre: the same z and so the same texture row, and column parts that
// differ only in sign (dx * 80 / z, exactly negated with dx). One root and
// two divisions serve both.
struct LensPair {
    std::int32_t rowbase;  // texture row * 256, wrapped
    float column;          // column part of (160 + a, y), before 160 is added back
};

static LensPair lens_pair(std::int32_t a, std::int32_t y)
{
    float dx = static_cast<float>(a);  // (160 + a) - 160.0f, exactly
    float dy = static_cast<float>(y) - 120.0f;
    float d2 = dx * dx + dy * dy;
    float depth = d2 <= 5625.0f ? 6400.0f : 4900.0f;  // 80^2 inside radius 75, 70^2 outside
    float h = (depth - dx * dx) - dy * dy;
    float z = static_cast<float>(std::sqrt(static_cast<double>(std::fabs(h))));
    if (z == 0.0f)
        z = 1e-9f;

    // The row is wrapped into the texture before the column is added; the
    // column is not, so it may spill into the neighbouring texture row.
    float s = ((dy * 80.0f) / z + 120.0f) + 256.0f;
    std::int32_t rowbase = (static_cast<std::int32_t>(s) & 255) << 8;
    return {rowbase, (dx * 80.0f) / z};
}

// Texture offset, before the drift, of a pixel with the given column part.
static std::int32_t lens_entry(const LensPair& pair, float column)
{
    float e = (static_cast<float>(pair.rowbase) + column) + 160.0f;
    return static_cast<std::int32_t>(e);
}

void build_lens_table()
{
    lens_table = static_cast<std::int32_t*>(std::malloc(LENS_TABLE_BYTES));
    if (!lens_table)
        return;
    // Column 0 (a = 160) has no partner on the screen; column 160 (a = 0) is its own.
    for (std::int32_t y = 0; y < SCREEN_HEIGHT; ++y) {
        std::int32_t* row = lens_table + y * SCREEN_WIDTH;
        for (std::int32_t a = 0; a <= 160; ++a) {
            LensPair pair = lens_pair(a, y);
            if (160 + a < SCREEN_WIDTH)
                row[160 + a] = lens_entry(pair, pair.column);
            if (a > 0)
                row[160 - a] = lens_entry(pair, -pair.column);
        }
    }
    for (std::int32_t k = 0; k < SCREEN_PIXELS; ++k)
        lens_wrapped[k] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(lens_table[k]) & 0xFFFFu);
    if (texture) {  // generated before, as start-up runs them
        std::memcpy(texture_twice, texture, 65536);
        std::memcpy(texture_twice + 65536, texture, 65536);
    }
}

std::int32_t lens_offset(std::int32_t time_ms)
{
    double t = static_cast<double>(time_ms);
    std::int32_t cs = static_cast<std::int32_t>(std::cos(t * 0.0001) * 1000.0);   // period ~62.8 s
    std::int32_t rs = static_cast<std::int32_t>(std::sin(t * 0.00009) * 1000.0);  // period ~69.8 s
    return rs * 256 + cs;
}

const std::uint8_t* drifted_texture(std::int32_t time_ms)
{
    std::uint32_t shift = static_cast<std::uint32_t>(lens_offset(time_ms)) & 0xFFFFu;  // -1 reads texel 65535
    return texture_twice + shift;
}

void render_lens(std::uint8_t* pixels)
{
    // Locals: stores through the byte pointer could otherwise alias the
    // global pointers and force them to be reloaded for every pixel.
    const std::uint16_t* __restrict entries = lens_wrapped;
    const std::uint8_t* __restrict source = drifted_texture(ticks);
    std::uint8_t* __restrict out = pixels;
    static_assert(SCREEN_PIXELS % 8 == 0, "eight pixels per round");
    for (std::int32_t i = 0; i < SCREEN_PIXELS; i += 8) {
        // Eight independent gathers, stored together.
        std::uint8_t group[8];
        for (std::int32_t k = 0; k < 8; ++k)
            group[k] = source[entries[i + k]];
        std::memcpy(out + i, group, 8);
    }
}
