// SPDX-License-Identifier: MIT
// The video writer's threads and its encoders' memory.
#include "video_plan.h"

#include <algorithm>

#include "main/geometry.h"
#include "threads_free.h"
#include "video_picture.h"

// All the lossy encoders at once stay within ENCODER_MEMORY (LossyCodec
// has each one's).
static constexpr std::int64_t ENCODER_MEMORY = 640LL << 20;
// The chunks' frames waiting for their encoders, one chunk a slot at most,
// each frame its indices and palette; a chunk at most MAX_CHUNK_FRAMES.
static constexpr std::int64_t QUEUE_BYTES = 96LL << 20, MAX_CHUNK_FRAMES = 240;
// A chunk made shorter keeps at least SHORT_CHUNK_FRAMES (VP9 chunks of 10
// frames, at 10 fps, took 1.19 x the bytes of chunks of 2 s).
static constexpr std::int64_t SHORT_CHUNK_FRAMES = 30;
static constexpr std::int32_t MAX_SLOTS = 64;
// An FFV1 encoder of libavcodec 59 holds about 160 bytes per pixel (its
// zeroed worst-case packet: 48 MB at 640 x 480). The workers share as many
// as fit FFV1_SMALL, at least 2 and one per FFV1_THREADS workers (on many
// cores as fast as one each), and never more than fit FFV1_MEMORY.
static constexpr std::int64_t FFV1_BYTES_PER_PIXEL = 160, FFV1_SMALL = 48LL << 20, FFV1_MEMORY = 1LL << 30;
static constexpr std::int32_t FFV1_THREADS = 4;

static std::int64_t pixels_of(const VideoFormat& f)
{
    return std::int64_t{SCREEN_PIXELS} * f.scale * f.scale;
}

// One lossy encoder's memory on threads threads looking lag frames ahead, bytes.
static std::int64_t encoder_bytes(const LossyCodec& codec, const VideoFormat& f, std::int32_t threads,
                                  std::int32_t lag)
{
    std::int64_t per_pixel = lag != codec.lag ? codec.short_bytes_per_pixel : codec.bytes_per_pixel;
    return codec.bytes + (per_pixel + codec.thread_bytes_per_pixel * (threads - 1)) * pixels_of(f) +
           codec.thread_bytes * (threads - 1);
}

// A slot's threads: its own and its encoder's (x264 starts as many as it
// is given, libvpx is counted with one more, SVT-AV1 starts its own).
static std::int32_t slot_threads(const LossyCodec& codec, std::int32_t threads)
{
    if (codec.started > 0)
        return 1 + codec.started + codec.started_per_thread * (threads - 1);
    return threads > 1 ? 1 + threads + (codec.threads > 0 ? 0 : 1) : 1;
}

// Chunks of CHUNK_SECONDS (at most MAX_CHUNK_FRAMES), or shorter where
// the video would have fewer of them than encoders fit the memory at
// once: as many chunks as those, but never shorter than half nor than
// SHORT_CHUNK_FRAMES (VP9 at scales 1 and 2: 1.04 to 1.10 x the video
// bytes of the long chunks; x264 at most 1.03 x), unless the codec keeps
// them long. From the video alone,
// never the threads: the same file on every machine.
static std::int64_t chunk_frames_for(const VideoFormat& f, const LossyCodec& codec, std::int64_t fit)
{
    std::int64_t longest = std::min<std::int64_t>(std::int64_t{CHUNK_SECONDS} * f.fps, MAX_CHUNK_FRAMES);
    std::int64_t shortest =
        codec.long_chunks ? longest : std::min(longest, std::max((longest + 1) / 2, SHORT_CHUNK_FRAMES));
    return std::clamp((f.frames + fit - 1) / fit, shortest, longest);
}

std::int32_t least_encoder_threads(const LossyCodec& codec)
{
    return slot_threads(codec, codec.threads > 0 ? codec.threads : 1);
}

// Each slot is a thread of its own, and an encoder on threads > 1 starts
// as many more (x264's frame threads, libvpx's row threads). Where the
// process cannot start all that and the workers' threads beside it, with
// room to spare, encoders of a fixed number of threads run fewer at once,
// as many as can be started; the others on one thread each (SVT-AV1 with
// those it starts itself), the slots taking half of what can be started.
const char* plan_chunks(const VideoFormat& f, const LossyCodec& codec, std::int32_t threads, ChunkPlan* plan)
{
    ChunkPlan& p = *plan;
    p.lag = codec.lag;
    if (codec.lag_option && encoder_bytes(codec, f, 1, p.lag) > ENCODER_MEMORY)
        p.lag = codec.short_lag;
    bool fixed = codec.threads > 0;
    std::int32_t least = fixed ? codec.threads : 1;  // an encoder's threads at least
    std::int64_t fit = std::clamp<std::int64_t>(ENCODER_MEMORY / encoder_bytes(codec, f, least, p.lag), 1, MAX_SLOTS);
    p.chunk_frames = chunk_frames_for(f, codec, fit);
    p.chunk_count = std::max<std::int64_t>((f.frames + p.chunk_frames - 1) / p.chunk_frames, 1);
    // A slot for each thread: x264's frame threads wait for each other, and
    // more of them than cores keep the cores busy.
    std::int64_t queued = p.chunk_frames * static_cast<std::int64_t>(sizeof(Source));
    std::int64_t slots = std::min({std::int64_t{threads}, p.chunk_count,
                                   ENCODER_MEMORY / encoder_bytes(codec, f, least, p.lag), QUEUE_BYTES / queued,
                                   std::int64_t{MAX_SLOTS}});
    p.slots = static_cast<std::int32_t>(std::max<std::int64_t>(slots, 1));
    if (fixed) {
        p.encoder_threads = codec.threads;
    } else {
        std::int32_t useful = (SCREEN_HEIGHT * f.scale + codec.rows_per_thread - 1) / codec.rows_per_thread;
        p.encoder_threads = std::clamp(threads / p.slots, 1, useful);
        while (p.encoder_threads > 1 && p.slots * encoder_bytes(codec, f, p.encoder_threads, p.lag) > ENCODER_MEMORY)
            --p.encoder_threads;
    }
    std::int32_t each = slot_threads(codec, p.encoder_threads);
    std::int32_t wanted = p.slots * each + threads + 4;
    std::int32_t can = startable_threads(wanted);
    if (can == wanted)
        return nullptr;
    if (fixed) {
        p.slots = std::min(can / each, p.slots);  // each encoder still on its own threads
    } else {
        p.encoder_threads = 1;
        each = least_encoder_threads(codec);
        p.slots = std::clamp(can / 2 / each, can >= each ? 1 : 0, p.slots);
    }
    return p.slots > 0 ? nullptr : "cannot start the encoder threads";
}

Ffv1Plan plan_ffv1(const VideoFormat& f, std::int32_t threads)
{
    std::int64_t each = FFV1_BYTES_PER_PIXEL * pixels_of(f);
    std::int64_t wanted = std::max<std::int64_t>({FFV1_SMALL / each, (threads + FFV1_THREADS - 1) / FFV1_THREADS, 2});
    std::int64_t fit = std::min(wanted, FFV1_MEMORY / each);
    auto encoders = static_cast<std::int32_t>(std::clamp<std::int64_t>(fit, 1, threads));
    return {encoders, (threads + encoders - 1) / encoders};
}
