// SPDX-License-Identifier: MIT
// The video writer by itself: files written through video_out.h from the
// library's frames and the synthesizer's samples, read back with
// libavformat and libavcodec.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tables.h"
#include "video_out.h"
#include "video_read.h"

namespace fs = std::filesystem;

namespace {

struct ScratchDir {
    fs::path path;
    ScratchDir()
    {
        char name[] = "/tmp/video-test-XXXXXX";
        path = mkdtemp(name);
    }
    ~ScratchDir() { fs::remove_all(path); }
};

struct Video {
    VideoKind kind;
    std::int32_t start_ms, fps, scale, frames, threads;
};

std::int32_t ticks_of(const Video& v, std::int64_t i)
{
    return static_cast<std::int32_t>(v.start_ms + i * 1000 / v.fps);
}

std::int32_t first_sample_of(const Video& v)
{
    return static_cast<std::int32_t>(static_cast<std::int64_t>(v.start_ms) * SAMPLE_RATE / 1000);
}

// Writes v into fd as demo-capture does: the frames prepared on v.threads
// threads at once, each a new one with encoders of its own; then in order
// each frame after the sound up to its end. Returns null or the first reason.
const char* write_video(int fd, const Video& v)
{
    if (const char* why = video_open(fd, v.kind, v.fps, v.scale, v.threads))
        return why;
    const auto batch = static_cast<std::size_t>(v.threads);
    std::vector<Bytes> prepared(batch);
    std::vector<const char*> failed(batch);
    std::vector<std::int16_t> samples;
    seek_synth(first_sample_of(v));
    const char* why = nullptr;
    for (std::int64_t first = 0; first < v.frames && !why; first += v.threads) {
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < batch && first + static_cast<std::int64_t>(k) < v.frames; ++k)
            threads.emplace_back([&, k] {
                std::vector<std::uint8_t> pixels(SCREEN_PIXELS);
                std::uint8_t rgb[256][3];
                std::int32_t t = ticks_of(v, first + static_cast<std::int64_t>(k));
                render_frame(pixels.data(), t);
                compute_palette(t, rgb);
                failed[k] = video_prepare(static_cast<std::int32_t>(k), pixels.data(), rgb, &prepared[k]);
            });
        for (std::thread& t : threads)
            t.join();
        for (std::size_t k = 0; k < threads.size() && !why; ++k) {
            std::int64_t i = first + static_cast<std::int64_t>(k);
            std::int64_t n = video_samples_before(i + 1, v.fps) - video_samples_before(i, v.fps);
            samples.resize(static_cast<std::size_t>(n));
            synth_samples(samples.data(), static_cast<std::int32_t>(n));
            why = failed[k];
            if (!why)
                why = video_add_samples(samples.data(), static_cast<std::int32_t>(n));
            if (!why)
                why = video_add_frame(prepared[k]);
        }
    }
    for (Bytes& b : prepared)
        std::free(b.data);
    if (why) {
        video_abort();
        return why;
    }
    return video_finish();
}

const char* write_video_file(const fs::path& path, const Video& v)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return "cannot create the test's file";
    const char* why = write_video(fd, v);
    close(fd);
    return why;
}

const char* ending_of(VideoKind kind)
{
    return kind == VIDEO_MKV ? ".mkv" : kind == VIDEO_MP4 ? ".mp4" : ".webm";
}

TEST(VideoOut, EndingsNameTheContainers)
{
    struct Case {
        const char* path;
        bool known;
        VideoKind kind;
    } cases[] = {
        {"demo.mkv", true, VIDEO_MKV},   {"a/b.MP4", true, VIDEO_MP4}, {"x.webm", true, VIDEO_WEBM},
        {"demo.WebM", true, VIDEO_WEBM}, {"demo.avi", false, {}},      {"demo", false, {}},
        {"mkv", false, {}},              {"dir/.mkv", false, {}},      {".mp4", false, {}},
        {"demo.mkv.gz", false, {}},      {"-", false, {}},             {"", false, {}},
    };
    for (const Case& c : cases) {
        VideoKind kind{};
        EXPECT_EQ(video_kind(c.path, &kind), c.known) << c.path;
        if (c.known) {
            EXPECT_EQ(kind, c.kind) << c.path;
        }
    }
    EXPECT_TRUE(video_streamable(VIDEO_MKV));
    EXPECT_TRUE(video_streamable(VIDEO_WEBM));
    EXPECT_FALSE(video_streamable(VIDEO_MP4));
}

TEST(VideoOut, SoundOfEachFrameEndsWhereTheNextBegins)
{
    EXPECT_EQ(video_samples_before(0, 60), 0);
    EXPECT_EQ(video_samples_before(1, 60), 183);      // 183.75
    EXPECT_EQ(video_samples_before(600, 60), 110250);  // 10 s
    EXPECT_EQ(video_samples_before(7, 7), 11025);
    EXPECT_EQ(video_samples_before(86400LL * 1000, 1000), 86400LL * 11025);
}

// Lossless: every frame is the library's frame through its palette, every
// sample the synthesizer's, at several scales, rates and start times.
TEST(VideoOut, MkvHoldsTheExactFramesAndSamples)
{
    ASSERT_TRUE(tables_ready());
    ScratchDir scratch;
    const Video cases[] = {
        {VIDEO_MKV, 0, 60, 1, 20, 4},
        {VIDEO_MKV, 123456, 25, 2, 9, 2},
        {VIDEO_MKV, 999, 7, 3, 4, 1},  // frames at 999, 1141, 1284, 1427 ms
    };
    for (const Video& v : cases) {
        SCOPED_TRACE("scale " + std::to_string(v.scale) + ", fps " + std::to_string(v.fps));
        fs::path path = scratch.path / "exact.mkv";
        ASSERT_STREQ(write_video_file(path, v), nullptr);
        DecodedVideo d = read_video(path.string());
        ASSERT_TRUE(d.ok) << d.error;
        expect_exact_mkv(d, v.start_ms, v.fps, v.scale, v.frames);
    }
}

// The lossy ones: the right codecs, the frames at their times, the sound as
// long as the pictures, and pictures that look like the demo's.
TEST(VideoOut, Mp4AndWebmKeepTimeAndLookLikeTheDemo)
{
    ASSERT_TRUE(tables_ready());
    ScratchDir scratch;
    struct Case {
        Video v;
        const char *video_codec, *audio_codec;
        int sample_rate;
        double min_psnr;  // mean over the frames, dB; 0: no bound
    } cases[] = {
        {{VIDEO_MP4, 5000, 30, 2, 45, 4}, "h264", "aac", SAMPLE_RATE, 36.5},
        {{VIDEO_WEBM, 5000, 30, 2, 45, 4}, "vp9", "opus", 48000, 36},
        {{VIDEO_MP4, 0, 60, 3, 10, 2}, "h264", "aac", SAMPLE_RATE, 36.5},
        {{VIDEO_WEBM, 70, 24, 1, 12, 1}, "vp9", "opus", 48000, 0},
    };
    for (const Case& c : cases) {
        const Video& v = c.v;
        SCOPED_TRACE(std::string(ending_of(v.kind)) + " scale " + std::to_string(v.scale));
        fs::path path = scratch.path / (std::string("lossy") + ending_of(v.kind));
        ASSERT_STREQ(write_video_file(path, v), nullptr);
        DecodedVideo d = read_video(path.string());
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.video_codec, c.video_codec);
        EXPECT_EQ(d.pixel_format, "yuv420p");
        EXPECT_EQ(d.audio_codec, c.audio_codec);
        EXPECT_EQ(d.width, SCREEN_WIDTH * v.scale);
        EXPECT_EQ(d.height, SCREEN_HEIGHT * v.scale);
        ASSERT_EQ(d.frames.size(), static_cast<std::size_t>(v.frames));
        const double length = static_cast<double>(v.frames) / v.fps;
        const double tick = v.kind == VIDEO_MP4 ? 1e-6 : 0.0005;  // WebM counts in ms
        for (std::int32_t i = 0; i < v.frames; ++i)
            EXPECT_NEAR(d.frame_times[static_cast<std::size_t>(i)], static_cast<double>(i) / v.fps, tick)
                << "frame " << i;
        // The last frame's time and its duration, each rounded to the tick.
        EXPECT_NEAR(d.last_frame_end, length, 2.2 * tick);
        // Debian 12's Matroska muxer counts Opus's delay (6.5 ms) into the
        // file's duration.
        EXPECT_NEAR(d.duration, length, v.kind == VIDEO_WEBM ? 0.0075 : 0.002);

        EXPECT_EQ(d.sample_rate, c.sample_rate);
        ASSERT_GT(d.audio_frame_size, 0);
        double sound = static_cast<double>(d.samples.size()) / d.sample_rate;
        EXPECT_NEAR(sound, length, static_cast<double>(d.audio_frame_size) / d.sample_rate);
        EXPECT_NEAR(d.first_sample_time, 0.0, 1e-3);

        if (c.min_psnr > 0) {
            double sum = 0;
            for (std::int32_t i = 0; i < v.frames; ++i)
                sum += psnr(d.frames[static_cast<std::size_t>(i)], demo_frame_rgb(ticks_of(v, i), v.scale));
            EXPECT_GE(sum / v.frames, c.min_psnr);
        }
    }
}

// The lossy files as small as the reference encoders make them: at scale 2
// over 10 s, each within 1.1 x the bytes that x264 preset medium (.mp4) or
// libvpx-vp9 good quality at cpu-used 2 (.webm) need for the same RGB PSNR,
// at no less than its floor. The reference's sizes (the whole file, with
// the same sound) at a range of CRFs are bench/video_quality.sh's.
TEST(VideoOut, LossyFilesAreAsSmallAsTheReferenceEncodersMakeThem)
{
    ASSERT_TRUE(tables_ready());
    ScratchDir scratch;
    struct Point {
        double psnr, bytes;
    };
    struct Case {
        VideoKind kind;
        double min_psnr;
        std::vector<Point> reference;  // by rising PSNR
    } cases[] = {
        {VIDEO_MP4, 36.5, {{36.58, 0.52e6}, {37.19, 0.68e6}, {37.80, 0.91e6}, {38.43, 1.27e6}, {39.10, 1.82e6},
                           {39.79, 2.70e6}}},
        {VIDEO_WEBM, 36.0, {{35.85, 0.29e6}, {36.52, 0.36e6}, {37.16, 0.49e6}, {37.84, 0.68e6}, {38.58, 1.00e6},
                            {39.33, 1.48e6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ending_of(c.kind));
        const Video v{c.kind, 0, 60, 2, 600, 8};
        fs::path path = scratch.path / (std::string("shared") + ending_of(c.kind));
        ASSERT_STREQ(write_video_file(path, v), nullptr);
        DecodedVideo d = read_video(path.string(), [&v](std::size_t i) {
            return demo_frame_rgb(ticks_of(v, static_cast<std::int64_t>(i)), v.scale);
        });
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.frame_times.size(), 600u);
        double quality = overall_psnr(d), bytes = static_cast<double>(fs::file_size(path));
        EXPECT_GE(quality, c.min_psnr);
        // The reference's size at that PSNR: log size linear in dB between
        // the points around it.
        const std::vector<Point>& r = c.reference;
        ASSERT_TRUE(quality >= r.front().psnr && quality <= r.back().psnr) << quality << " dB";
        std::size_t k = 1;
        while (r[k].psnr < quality)
            ++k;
        double t = (quality - r[k - 1].psnr) / (r[k].psnr - r[k - 1].psnr);
        double reference = std::exp(std::log(r[k - 1].bytes) + t * (std::log(r[k].bytes) - std::log(r[k - 1].bytes)));
        EXPECT_LE(bytes, 1.1 * reference) << bytes << " bytes at " << quality << " dB, the reference "
                                          << reference;
    }
}

// The MP4 index comes before the media data, so that it plays while it loads.
TEST(VideoOut, Mp4HasItsIndexAtTheFront)
{
    ASSERT_TRUE(tables_ready());
    ScratchDir scratch;
    fs::path path = scratch.path / "front.mp4";
    ASSERT_STREQ(write_video_file(path, {VIDEO_MP4, 0, 10, 1, 5, 2}), nullptr);
    DecodedVideo d = read_video(path.string());
    ASSERT_TRUE(d.ok) << d.error;
    std::string head(d.head.begin(), d.head.end());
    std::size_t moov = head.find("moov"), mdat = head.find("mdat");
    ASSERT_NE(moov, std::string::npos);
    EXPECT_TRUE(mdat == std::string::npos || moov < mdat);
}

// FFV1's slices are the same whichever thread codes them.
TEST(VideoOut, MkvDoesNotDependOnTheNumberOfThreads)
{
    ASSERT_TRUE(tables_ready());
    ScratchDir scratch;
    std::string bytes[2];
    const std::int32_t threads[2] = {1, 6};
    for (int k = 0; k < 2; ++k) {
        fs::path path = scratch.path / ("threads" + std::to_string(k) + ".mkv");
        ASSERT_STREQ(write_video_file(path, {VIDEO_MKV, 40, 30, 2, 6, threads[k]}), nullptr);
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        bytes[k] = s.str();
    }
    EXPECT_GT(bytes[0].size(), 1000u);
    EXPECT_TRUE(bytes[0] == bytes[1]);
}

// Matroska and WebM can be streamed into a pipe, MP4 cannot and says so
// before writing anything.
TEST(VideoOut, PipesTakeMkvAndWebmOnly)
{
    ASSERT_TRUE(tables_ready());
    ScratchDir scratch;
    for (VideoKind kind : {VIDEO_MKV, VIDEO_WEBM, VIDEO_MP4}) {
        SCOPED_TRACE(ending_of(kind));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fs::path copy = scratch.path / (std::string("piped") + ending_of(kind));
        std::thread reader([&] {
            std::ofstream out(copy, std::ios::binary);
            char buffer[65536];
            ssize_t n;
            while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
                out.write(buffer, n);
        });
        const char* why = write_video(fds[1], {kind, 0, 20, 1, 8, 2});
        close(fds[1]);
        reader.join();
        close(fds[0]);
        if (kind == VIDEO_MP4) {
            ASSERT_NE(why, nullptr);
            EXPECT_EQ(fs::file_size(copy), 0u);
            continue;
        }
        ASSERT_STREQ(why, nullptr);
        DecodedVideo d = read_video(copy.string());
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.frames.size(), 8u);
        EXPECT_GT(d.samples.size(), 0u);
    }
}

// A write that fails, on a full disk or at the file size limit, is told
// in the system's words, whichever call meets it; the writer is then free
// for the next file.
TEST(VideoOut, FailedWritesGiveTheSystemsReason)
{
    ASSERT_TRUE(tables_ready());
    ScratchDir scratch;
    fs::path disk = scratch.path / "disk";
    fs::create_directory(disk);
    bool mounted = mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
    std::signal(SIGXFSZ, SIG_IGN);
    for (VideoKind kind : {VIDEO_MKV, VIDEO_MP4, VIDEO_WEBM}) {
        SCOPED_TRACE(ending_of(kind));
        if (mounted) {
            fs::path path = disk / (std::string("full") + ending_of(kind));
            const char* why = write_video_file(path, {kind, 0, 30, 2, 90, 2});
            ASSERT_NE(why, nullptr);
            EXPECT_STREQ(why, "No space left on device");
            fs::remove(path);
        }
        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit small{20000, old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &small);
        const char* why = write_video_file(scratch.path / (std::string("big") + ending_of(kind)),
                                           {kind, 0, 30, 2, 90, 2});
        setrlimit(RLIMIT_FSIZE, &old);
        ASSERT_NE(why, nullptr);
        EXPECT_STREQ(why, "File too large");
    }
    if (mounted)
        umount2(disk.c_str(), MNT_DETACH);
    std::signal(SIGXFSZ, SIG_DFL);
    // And the next file is whole.
    fs::path after = scratch.path / "after.mkv";
    ASSERT_STREQ(write_video_file(after, {VIDEO_MKV, 0, 10, 1, 3, 2}), nullptr);
    DecodedVideo d = read_video(after.string());
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.frames.size(), 3u);
}

}  // namespace
