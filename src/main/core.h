// The SDL-free sequence that every front end runs: the start-up once, then
// one frame per timer value. The window, demo-capture and the web page all
// go through these two calls and compute nothing of their own.
//
//   if (const char* missing = start_core())  // "the texture", ...: out of memory
//       fail(missing);
//   ticks = now;                              // milliseconds, any int32
//   render_frame(pixels);                     // all 320 x 240 packed bytes
//   compute_palette(ticks, rgb);              // its 256 colours (effects/palette.h)
#pragma once

#include <cstdint>

// Generates the texture, then the lens table, then the polar maps, in that
// order, and composes the frame's tables from them. Returns null when all
// exist, else the name of the first block that could not be allocated ("the
// texture", "the lens table", "the polar maps"); the song needs no start-up
// of its own.
const char* start_core();

// The picture for the global ticks into SCREEN_WIDTH * SCREEN_HEIGHT packed
// bytes: exactly the bytes of render_lens followed by apply_angular_blur,
// computed in one pass that never draws the lens picture (lens_blur.h).
void render_frame(std::uint8_t* pixels);
