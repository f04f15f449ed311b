// The frames as one animated GIF, written with giflib: every frame a full
// picture with its own 256-colour local colour table, the frame's palette,
// so that each shows exactly the demo's colours; looping forever. One GIF
// per process, written by one thread at a time, frame after frame in order.
#pragma once

#include <cstdint>

// Frame i is shown for gif_delay(i, fps) hundredths of a second: frame i
// starts at round(100 * i / fps) hundredths (halves rounded up), so that the
// delays never drift from the frame rate by more than half a hundredth.
std::int32_t gif_delay(std::int64_t i, std::int32_t fps);

// Starts the GIF for frames scale times the screen in the file open as fd,
// which stays open. Returns null or the reason.
const char* gif_start(int fd, std::int32_t scale);

// Appends frame i (pixels, palette rgb) for the given fps. row must hold
// SCREEN_WIDTH * scale bytes. Returns null or the reason.
const char* gif_add_frame(const std::uint8_t* pixels, const std::uint8_t rgb[256][3],
                          std::int64_t i, std::int32_t fps, std::uint8_t* row);

// Writes the trailer. Returns null or the reason.
const char* gif_finish();
