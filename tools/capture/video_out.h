// SPDX-License-Identifier: MIT
// The frames and the sound as one video file, encoded and multiplexed with
// FFmpeg's libraries. The container follows the file's ending:
//
//   .mkv   FFV1 (planar RGB) and FLAC at 11025 Hz: lossless, exact
//   .mp4   H.264 (libx264, yuv420p) and AAC, the index at the front
//   .webm  VP9 (yuv420p) and Opus (48000 Hz through libswresample)
//
// Frame i has the timestamp i / fps s and lasts 1 / fps s; audio sample j
// (counted from the first sample given) plays at j / 11025 s. One video per
// process, fed by one thread at a time:
//
//   VideoKind kind;
//   if (!video_kind(path, &kind)) ...                 // not .mkv, .mp4 or .webm
//   why = video_least_threads(kind, codec, &least);   // if need be, fewer workers, to leave them
//   why = video_start(kind, codec, fps, scale, threads, frames);  // before anything is written
//   why = video_open(fd, written);                    // fd stays the caller's
//   for each frame i, on any worker k (0 .. threads - 1), in any order:
//       why = video_prepare(k, pixels, rgb, &bytes[i]);   // FFV1 coding, or a copy
//   for each frame i, in order:
//       why = video_add_samples(s, video_samples_before(i + 1, fps) - given);
//       why = video_add_frame(bytes[i]);
//   why = video_finish();       // or video_abort() after any failure
//
// Every call returns null or the reason (a buffer of this module); after a
// failure of video_start or video_open nothing is left open, after any other
// only video_abort is. The file is the one open as fd, reopened through
// /proc/self/fd when it can seek (MP4 also reads it back) and else written
// as a stream: the caller makes, names and removes it. The libraries'
// messages are dropped through their logs; from video_open to the end,
// stdio's stderr goes to that log too unless it is a terminal (x264 prints
// its failed allocations there itself): the caller's messages come after
// video_finish or video_abort. No descriptor is moved.
//
// The lossy videos are encoded in chunks of CHUNK_SECONDS (H.264 and VP9
// in shorter ones, down to half, where a video has fewer chunks than
// encoders fit at once; from the video alone), each starting on a key
// frame, by several encoders at once (each on a thread of the writer's,
// started by video_start), and their packets written in order into one
// stream.
//
// In demo-capture these calls reach video_out.cpp, built as the module
// demo-capture-video.so, through video_load.cpp, which loads it by
// video_start; in a build without FFmpeg's libraries there is no module,
// video_supported() is false and video_start fails.
#pragma once

#include <cstdint>

#include "bytes.h"

enum VideoKind { VIDEO_MKV, VIDEO_MP4, VIDEO_WEBM };
// The lossy video's codec: the container's own (H.264 in .mp4, VP9 in
// .webm), or AV1 (SVT-AV1) in either; the .mkv is always FFV1.
enum VideoCodec { CODEC_OWN, CODEC_AV1 };

// Whether this build can write videos at all.
bool video_supported();

// The container that path's ending names (in any case); false for any other.
bool video_kind(const char* path, VideoKind* kind);

// Whether the container can be written to a pipe or a device (without
// seeking back); MP4 needs a regular file, and the caller says so.
bool video_streamable(VideoKind kind);
inline constexpr const char* VIDEO_NEEDS_A_FILE =
    "an MP4 file must be a regular file (its index is moved to the front); .mkv and .webm can be "
    "written to a pipe";

// Samples at 11025 Hz before frame i starts: floor(i * 11025 / fps). The
// sound of frame_count frames is video_samples_before(frame_count, fps).
std::int64_t video_samples_before(std::int64_t i, std::int32_t fps);

// Loads the writer: into threads, the threads that one encoder of the
// video needs at least besides the workers, its own thread among them (an
// x264 encoder 4, an SVT-AV1 one about 17, a VP9 one 1; the .mkv 0, its
// FFV1 coded on the workers' count alone). Where the process cannot start
// that many as well as one worker, video_start fails. Null, or why the
// writer cannot be loaded.
const char* video_least_threads(VideoKind kind, VideoCodec codec, std::int32_t* threads);

// Loads the writer and starts its encoders for frames frames of scale
// times 320 x 240 at fps (1 .. 1000), prepared by threads workers, the
// encoders and the writer's threads using about threads cores (>= 1; an
// x264 encoder always has 3 threads, on which its bytes depend); where the
// process cannot start that many threads, fewer encoders at once. Nothing
// is opened or written.
const char* video_start(VideoKind kind, VideoCodec codec, std::int32_t fps, std::int32_t scale, std::int32_t threads,
                        std::int64_t frames);

// Then the file open as fd: its header written. MP4 takes only a regular file.
// The lossy videos' frames reach the file a chunk at a time, well after
// video_add_frame took them: written (may be null) is told how many are in
// the file, 0 at once and then after each chunk, on the thread that adds
// the frames.
const char* video_open(int fd, void (*written)(std::int64_t frames));

// The frame's SCREEN_WIDTH * SCREEN_HEIGHT palette indices and its palette,
// each pixel enlarged to a scale x scale block, made ready for the encoder
// into out: an FFV1 frame, coded (every one is a key frame), or for the
// lossy encoders a copy of the indices and the palette.
// Any number of workers at once, between video_open and video_finish, each
// on one frame at a time; each keeps its own converter until then. Returns
// null or the reason.
const char* video_prepare(std::int32_t worker, const std::uint8_t* pixels, const std::uint8_t rgb[256][3],
                          Bytes* out);

// About the bytes video_prepare makes of a frame at most: a yuv420p
// picture, which FFV1's packets do not reach.
std::int64_t video_frame_bytes(std::int32_t scale);

// The next frame, as video_prepare made it.
const char* video_add_frame(const Bytes& prepared);

// The next count samples (signed 16-bit, mono, 11025 Hz), in any chunks.
const char* video_add_samples(const std::int16_t* samples, std::int32_t count);

// Drains the encoders and writes the rest of the file and its index; frees
// everything. The file is complete only when this returns null.
const char* video_finish();

// Frees everything without completing the file; harmless when nothing is open.
void video_abort();

inline constexpr std::int32_t CHUNK_SECONDS = 2;  // between key frames of .mp4 and .webm, at most

// The writer's functions as the module exports them (VIDEO_WRITER_SYMBOL),
// for the loader.
struct VideoWriter {
    decltype(&video_least_threads) least_threads;
    decltype(&video_start) start;
    decltype(&video_open) open;
    decltype(&video_prepare) prepare;
    decltype(&video_add_frame) add_frame;
    decltype(&video_add_samples) add_samples;
    decltype(&video_finish) finish;
    decltype(&video_abort) abort;
};
inline constexpr const char* VIDEO_WRITER_SYMBOL = "demo_video_writer";
