// SPDX-License-Identifier: MIT
// Test oracle: a plain, loop-by-loop transcription of the picture and sound
// formulas, kept apart from the library so that the library's faster code
// can be compared with it output for output. Nothing here is tuned; it must
// stay the obvious version.
#pragma once

#include <cstdint>

namespace ref {

inline constexpr std::int32_t PIXELS = 320 * 240;
inline constexpr std::int32_t CELLS = 256 * 256;

// 65536 texels, row-major.
void texture(std::uint8_t* out);
// 76800 entries, one per screen pixel.
void lens_table(std::int32_t* out);
// 76800 grid indices (corners held in the last row) and 65536 pixel indices.
void polar_maps(std::int32_t* screen_to_polar, std::int32_t* polar_to_screen);

// One frame into pixels (76800 bytes) from the reference tables: the lens
// pass for time_ms, then the angular blur through grid (65536 bytes).
void render_lens(std::int32_t time_ms, const std::uint8_t* texture, const std::int32_t* lens_table,
                 std::uint8_t* pixels);
void angular_blur(std::uint8_t* pixels, const std::int32_t* screen_to_polar, const std::int32_t* polar_to_screen,
                  std::uint8_t* grid);

void palette(std::int32_t time_ms, std::uint8_t rgb[256][3]);

// The synthesizer's state, kept by the caller.
struct Synth {
    std::int32_t clock, last_beat, kick_counter;
};
// len / 2 samples, low byte first; the clock starts over after its largest value.
void audio(Synth& s, std::uint8_t* stream, int len);

}  // namespace ref
