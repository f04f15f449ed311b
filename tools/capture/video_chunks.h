// SPDX-License-Identifier: MIT
// The lossy video in chunks: the committing thread queues each frame's
// indices and palette for the encoder of its chunk (a key frame starts
// each); several chunks are encoded at once, each by a new encoder on a
// thread of the pool's own (a slot), chunk c on slot c % slots; the
// committing thread writes the chunks' packets to the muxer's video
// stream in order, as one stream.
#pragma once

#include <cstdint>

#include "bytes.h"
#include "video_codecs.h"
#include "video_mux.h"
#include "video_plan.h"

// The slots' pictures and converters, the stream's parameters from a first
// encoder, then the slots' threads; before the file is opened.
const char* chunks_start(const VideoFormat& f, const LossyCodec& codec, const ChunkPlan& plan);

// The video stream as the muxer takes it (valid until chunks_stop).
StreamSource chunks_source();

// From here on the chunks may be written; told (may be null) is told how
// many frames are in the file, 0 at once and then after each chunk.
void chunks_open(void (*told)(std::int64_t frames));

// The frame's indices and palette, for the lossy encoders, into out.
const char* chunks_prepare(const std::uint8_t* pixels, const std::uint8_t rgb[256][3], Bytes* out);

// The next frame, as chunks_prepare made it, queued for its chunk's slot
// once that slot has begun the chunk; the chunks that are done written.
const char* chunks_add(const Bytes& prepared);

// The end of the frames: every chunk encoded and written.
const char* chunks_finish();

// Stops the slots and frees everything; harmless when nothing was started.
void chunks_stop();
