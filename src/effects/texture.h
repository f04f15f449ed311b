// SPDX-License-Identifier: MIT
// The 256 x 256 source picture: a bright core, a twelve-lobed star and a
// faint integer noise, generated once at start-up.
//
//   generate_texture();          // allocates and fills texture
//   if (!texture) ...            // the block could not be obtained
//   texture[y * 256 + x]         // palette index of texel (x, y)
#pragma once

#include <cstdint>

inline constexpr std::int32_t TEXTURE_SIDE = 256;
inline constexpr std::int32_t TEXTURE_BLOCK_BYTES = 262144;  // only the first 65536 are used

// Row-major texels; null until generate_texture succeeds.
extern std::uint8_t* texture;

void generate_texture();
