// SPDX-License-Identifier: MIT
// The frames as one animated GIF, made with giflib: every frame a full
// picture with its own 256-colour local colour table, the frame's palette,
// so that each shows exactly the demo's colours; looping forever. Each
// frame's block (its delay, image descriptor, colour table and LZW data) is
// compressed into memory by itself, on any thread, so that frames can be
// compressed in parallel and appended in order; the first block begins with
// the file's header, the last ends with its trailer.
#pragma once

#include <cstdint>

#include "bytes.h"

// Frame i of count into out (replacing what it held). Returns null or the reason.
const char* gif_frame(const std::uint8_t* pixels, const std::uint8_t rgb[256][3], std::int64_t i, std::int64_t count,
                      std::int32_t fps, std::int32_t scale, Bytes* out);
