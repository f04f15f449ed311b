// SPDX-License-Identifier: MIT
// The GIF's frames and delays over a table of frame rates and lengths: no
// delay under 2 hundredths, every kept frame starting at its own time
// rounded to hundredths, the delays adding up to the capture's length, and
// above 50 fps every k-th frame kept, k = ceil(fps / 50); and the blocks of
// gif_frame read back by giflib as one GIF of just the kept frames.
#include <gtest/gtest.h>

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gif_anim.h"
#include "main/geometry.h"

namespace {

// Frame i's time in hundredths of a second, rounded (halves up).
std::int64_t hundredths(std::int64_t i, std::int32_t fps)
{
    return std::llround(100.0 * static_cast<double>(i) / fps);
}

TEST(GifTiming, DelaysKeepTheFramesTimes)
{
    const std::int32_t rates[] = {1, 7, 10, 24, 25, 30, 33, 49, 50, 51, 60, 75, 99, 100, 101,
                                  120, 144, 165, 240, 333, 999, 1000};
    for (std::int32_t fps : rates) {
        const std::int64_t k = static_cast<std::int64_t>(std::ceil(fps / 50.0));
        std::vector<std::int64_t> counts;
        for (std::int64_t n = 1; n <= 3 * k + 2; ++n)
            counts.push_back(n);
        for (double seconds : {1.0, 3.0, 10.007})
            counts.push_back(static_cast<std::int64_t>(std::ceil(seconds * fps)));
        for (std::int64_t count : counts) {
            SCOPED_TRACE(std::to_string(fps) + " fps, " + std::to_string(count) + " frames");
            std::int64_t shown = 0, last_kept = -1, kept = 0;
            for (std::int64_t i = 0; i < count; ++i) {
                std::int32_t delay = gif_delay(i, count, fps);
                if (delay == 0)
                    continue;
                ASSERT_GE(delay, 2) << "frame " << i;
                EXPECT_EQ(i % k, 0) << "frame " << i;
                if (last_kept >= 0) {
                    EXPECT_EQ(i - last_kept, k) << "frame " << i;  // no kept frame skipped
                }
                EXPECT_EQ(shown, hundredths(i, fps)) << "frame " << i << " starts late or early";
                shown += delay;
                last_kept = i;
                ++kept;
            }
            EXPECT_EQ(gif_delay(0, count, fps) > 0, true);
            EXPECT_EQ(gif_delay(count, count, fps), 0);
            // The last kept frame lasts to the end: at most one step and a short one.
            EXPECT_LT(count - last_kept, 2 * k);
            if (hundredths(count, fps) >= 2) {
                EXPECT_EQ(shown, hundredths(count, fps));
            } else {
                EXPECT_EQ(shown, 2);  // one frame, shorter than any delay a browser keeps
            }
            if (fps <= 50) {
                EXPECT_EQ(kept, count);
            }
        }
    }
}

// The GIF of count synthetic frames at fps, from gif_frame's blocks in order:
// frame i has every pixel i and palette entry e = (e, i, 255 - e).
std::vector<std::uint8_t> made_gif(std::int64_t count, std::int32_t fps, std::int64_t* empty_blocks)
{
    std::vector<std::uint8_t> file, pixels(SCREEN_PIXELS);
    std::uint8_t rgb[256][3];
    Bytes block{};
    *empty_blocks = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        std::memset(pixels.data(), static_cast<int>(i), pixels.size());
        for (int e = 0; e < 256; ++e) {
            rgb[e][0] = static_cast<std::uint8_t>(e);
            rgb[e][1] = static_cast<std::uint8_t>(i);
            rgb[e][2] = static_cast<std::uint8_t>(255 - e);
        }
        EXPECT_EQ(gif_frame(pixels.data(), rgb, i, count, fps, 1, &block), nullptr);
        *empty_blocks += block.size == 0;
        file.insert(file.end(), block.data, block.data + block.size);
    }
    std::free(block.data);
    return file;
}

struct Reading {
    const std::vector<std::uint8_t>* file;
    std::size_t at;
};

int read_memory(GifFileType* gif, GifByteType* data, int length)
{
    auto* r = static_cast<Reading*>(gif->UserData);
    std::size_t n = std::min(static_cast<std::size_t>(length), r->file->size() - r->at);
    std::memcpy(data, r->file->data() + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

TEST(GifTiming, FileHoldsJustTheKeptFramesAndEnds)
{
    struct Case {
        std::int64_t count;
        std::int32_t fps;
        std::vector<int> kept;  // the frames in the file
    } cases[] = {
        {5, 10, {0, 1, 2, 3, 4}},
        {7, 60, {0, 2, 4, 6}},  // frame 6 from 10 to 12 hundredths
        {5, 60, {0, 2}},        // frame 4 would last 8 - 7 = 1: frame 2 lasts to 8
        {10, 144, {0, 3, 6}},
        {45, 1000, {0, 20}},
        {3, 1000, {0}},         // 0.3 hundredths in all: one frame for 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fps) + " fps, " + std::to_string(c.count) + " frames");
        std::int64_t empty = 0;
        std::vector<std::uint8_t> file = made_gif(c.count, c.fps, &empty);
        EXPECT_EQ(empty, c.count - static_cast<std::int64_t>(c.kept.size()));
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(file.back(), 0x3B);  // the trailer, once, at the end
        Reading reading{&file, 0};
        int error = 0;
        GifFileType* gif = DGifOpen(&reading, read_memory, &error);
        ASSERT_NE(gif, nullptr) << GifErrorString(error);
        ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
        EXPECT_EQ(reading.at, file.size());
        ASSERT_EQ(gif->ImageCount, static_cast<int>(c.kept.size()));
        for (int n = 0; n < gif->ImageCount; ++n) {
            const SavedImage& image = gif->SavedImages[n];
            GraphicsControlBlock control;
            ASSERT_EQ(DGifSavedExtensionToGCB(gif, n, &control), GIF_OK);
            EXPECT_EQ(control.DelayTime, gif_delay(c.kept[n], c.count, c.fps)) << "image " << n;
            EXPECT_EQ(image.RasterBits[0], c.kept[n]) << "image " << n;
            EXPECT_EQ(image.RasterBits[SCREEN_PIXELS - 1], c.kept[n]) << "image " << n;
            ASSERT_NE(image.ImageDesc.ColorMap, nullptr);
            EXPECT_EQ(image.ImageDesc.ColorMap->Colors[7].Green, c.kept[n]) << "image " << n;
        }
        DGifCloseFile(gif, &error);
    }
}

}  // namespace
