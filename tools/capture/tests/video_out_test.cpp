// SPDX-License-Identifier: MIT
// The video writer by itself: files written through video_out.h from the
// library's frames and the synthesizer's samples, read back with
// libavformat and libavcodec.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tables.h"
#include "video_checks.h"
#include "video_out.h"
#include "video_read.h"
#include "video_writer_layer.h"

namespace fs = std::filesystem;
using namespace video_checks;

namespace {

using scratch::ScratchDir;
using scratch::SmallDisk;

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

// And the writer is free for the next file after each failure.
TEST(VideoOut, FailedWritesGiveTheSystemsReason)
{
    ASSERT_TRUE(tables_ready());
    ScratchDir scratch;
    {
        SmallDisk disk(scratch.path / "disk", "size=64k");
        check_failed_writes(write_with_writer, scratch.path, disk.mounted ? disk.path : fs::path(), false);
    }
    fs::path after = scratch.path / "after.mkv";
    ASSERT_EQ(write_with_writer(after, {VIDEO_MKV, 0, 10, 1, 3, 2}, 0), "");
    DecodedVideo d = read_video(after.string());
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.frames.size(), 3u);
}

// The lossy videos as small as the reference encoders make them: at scales
// 1, 2 and 4 over 10 s, each at no less than 39.4 dB RGB PSNR (the old
// .mp4's at scale 2; the .webm no worse than the .mp4 of its scale), its video
// within 1.1 x the bytes that x264 preset medium (.mp4) or libvpx-vp9 good
// quality at cpu-used 2 (.webm) need for the same PSNR. AV1 (--codec av1)
// likewise, at scale 2 within 0.9 x the bytes of libvpx-vp9 at cpu-used 2
// in two passes, at 1 and 4 its quality alone (the same video in either
// container). The reference's video bytes at a range of CRFs are
// bench/video_quality.sh's.
TEST(VideoOut, LossyFilesAreAsSmallAsTheReferenceEncodersMakeThem)
{
    ASSERT_TRUE(tables_ready());
    ScratchDir scratch;
    struct Point {
        double psnr, bytes;
    };
    struct Case {
        VideoKind kind;
        std::int32_t scale;
        std::vector<Point> reference;  // by rising PSNR; none: the quality alone
        VideoCodec codec = CODEC_OWN;
        double bound = 1.1;
    } cases[] = {
        {VIDEO_MP4, 1, {{38.66, 0.663e6}, {39.22, 0.962e6}, {39.88, 1.442e6}, {40.68, 2.203e6}}},
        {VIDEO_WEBM, 1, {{39.15, 0.708e6}, {39.51, 0.870e6}, {39.91, 1.097e6}, {40.16, 1.245e6}, {40.42, 1.427e6}}},
        {VIDEO_MP4, 2, {{38.44, 1.187e6}, {39.10, 1.742e6}, {39.79, 2.617e6}, {40.52, 3.948e6}}},
        {VIDEO_WEBM, 2, {{39.33, 1.368e6}, {39.67, 1.639e6}, {40.06, 2.023e6}, {40.37, 2.376e6}, {40.72, 2.840e6}}},
        {VIDEO_MP4, 4, {{38.94, 3.282e6}, {39.64, 4.853e6}, {40.40, 6.979e6}, {41.19, 9.743e6}, {41.92, 12.771e6}}},
        {VIDEO_WEBM, 4, {{39.22, 1.494e6}, {39.59, 1.807e6}, {39.97, 2.207e6}, {40.34, 2.700e6}, {40.76, 3.336e6}}},
        {VIDEO_MP4, 1, {}, CODEC_AV1},
        {VIDEO_WEBM,
         2,
         {{38.90, 0.753e6}, {39.16, 0.874e6}, {39.45, 1.026e6}, {39.81, 1.260e6}, {40.07, 1.465e6}},
         CODEC_AV1,
         0.9},
        {VIDEO_WEBM, 4, {}, CODEC_AV1},
    };
    double mp4_quality = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ending_of(c.kind)) + (c.codec == CODEC_AV1 ? " AV1" : "") + " at scale " +
                     std::to_string(c.scale));
        const Video v{c.kind, 0, 60, c.scale, 600, 8, c.codec};
        fs::path path = scratch.path / (std::string("shared") + ending_of(c.kind));
        ASSERT_EQ(write_with_writer(path, v, 0), "");
        DecodedVideo d = read_video(path.string(), [&v](std::size_t i) {
            return demo_frame_rgb(ticks_of(v, static_cast<std::int64_t>(i)), v.scale);
        });
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.frame_times.size(), 600u);
        double quality = overall_psnr(d), bytes = d.video_bytes;
        EXPECT_GE(quality, 39.4);
        if (c.codec == CODEC_OWN && c.kind == VIDEO_MP4) {
            mp4_quality = quality;
        } else if (c.codec == CODEC_OWN) {
            EXPECT_GE(quality, mp4_quality);
        }
        if (c.reference.empty())
            continue;
        // The reference's size at that PSNR: log size linear in dB between
        // the points around it.
        const std::vector<Point>& r = c.reference;
        ASSERT_TRUE(quality >= r.front().psnr && quality <= r.back().psnr) << quality << " dB";
        std::size_t k = 1;
        while (r[k].psnr < quality)
            ++k;
        double t = (quality - r[k - 1].psnr) / (r[k].psnr - r[k - 1].psnr);
        double reference = std::exp(std::log(r[k - 1].bytes) + t * (std::log(r[k].bytes) - std::log(r[k - 1].bytes)));
        EXPECT_LE(bytes, c.bound * reference) << bytes << " video bytes at " << quality << " dB, the reference "
                                              << reference;
    }
}

}  // namespace
