// SPDX-License-Identifier: MIT
// The SDL-free sequence that every front end runs: the start-up once, then
// one frame per timer value. The window, demo-capture and the web page all
// go through these two calls and compute nothing of their own.
//
//   if (const char* missing = start_core())  // "the texture", ...: out of memory
//       fail(missing);
//   render_frame(pixels, t);                  // t in ms, any int32: all 320 x 240 packed bytes
//   compute_palette(t, rgb);                  // its 256 colours (effects/palette.h)
//
// Once start_core has returned null the tables are only read, so
// render_frame may run on several threads at once; each thread has its own
// scratch.
#pragma once

#include <cstdint>

// Generates the texture, then the lens table, then the polar maps, in that
// order, and composes the frame's tables from them. Returns null when all
// exist, else the name of the first block that could not be allocated ("the
// texture", "the lens table", "the polar maps"); the song needs no start-up
// of its own.
const char* start_core();

// The picture at time_ms into SCREEN_WIDTH * SCREEN_HEIGHT packed bytes:
// exactly the bytes of render_lens followed by apply_angular_blur with ticks
// = time_ms, computed in one pass that never draws the lens picture
// (lens_blur.h). Reads no global that changes after start_core.
void render_frame(std::uint8_t* pixels, std::int32_t time_ms);
