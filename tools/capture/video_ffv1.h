// SPDX-License-Identifier: MIT
// The .mkv's video: FFV1 frames coded by the workers that rendered them,
// each borrowing one of a few shared encoders for a frame, and written in
// order by the committing thread.
#pragma once

#include <cstdint>

#include "bytes.h"
#include "video_codecs.h"
#include "video_mux.h"
#include "video_plan.h"

// The stream's encoder (which only describes the others) for workers
// workers, before the file is opened.
const char* ffv1_start(const VideoFormat& f, const Ffv1Plan& plan, std::int32_t workers);

// The video stream as the muxer takes it (valid until ffv1_stop).
StreamSource ffv1_source();

// Worker worker's frame coded into out; any number of workers at once.
const char* ffv1_prepare(std::int32_t worker, const std::uint8_t* pixels, const std::uint8_t rgb[256][3], Bytes* out);

// The next frame, as ffv1_prepare made it, to the muxer.
const char* ffv1_add(const Bytes& prepared);

// Frees the encoders and the workers' pictures; harmless when nothing was started.
void ffv1_stop();
