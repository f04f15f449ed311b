// SPDX-License-Identifier: MIT
// The calls of video_out.h, built as demo-capture-video.so, whose one
// symbol is the table at the end: each container's video from its own
// source (the FFV1 pool, video_ffv1.h, or the chunk pool of the lossy
// encoders, video_chunks.h), its sound (video_sound.h), both written by
// the muxer (video_mux.h); the threads planned in one place (video_plan.h).
#include "video_out.h"

#include <cstdlib>

#include "video_chunks.h"
#include "video_codecs.h"
#include "video_ffv1.h"
#include "video_log.h"
#include "video_mux.h"
#include "video_plan.h"
#include "video_sound.h"

static VideoFormat format;

// The lossy encoder of the container kind, or null for the .mkv's FFV1.
static const LossyCodec* lossy_codec_of(VideoKind kind, VideoCodec codec)
{
    if (CONTAINERS[kind].lossy < 0)
        return nullptr;
    return &LOSSY_CODECS[codec == CODEC_AV1 ? LOSSY_AV1 : CONTAINERS[kind].lossy];
}

const char* video_least_threads(VideoKind kind, VideoCodec codec, std::int32_t* threads)
{
    const LossyCodec* lossy = lossy_codec_of(kind, codec);
    *threads = lossy ? least_encoder_threads(*lossy) : 0;
    return nullptr;
}

static void free_all()
{
    chunks_stop();
    ffv1_stop();
    sound_stop();
    mux_free();
    video_log_end();
}

static const char* start_all(VideoKind kind, VideoCodec lossy_codec, std::int32_t fps, std::int32_t scale, std::int32_t threads,
                             std::int64_t frames)
{
    video_log_start();  // every failure is told in this tool's words
    format = {kind, fps, scale, frames};
    if (!mux_can_write(kind))
        return "this FFmpeg cannot write the container";
    const char* why = nullptr;
    if (!lossy_codec_of(kind, lossy_codec)) {
        why = ffv1_start(format, plan_ffv1(format, threads), threads);
    } else {
        // SVT-AV1 prints its settings and failures on stderr past libavcodec's
        // log as each encoder opens: nothing, unless the user asks (SVT_LOG).
        if (lossy_codec == CODEC_AV1)
            setenv("SVT_LOG", "0", 0);
        const LossyCodec& codec = *lossy_codec_of(kind, lossy_codec);
        ChunkPlan plan;
        why = plan_chunks(format, codec, threads, &plan);
        if (!why)
            why = chunks_start(format, codec, plan);
    }
    return why ? why : sound_start(kind);
}

const char* video_start(VideoKind kind, VideoCodec codec, std::int32_t fps, std::int32_t scale,
                        std::int32_t threads, std::int64_t frames)
{
    const char* why = start_all(kind, codec, fps, scale, threads, frames);
    if (why)
        free_all();
    return why;
}

static bool lossy()
{
    return CONTAINERS[format.kind].lossy >= 0;
}

const char* video_open(int fd, void (*written)(std::int64_t frames))
{
    video_log_hush();
    const char* why = mux_open(fd, format.kind, format.fps, lossy() ? chunks_source() : ffv1_source(), sound_source());
    if (why)
        free_all();
    else if (lossy())
        chunks_open(written);
    return why;
}

const char* video_prepare(std::int32_t worker, const std::uint8_t* pixels, const std::uint8_t rgb[256][3],
                          Bytes* out)
{
    return lossy() ? chunks_prepare(pixels, rgb, out) : ffv1_prepare(worker, pixels, rgb, out);
}

const char* video_add_frame(const Bytes& prepared)
{
    return lossy() ? chunks_add(prepared) : ffv1_add(prepared);
}

const char* video_add_samples(const std::int16_t* samples, std::int32_t count)
{
    return sound_add(samples, count);
}

const char* video_finish()
{
    const char* why = sound_finish();
    if (!why && lossy())
        why = chunks_finish();
    if (!why)
        why = mux_finish();
    free_all();
    return why;
}

void video_abort()
{
    free_all();
}

// What video_load.cpp looks up.
extern "C" const VideoWriter demo_video_writer = {video_least_threads, video_start,       video_open,
                                                  video_prepare,       video_add_frame,   video_add_samples,
                                                  video_finish,        video_abort};
