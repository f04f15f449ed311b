// SPDX-License-Identifier: MIT
// The checks of a video file that hold at both layers, the writer
// (video_out.h, driven by its test) and the whole tool (demo-capture
// --video): each test runs one table of cases through a Layer.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "scratch.h"
#include "video_out.h"
#include "video_read.h"

namespace video_checks {

namespace fs = std::filesystem;

// Frames start_ms + floor(i * 1000 / fps) for i < frames, and their sound,
// written on threads workers (the tool's --jobs).
struct Video {
    VideoKind kind;
    std::int32_t start_ms, fps, scale, frames, threads;
    VideoCodec codec = CODEC_OWN;
};

inline std::int32_t ticks_of(const Video& v, std::int64_t i)
{
    return static_cast<std::int32_t>(v.start_ms + i * 1000 / v.fps);
}

inline const char* ending_of(VideoKind kind)
{
    return kind == VIDEO_MKV ? ".mkv" : kind == VIDEO_MP4 ? ".mp4" : ".webm";
}

using scratch::file_bytes;

// Writes v into path (made, or an existing FIFO) under a file size limit
// (bytes; 0: none): "" when the file is complete, else the reason.
using Layer = std::string (*)(const fs::path& path, const Video& v, rlim_t file_limit);

// The lossy ones: the right codecs, the frames at their times, the sound as
// long as the pictures, and pictures that look like the demo's (mean PSNR
// over the frames, dB; 0: no bound).
inline void expect_lossy(const DecodedVideo& d, const Video& v, double min_psnr)
{
    bool mp4 = v.kind == VIDEO_MP4;
    EXPECT_EQ(d.video_codec, v.codec == CODEC_AV1 ? "av1" : mp4 ? "h264" : "vp9");
    EXPECT_EQ(d.pixel_format, "yuv420p");
    EXPECT_EQ(d.audio_codec, mp4 ? "aac" : "opus");
    EXPECT_EQ(d.width, SCREEN_WIDTH * v.scale);
    EXPECT_EQ(d.height, SCREEN_HEIGHT * v.scale);
    ASSERT_EQ(d.frames.size(), static_cast<std::size_t>(v.frames));
    const double length = static_cast<double>(v.frames) / v.fps;
    const double tick = mp4 ? 1e-6 : 0.0005;  // WebM counts in ms
    for (std::int32_t i = 0; i < v.frames; ++i)
        EXPECT_NEAR(d.frame_times[static_cast<std::size_t>(i)], static_cast<double>(i) / v.fps, tick) << "frame " << i;
    // The last frame's time and its duration, each rounded to the tick.
    EXPECT_NEAR(d.last_frame_end, length, 2.2 * tick);
    // Debian 12's Matroska muxer counts Opus's delay (6.5 ms) into the
    // file's duration.
    EXPECT_NEAR(d.duration, length, mp4 ? 0.002 : 0.0075);
    EXPECT_EQ(d.sample_rate, mp4 ? SAMPLE_RATE : 48000);
    ASSERT_GT(d.audio_frame_size, 0);
    double sound = static_cast<double>(d.samples.size()) / d.sample_rate;
    EXPECT_NEAR(sound, length, static_cast<double>(d.audio_frame_size) / d.sample_rate);
    EXPECT_NEAR(d.first_sample_time, 0.0, 1e-3);
    if (min_psnr > 0) {
        double sum = 0;
        for (std::int32_t i = 0; i < v.frames; ++i)
            sum += psnr(d.frames[static_cast<std::size_t>(i)], demo_frame_rgb(ticks_of(v, i), v.scale));
        EXPECT_GE(sum / v.frames, min_psnr);
    }
}

// The MP4 index comes before the media data, so that it plays while it loads.
inline void expect_index_first(const DecodedVideo& d)
{
    std::string head(d.head.begin(), d.head.end());
    std::size_t moov = head.find("moov"), mdat = head.find("mdat");
    ASSERT_NE(moov, std::string::npos);
    EXPECT_TRUE(mdat == std::string::npos || moov < mdat);
}

// Lossless: every frame is the library's frame through its palette, every
// sample the synthesizer's, at several scales, rates and start times.
inline void check_exact_mkv(Layer write, const fs::path& dir)
{
    const Video cases[] = {
        {VIDEO_MKV, 0, 60, 1, 20, 4},
        {VIDEO_MKV, 123456, 25, 2, 9, 2},
        {VIDEO_MKV, 999, 7, 3, 4, 1},     // frames at 999, 1141, 1284, 1427 ms
        {VIDEO_MKV, 123456, 7, 2, 3, 3},  // 3/7 s of sound
    };
    for (const Video& v : cases) {
        SCOPED_TRACE("scale " + std::to_string(v.scale) + ", fps " + std::to_string(v.fps));
        fs::path path = dir / "exact.mkv";
        ASSERT_EQ(write(path, v, 0), "");
        DecodedVideo d = read_video(path.string());
        ASSERT_TRUE(d.ok) << d.error;
        expect_exact_mkv(d, v.start_ms, v.fps, v.scale, v.frames);
        fs::remove(path);
    }
}

inline void check_lossy(Layer write, const fs::path& dir)
{
    const struct {
        Video v;
        double min_psnr;
    } cases[] = {
        {{VIDEO_MP4, 5000, 30, 2, 45, 4}, 36.5},
        {{VIDEO_WEBM, 5000, 30, 2, 45, 4}, 36},
        {{VIDEO_MP4, 0, 60, 3, 10, 2}, 36.5},
        {{VIDEO_WEBM, 70, 24, 1, 12, 1}, 0},
        {{VIDEO_MP4, 2000, 25, 2, 25, 7}, 36.5},
        {{VIDEO_WEBM, 5000, 30, 2, 45, 4, CODEC_AV1}, 36.5},
        {{VIDEO_MP4, 70, 24, 1, 12, 1, CODEC_AV1}, 36.5},
    };
    for (const auto& c : cases) {
        const Video& v = c.v;
        SCOPED_TRACE(std::string(ending_of(v.kind)) + (v.codec == CODEC_AV1 ? " AV1" : "") + " scale " +
                     std::to_string(v.scale));
        fs::path path = dir / (std::string("lossy") + ending_of(v.kind));
        ASSERT_EQ(write(path, v, 0), "");
        DecodedVideo d = read_video(path.string());
        ASSERT_TRUE(d.ok) << d.error;
        expect_lossy(d, v, c.min_psnr);
        if (v.kind == VIDEO_MP4)
            expect_index_first(d);
        fs::remove(path);
    }
}

// A lossy video of several chunks, encoded at once on threads workers, is
// one stream: every frame decodes in order at its time, each chunk starts
// on a key frame that the file's index lists, and a seek into a chunk
// lands on its key frame and decodes the demo's frame from there.
inline void check_chunks(Layer write, const fs::path& dir)
{
    const std::pair<VideoKind, VideoCodec> kinds[] = {
        {VIDEO_MP4, CODEC_OWN}, {VIDEO_WEBM, CODEC_OWN}, {VIDEO_MP4, CODEC_AV1}, {VIDEO_WEBM, CODEC_AV1}};
    for (auto [kind, codec] : kinds) {
        SCOPED_TRACE(std::string(ending_of(kind)) + (codec == CODEC_AV1 ? " AV1" : ""));
        // Fewer chunks of 2 s than encoders fit at once: chunks of 1 s, the
        // shortest, six and a short seventh; AV1's always of 2 s, three and
        // a short fourth.
        const double chunk_seconds = codec == CODEC_AV1 ? CHUNK_SECONDS : CHUNK_SECONDS / 2.0;
        const Video v{kind, 1000, 30, 1, 6 * 30 + 7, 4, codec};
        fs::path path = dir / (std::string("chunks") + ending_of(kind));
        ASSERT_EQ(write(path, v, 0), "");
        DecodedVideo d = read_video(path.string());
        ASSERT_TRUE(d.ok) << d.error;
        expect_lossy(d, v, 36);
        const double tick = 0.0005;
        std::vector<double> index = index_key_times(path.string());
        for (double start = 0; start < 6.5; start += chunk_seconds) {
            // The index's time, a decoding time, may come a few frames earlier.
            auto found = [&](const std::vector<double>& times, double early) {
                return std::any_of(times.begin(), times.end(),
                                   [&](double t) { return t > start - early - tick && t < start + tick; });
            };
            EXPECT_TRUE(found(d.key_times, 0)) << "no key frame at " << start << " s";
            EXPECT_TRUE(found(index, 0.2)) << "the index has no key frame at " << start << " s";
        }
        for (double to : {3.1, 0.5, 6.2, 4.9}) {
            double at = -1;
            std::vector<std::uint8_t> rgb;
            ASSERT_TRUE(frame_after_seek(path.string(), to, &at, &rgb)) << "seek to " << to << " s";
            double key = std::floor(to / chunk_seconds) * chunk_seconds;
            EXPECT_NEAR(at, key, tick) << "seek to " << to << " s";
            auto i = static_cast<std::int64_t>(std::lround(key * v.fps));
            EXPECT_GT(psnr(rgb, demo_frame_rgb(ticks_of(v, i), v.scale)), 36) << "seek to " << to << " s";
        }
        fs::remove(path);
    }
}

// FFV1's slices are the same whichever thread codes them.
inline void check_mkv_for_any_threads(Layer write, const fs::path& dir)
{
    std::string bytes[2];
    const std::int32_t threads[2] = {1, 7};
    for (int k = 0; k < 2; ++k) {
        fs::path path = dir / ("threads" + std::to_string(k) + ".mkv");
        ASSERT_EQ(write(path, {VIDEO_MKV, 40, 30, 2, 8, threads[k]}, 0), "");
        bytes[k] = file_bytes(path);
    }
    EXPECT_GT(bytes[0].size(), 10000u);
    EXPECT_TRUE(bytes[0] == bytes[1]);
}

// Matroska and WebM can be streamed into a pipe; MP4 cannot, for the reason
// mp4_reason (null: any), and writes nothing.
inline void check_pipes(Layer write, const fs::path& dir, const char* mp4_reason)
{
    for (VideoKind kind : {VIDEO_MKV, VIDEO_WEBM, VIDEO_MP4}) {
        SCOPED_TRACE(ending_of(kind));
        fs::path fifo = dir / (std::string("pipe") + ending_of(kind));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::string received;
        std::thread reader([&] { received = file_bytes(fifo); });
        std::string why = write(fifo, {kind, 0, 10, 1, 2, 2}, 0);
        // A refusal never opens the FIFO: the reader gets its end of file here.
        close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        reader.join();
        fs::remove(fifo);
        if (kind == VIDEO_MP4) {
            EXPECT_NE(why, "");
            if (mp4_reason) {
                EXPECT_EQ(why, mp4_reason);
            }
            EXPECT_TRUE(received.empty());
            continue;
        }
        ASSERT_EQ(why, "");
        fs::path copy = dir / (std::string("copy") + ending_of(kind));
        std::ofstream(copy, std::ios::binary) << received;
        DecodedVideo d = read_video(copy.string());
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.frames.size(), 2u);
        EXPECT_GT(d.samples.size(), 0u);
        fs::remove(copy);
    }
}

// A write that fails, on a full disk (a tmpfs of 64 kB at disk, if it
// could be mounted) or at the file size limit, is told in the system's
// words, whichever call meets it. With whole_or_nothing (the tool), it
// leaves nothing on the disk, and a file that was there before stays as it
// was.
inline void check_failed_writes(Layer write, const fs::path& dir, const fs::path& disk, bool whole_or_nothing)
{
    for (VideoKind kind : {VIDEO_MKV, VIDEO_MP4, VIDEO_WEBM}) {
        SCOPED_TRACE(ending_of(kind));
        const Video v{kind, 0, 30, 2, 90, 2};
        if (!disk.empty()) {
            fs::path full = disk / (std::string("full") + ending_of(kind));
            EXPECT_EQ(write(full, v, 0), "No space left on device");
            if (whole_or_nothing) {
                EXPECT_TRUE(fs::is_empty(disk));
            }
            fs::remove(full);
        }
        fs::path old = dir / (std::string("old") + ending_of(kind));
        std::ofstream(old) << "the file before";
        EXPECT_EQ(write(old, v, 30000), "File too large");
        if (whole_or_nothing) {
            EXPECT_EQ(file_bytes(old), "the file before");
        }
        fs::remove(old);
    }
}

}  // namespace video_checks
