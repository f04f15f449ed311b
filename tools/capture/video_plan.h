// SPDX-License-Identifier: MIT
// How the video writer's work is shared out: the lossy video's chunks, how
// many encoders at once and on how many threads each, and the FFV1
// encoders that the workers share. The one place where the writer counts
// threads and the encoders' memory.
#pragma once

#include <cstdint>

#include "video_codecs.h"

struct ChunkPlan {
    std::int64_t chunk_frames, chunk_count;  // each chunk from a key frame; the last may be short
    std::int32_t slots;            // chunks encoded at once, each on a thread of its own
    std::int32_t encoder_threads;  // each encoder's
    std::int32_t lag;              // frames each encoder looks ahead
};

// The threads that one encoder of codec needs at least, its slot's among
// them: where fewer can be started, no lossy video can be written.
std::int32_t least_encoder_threads(const LossyCodec& codec);

// For threads cores: as many slots as there are threads, chunks and memory
// for, each encoder on the codec's own threads (or its share). Where the
// process cannot start all those threads, with room to spare, fewer slots,
// and encoders whose bytes do not depend on their threads on one each.
// Null, or why not even one encoder can run.
const char* plan_chunks(const VideoFormat& f, const LossyCodec& codec, std::int32_t threads, ChunkPlan* plan);

struct Ffv1Plan {
    std::int32_t encoders;  // made at most, lent to the workers a frame at a time
    std::int32_t threads;   // each one's, so that together they use every thread
};

// For threads workers.
Ffv1Plan plan_ffv1(const VideoFormat& f, std::int32_t threads);
