// SPDX-License-Identifier: MIT
// The capture's sound, made as it is written, a step at a time, so that the
// memory it takes does not grow with its length; and audio.wav, mono
// signed 16-bit PCM at 11025 Hz.
#pragma once

#include <cstdint>

#include "music/synth.h"

inline constexpr std::int32_t MAX_SOUND_STEP = SAMPLE_RATE;  // a frame's at 1 fps

// Sets the synthesizer at sample position first (>= 0). The song lengths
// must be set.
void sound_from(std::int32_t first);
// The next count (0 .. MAX_SOUND_STEP) samples, in a buffer of this module
// that the next call reuses.
const std::int16_t* sound_next(std::int32_t count);

// audio.wav of the count samples from position first (first + count - 1
// fits a signed 32-bit value) into the file open as fd, counted in the
// progress line. Returns null or the reason.
const char* write_wav(int fd, std::int32_t first, std::int32_t count);
