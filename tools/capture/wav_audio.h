// SPDX-License-Identifier: MIT
// The capture's sound: its samples made once, for every output that needs
// them, and audio.wav, mono signed 16-bit PCM at 11025 Hz.
#pragma once

#include <cstdint>

// Samples first .. first + count - 1 of the synthesizer (first + count - 1
// fits a signed 32-bit value), made by make_samples; null before.
extern const std::int16_t* capture_samples;

// Plays the count samples from sample position first into capture_samples.
// The song lengths must be set. Returns null or "out of memory".
const char* make_samples(std::int32_t first, std::int32_t count);

// audio.wav of the first count of capture_samples (a video's sound may
// last longer) into the file open as fd. Returns null or the reason.
const char* write_wav(int fd, std::int32_t count);
