// SPDX-License-Identifier: MIT
// The parts of video_out.h that need no FFmpeg, in every build.
#include <strings.h>

#include <cstring>

#include "main/geometry.h"
#include "music/synth.h"
#include "video_out.h"

bool video_kind(const char* path, VideoKind* kind)
{
    static const struct {
        const char* ending;
        VideoKind kind;
    } endings[] = {{".mkv", VIDEO_MKV}, {".mp4", VIDEO_MP4}, {".webm", VIDEO_WEBM}};
    std::size_t n = std::strlen(path);
    for (const auto& e : endings) {
        std::size_t m = std::strlen(e.ending);
        // A name of its own before the ending: "dir/.mkv" has none.
        if (n > m && path[n - m - 1] != '/' && strcasecmp(path + n - m, e.ending) == 0) {
            *kind = e.kind;
            return true;
        }
    }
    return false;
}

bool video_streamable(VideoKind kind)
{
    return kind != VIDEO_MP4;  // MP4 writes its index last and moves it to the front
}

std::int64_t video_frame_bytes(std::int32_t scale)
{
    return std::int64_t{SCREEN_PIXELS} * scale * scale * 3 / 2;
}

std::int64_t video_samples_before(std::int64_t i, std::int32_t fps)
{
    return i * SAMPLE_RATE / fps;
}
