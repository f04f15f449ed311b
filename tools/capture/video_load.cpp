// SPDX-License-Identifier: MIT
// video_out.h in demo-capture: the parts that need no FFmpeg, and each
// writer's call passed to video_out.cpp in demo-capture-video.so, loaded by
// video_start from DEMO_VIDEO_MODULE: a path relative to the program's own
// directory (the same in the build tree as in any installed prefix), or
// absolute. A build without FFmpeg's libraries names no module, and nothing
// loads.
#include <dlfcn.h>
#include <limits.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "main/geometry.h"
#include "music/synth.h"
#include "video_out.h"

static const VideoWriter* writer;  // null until loaded

#ifdef DEMO_VIDEO_MODULE
static char reason[PATH_MAX + 200];

bool video_supported()
{
    return true;
}

static const char* load_writer()
{
    char path[PATH_MAX + 100] = "";
    ssize_t n = 0;
    if (DEMO_VIDEO_MODULE[0] != '/' && (n = readlink("/proc/self/exe", path, PATH_MAX)) <= 0) {
        std::snprintf(reason, sizeof reason, "cannot find the video writer: /proc/self/exe: %s", std::strerror(errno));
        return reason;
    }
    path[n] = '\0';
    char* name = n > 0 ? std::strrchr(path, '/') + 1 : path;
    std::snprintf(name, sizeof path - static_cast<std::size_t>(name - path), "%s", DEMO_VIDEO_MODULE);
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    writer = module ? static_cast<const VideoWriter*>(dlsym(module, VIDEO_WRITER_SYMBOL)) : nullptr;
    if (!writer)
        std::snprintf(reason, sizeof reason, "cannot load the video writer: %s", dlerror());
    return writer ? nullptr : reason;
}
#else
bool video_supported()
{
    return false;
}

static const char* load_writer()
{
    return "this build of demo-capture has no video support";
}
#endif

const char* video_least_threads(VideoKind kind, VideoCodec codec, std::int32_t* threads)
{
    if (!writer)
        if (const char* why = load_writer())
            return why;
    return writer->least_threads(kind, codec, threads);
}

const char* video_start(VideoKind kind, VideoCodec codec, std::int32_t fps, std::int32_t scale, std::int32_t threads,
                        std::int64_t frames)
{
    if (!writer)
        if (const char* why = load_writer())
            return why;
    return writer->start(kind, codec, fps, scale, threads, frames);
}

const char* video_open(int fd, void (*written)(std::int64_t frames))
{
    return writer->open(fd, written);
}

const char* video_prepare(std::int32_t worker, const std::uint8_t* pixels, const std::uint8_t rgb[256][3],
                          Bytes* out)
{
    return writer->prepare(worker, pixels, rgb, out);
}

const char* video_add_frame(const Bytes& prepared)
{
    return writer->add_frame(prepared);
}

const char* video_add_samples(const std::int16_t* samples, std::int32_t count)
{
    return writer->add_samples(samples, count);
}

const char* video_finish()
{
    return writer->finish();
}

void video_abort()
{
    if (writer)
        writer->abort();
}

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
