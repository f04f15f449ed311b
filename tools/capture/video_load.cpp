// SPDX-License-Identifier: MIT
// video_out.h in demo-capture: each call goes to the writer in
// demo-capture-video.so (video_module.h), loaded by the first video_open
// from DEMO_VIDEO_MODULE, a path relative to the program's own directory
// that holds in the build tree as in any installed prefix.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "video_module.h"

static const VideoWriter* writer;  // null until loaded
static char reason[PATH_MAX + 200];

bool video_supported()
{
    return true;
}

const char* video_load()
{
    if (writer)
        return nullptr;
    char path[PATH_MAX + 100];
    ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0) {
        std::snprintf(reason, sizeof reason, "cannot find the video writer: /proc/self/exe: %s", std::strerror(errno));
        return reason;
    }
    path[n] = '\0';
    std::snprintf(std::strrchr(path, '/') + 1, sizeof path - static_cast<std::size_t>(n), "%s", DEMO_VIDEO_MODULE);
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    writer = module ? static_cast<const VideoWriter*>(dlsym(module, VIDEO_WRITER_SYMBOL)) : nullptr;
    if (!writer)
        std::snprintf(reason, sizeof reason, "cannot load the video writer: %s", dlerror());
    return writer ? nullptr : reason;
}

const char* video_open(int fd, VideoKind kind, std::int32_t fps, std::int32_t scale, std::int32_t threads)
{
    if (const char* why = video_load())
        return why;
    return writer->open(fd, kind, fps, scale, threads);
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
