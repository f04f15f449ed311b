// SPDX-License-Identifier: MIT
// Each container's muxer and sound, each lossy encoder's settings (one row
// each), and the settings that every video encoder of a file shares.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>

#include "video_out.h"

inline constexpr std::int32_t VIDEO_SCALES = 8;  // scales 1 .. 8

// The video being written.
struct VideoFormat {
    VideoKind kind;
    std::int32_t fps, scale;
    std::int64_t frames;
};

// A container: its muxer, its sound's encoder and the lossy video's.
struct Container {
    const char* muxer;          // libavformat's name
    const char* sound_encoder;  // libavcodec's name
    std::int32_t sound_rate;    // Hz
    std::int32_t sound_bit_rate;  // bit/s; 0: lossless
    std::int32_t lossy;         // its lossy encoder's row of LOSSY_CODECS; -1: FFV1
};
extern const Container CONTAINERS[3];  // by VideoKind

// A private option of an encoder, as libavcodec's options take it.
struct EncoderOption {
    const char* name;
    const char* value;
};

// One lossy encoder's settings. Its memory, measured (peak resident size at
// scales 1, 2 and 8): bytes, and per pixel bytes_per_pixel on one thread
// and thread_bytes_per_pixel (and thread_bytes) more for each other thread.
struct LossyCodec {
    const char* encoder;           // libavcodec's name
    std::int32_t passes;           // over each chunk: 1, or 2 (the first one's statistics for the second)
    std::int32_t threads;          // each encoder's on any machine (its bytes depend on them); 0: its share
    std::int32_t rows_per_thread;  // with a share: picture rows a thread at least (fewer gain nothing)
    bool quality_alone;            // no bit rate: its quality option alone decides
    std::int64_t bytes, bytes_per_pixel, thread_bytes_per_pixel;
    // Frames looked ahead (option lag_option, null: none), and fewer where
    // one encoder looking lag frames ahead does not fit the encoders' memory,
    // at short_bytes_per_pixel.
    const char* lag_option;
    std::int32_t lag, short_lag;
    std::int64_t short_bytes_per_pixel;
    // Its quality (option quality_option) by scale, 1 .. VIDEO_SCALES: the
    // same picture quality at every scale.
    const char* quality_option;
    std::int32_t quality[VIDEO_SCALES];
    EncoderOption options[8];  // its other settings, the rest libavcodec's defaults; ends at a null name
    // The threads as a key of a list option, after the row's value of that
    // option (null: libavcodec's thread_count).
    const char* threads_list = nullptr;
    const char* threads_key = nullptr;
    // The threads an encoder starts itself: started and started_per_thread
    // for each past the first (0: none on one, threads + 1 on more).
    std::int32_t started = 0, started_per_thread = 0;
    std::int64_t thread_bytes = 0;
    bool told_the_end = false;  // told of its stream's end before it closes, even with no frame
    bool long_chunks = false;   // chunks of CHUNK_SECONDS in any video, never shorter
};
inline constexpr std::int32_t LOSSY_AV1 = 2;  // the row of --codec av1
extern const LossyCodec LOSSY_CODECS[3];

// A new encoder of that name for kind's container, not yet opened; null
// with the reason in reason (REASON_BYTES).
AVCodecContext* new_encoder(const char* name, VideoKind kind, char* reason);

// The settings of every lossy encoder of the file, on threads threads,
// looking lag frames ahead, a key frame every chunk_frames, in pass 0 (the
// only one), 1 or 2.
void set_lossy(AVCodecContext* c, const VideoFormat& f, const LossyCodec& codec, std::int32_t threads,
               std::int32_t lag, std::int32_t chunk_frames, int pass);

// The settings of every FFV1 encoder of the file, on threads threads.
void set_ffv1(AVCodecContext* c, const VideoFormat& f, std::int32_t threads);
