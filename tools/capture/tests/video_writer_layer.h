// SPDX-License-Identifier: MIT
// The video writer's layer for the checks of video_checks.h: the writer
// itself, in this process (its module through the loader), fed as
// demo-capture feeds it.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "video_checks.h"
#include "video_out.h"

namespace video_checks {

inline std::int32_t first_sample_of(const Video& v)
{
    return static_cast<std::int32_t>(static_cast<std::int64_t>(v.start_ms) * SAMPLE_RATE / 1000);
}

// Writes v into fd as demo-capture does: the frames prepared on v.threads
// threads at once, each a new one with encoders of its own; then in order
// each frame after the sound up to its end. Returns null or the first reason.
inline const char* write_video(int fd, const Video& v)
{
    if (const char* why = video_start(v.kind, v.codec, v.fps, v.scale, v.threads, v.frames))
        return why;
    if (const char* why = video_open(fd, nullptr))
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

// The writer's layer for the checks of video_checks.h: path opened for
// writing only (the writer opens it again to read what it needs), the
// limit set on this process meanwhile.
inline std::string write_with_writer(const fs::path& path, const Video& v, rlim_t file_limit)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return "cannot open the test's file";
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    if (file_limit > 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small{file_limit, old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &small);
    }
    const char* why = write_video(fd, v);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    close(fd);
    return why ? why : "";
}

}  // namespace video_checks
