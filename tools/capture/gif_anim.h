// SPDX-License-Identifier: MIT
// The frames as one animated GIF, made with giflib: every frame a full
// picture with its own 256-colour local colour table, the frame's palette,
// so that each shows exactly the demo's colours; looping forever. Each
// frame's block (its delay, image descriptor, colour table and LZW data) is
// compressed into memory by itself, on any thread, so that frames can be
// compressed in parallel and appended in order; the first block begins with
// the file's header, the last kept ends with its trailer.
//
// A browser shows a frame whose delay is 0 or 1 hundredth of a second for
// 10 hundredths, so no frame lasts less than 2: up to 50 fps the GIF keeps
// every frame, above that every k-th, k = ceil(fps / 50) (30 fps of 60,
// 48 of 144), each shown from its own time to the next kept one's.
#pragma once

#include <cstdint>

#include "bytes.h"

// Hundredths of a second that the GIF shows frame i of count for, from
// round(100 * i / fps) to the next kept frame's time or the capture's end;
// 0 for a frame it leaves out. Up to 50 fps every frame is kept; above, a
// last step shorter than 2 hundredths is added to the frame before it. The
// delays add up to round(100 * count / fps), except that a capture shorter
// than 2 hundredths has its one frame shown for 2.
std::int32_t gif_delay(std::int64_t i, std::int64_t count, std::int32_t fps);

// Frame i of count into out (replacing what it held), or nothing for a frame
// that the GIF leaves out. Returns null or the reason.
const char* gif_frame(const std::uint8_t* pixels, const std::uint8_t rgb[256][3], std::int64_t i, std::int64_t count,
                      std::int32_t fps, std::int32_t scale, Bytes* out);
