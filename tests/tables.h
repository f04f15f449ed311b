// Builds the start-up tables once for every test of the process.
#pragma once

#include <cstring>

#include "effects/blur.h"
#include "effects/lens.h"
#include "effects/texture.h"

inline bool tables_ready()
{
    if (!texture)
        generate_texture();
    if (!lens_table)
        build_lens_table();
    if (!polar_buffer)
        build_polar_maps();
    return texture && lens_table && screen_to_polar && polar_to_screen && polar_buffer;
}
