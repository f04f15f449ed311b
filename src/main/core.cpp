// SPDX-License-Identifier: MIT
#include "main/core.h"

#include "effects/blur.h"
#include "effects/lens.h"
#include "effects/lens_blur.h"
#include "effects/texture.h"

// Start-up stops at the first null block; frames then draw from the finished tables.
const char* start_core()
{
    generate_texture();
    if (!texture)
        return "the texture";
    build_lens_table();
    if (!lens_table)
        return "the lens table";
    build_polar_maps();
    if (!screen_to_polar || !polar_to_screen || !polar_buffer)
        return "the polar maps";
    // Last, since it composes the lens table and polar maps checked above; it allocates nothing.
    build_lens_blur();
    return nullptr;
}

void render_frame(std::uint8_t* pixels, std::int32_t time_ms)
{
    lens_blur(drifted_texture(time_ms), pixels);
}
