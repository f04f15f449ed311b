// The synthesizer's output as a WAV file: mono, signed 16-bit PCM, 11025 Hz.
#pragma once

#include <cstdint>

// Plays count samples from sample position first (first + count - 1 must
// fit a signed 32-bit value) into the file open as fd, which it leaves open.
// The song lengths must be set. Returns null or the reason.
const char* write_audio_wav(int fd, std::int32_t first, std::int32_t count);
