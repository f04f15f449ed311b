// SPDX-License-Identifier: MIT
// The video's sound: 16-bit mono samples at 11025 Hz converted by
// libswresample to the container's encoder (FLAC, AAC, Opus at 48000 Hz),
// its packets to the muxer's sound stream as they come.
#pragma once

#include <cstdint>

#include "video_mux.h"
#include "video_out.h"

// The encoder and the converter, before the file is opened.
const char* sound_start(VideoKind kind);

// The sound stream as the muxer takes it (valid until sound_stop).
StreamSource sound_source();

// The next count samples, in any chunks.
const char* sound_add(const std::int16_t* samples, std::int32_t count);

// What the converter and the encoder still hold.
const char* sound_finish();

// Frees it all; harmless when nothing was started.
void sound_stop();
