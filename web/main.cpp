// SPDX-License-Identifier: MIT
// The demo's WebAssembly side for the web page: the library's start-up,
// frame, palette and samples behind six exports, with no runtime of its
// own. demo.js loads it, calls web_start once, web_frame once per animation
// frame with the page's timer value, web_seek where a run's music starts,
// and web_samples for each block of sound that it queues in Web Audio.
// Everything else of the page (canvas, controls, keys, sound output) is the
// browser's and lives in demo.js.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstring>

#include "effects/palette.h"
#include "main/core.h"
#include "main/geometry.h"
#include "music/synth.h"

inline constexpr std::int32_t SOUND_BLOCK = 4096;  // samples, as the window's audio buffer

static std::uint8_t pixels[SCREEN_PIXELS];            // the frame, palette indices
static std::uint8_t rgb[PALETTE_ENTRIES][3];          // its palette
static std::uint8_t colours[PALETTE_ENTRIES][4];      // the palette as canvas pixels
static std::uint8_t rgba[SCREEN_PIXELS * 4];          // the canvas's ImageData bytes
static std::int16_t sound_block[SOUND_BLOCK];

extern "C" {

// Null once every table exists, else the name of the block that could not
// be allocated ("the texture", ...).
EMSCRIPTEN_KEEPALIVE const char* web_start()
{
    return start_core();
}

// The frame for the timer value time_ms (ms since the start, as a signed
// 32-bit number) with its palette applied: 320 x 240 pixels of red, green,
// blue and 255, rows top to bottom, as canvas ImageData holds them. The
// palette lookup is the step that SDL's unlock and flip do for the window.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_frame(std::int32_t time_ms)
{
    render_frame(pixels, time_ms);
    compute_palette(time_ms, rgb);
    // Each entry as the four bytes of a canvas pixel, so that a pixel is one
    // 4-byte copy rather than four byte stores.
    for (std::int32_t i = 0; i < PALETTE_ENTRIES; ++i) {
        std::memcpy(colours[i], rgb[i], 3);
        colours[i][3] = 255;
    }
    for (std::int32_t p = 0; p < SCREEN_PIXELS; ++p)
        std::memcpy(&rgba[p * 4], colours[pixels[p]], 4);
    return rgba;
}

// The next web_sound_block() samples of the music, 11025 Hz mono, signed
// 16-bit; the first call returns the piece's first samples.
EMSCRIPTEN_KEEPALIVE const std::int16_t* web_samples()
{
    synth_samples(sound_block, SOUND_BLOCK);
    return sound_block;
}

// The music from sample t on (0 <= t < 2^31): the next web_samples() call
// returns samples t, t + 1, ..., as if the piece had played from its start.
EMSCRIPTEN_KEEPALIVE void web_seek(std::int32_t t)
{
    seek_synth(t);
}

EMSCRIPTEN_KEEPALIVE std::int32_t web_sound_block()
{
    return SOUND_BLOCK;
}

EMSCRIPTEN_KEEPALIVE std::int32_t web_sample_rate()
{
    return SAMPLE_RATE;
}

}  // extern "C"
