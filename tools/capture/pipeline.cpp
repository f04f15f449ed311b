// SPDX-License-Identifier: MIT
#include "pipeline.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "main/core.h"
#include "progress.h"

static std::mutex lock;
static std::condition_variable frame_free;  // for the workers: the window moved on
static std::condition_variable frame_done;  // for the committing thread
// Under lock:
static std::int64_t next_frame = 0;  // the next frame a worker takes
static std::int64_t committed = 0;   // frames 0 .. committed - 1 are done with
static bool stopping = false;
static std::int32_t kept = MAX_JOBS;  // workers numbered from here on end

static Frame* frames = nullptr;  // frame i in frames[i % window]
static std::int64_t window = 0;
static const CaptureOptions* options;
static const Sink* sinks;
static int sink_count;

// The CPU quota of the process's cgroup (v2, the line "0::PATH"; in a
// container, its own): quota / period cores, rounded up; 0 if there is none.
static std::int32_t cgroup_cores()
{
    char line[4096], path[4200] = "";
    long long quota = 0, period = 0;
    std::FILE* f = std::fopen("/proc/self/cgroup", "r");
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "0::", 3) == 0)
            std::snprintf(path, sizeof path, "/sys/fs/cgroup%.*s/cpu.max",
                          static_cast<int>(std::strcspn(line + 3, "\n")), line + 3);
    if (f)
        std::fclose(f);
    if (path[0] && (f = std::fopen(path, "r"))) {
        if (std::fscanf(f, "%lld %lld", &quota, &period) != 2 || period <= 0)
            quota = 0;
        std::fclose(f);
    }
    return quota > 0 ? static_cast<std::int32_t>((quota + period - 1) / period) : 0;
}

std::int32_t usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::int32_t n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1, quota = cgroup_cores();
    n = quota > 0 && quota < n ? quota : n;
    return n < 1 ? 1 : n > MAX_JOBS ? MAX_JOBS : n;
}

static void* work_frames(void* number)
{
    auto worker = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(number));
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        frame_free.wait(hold, [worker] {
            return stopping || worker >= kept ||
                   (next_frame < options->frame_count && next_frame < committed + window);
        });
        if (stopping || worker >= kept)
            return nullptr;
        std::int64_t i = next_frame++;
        Frame& f = frames[i % window];
        hold.unlock();
        f.index = i;
        render_frame(f.pixels, frame_ticks(*options, i));
        compute_palette(frame_ticks(*options, i), f.rgb);
        f.message[0] = '\0';
        for (int k = 0; k < sink_count && !f.message[0]; ++k)
            sinks[k].work(f, worker, &f.out[k]);
        hold.lock();
        f.done = true;
        if (i == committed)
            frame_done.notify_one();
    }
}

static const char* commit_frames()
{
    for (std::int64_t i = 0; i < options->frame_count; ++i) {
        Frame& f = frames[i % window];
        {
            std::unique_lock<std::mutex> hold(lock);
            committed = i;  // frames 0 .. i - 1 are done with: their slots are free
            frame_free.notify_one();
            frame_done.wait(hold, [&f] { return f.done; });
            f.done = false;
        }
        if (f.message[0])
            return f.message;
        for (int k = 0; k < sink_count; ++k)
            if (const char* message = sinks[k].commit(f, f.out[k]))
                return message;
        progress_update(i + 1);
    }
    return nullptr;
}

static pthread_t threads[MAX_JOBS];
static int started = 0;

std::int32_t pipeline_start(const CaptureOptions& o, const Sink* s, int count, std::int32_t jobs, const char** why)
{
    static char reason[160];
    options = &o;
    sinks = s;
    sink_count = count;
    std::int64_t frame_bytes = sizeof(Frame);
    for (int k = 0; k < count; ++k)
        frame_bytes += s[k].frame_bytes;
    window = std::clamp<std::int64_t>(IN_FLIGHT_BYTES / frame_bytes, 2, FRAMES_PER_JOB * jobs);
    frames = static_cast<Frame*>(std::calloc(static_cast<std::size_t>(window), sizeof(Frame)));
    if (!frames) {
        *why = "out of memory";
        return 0;
    }
    // libpng and zlib take and free some 300 kB for every frame; glibc would
    // hand that back to the kernel each time and fault it in again for the
    // next frame (a quarter of the run's time on 15 threads). Kept instead.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // pthread_create rather than std::thread: a thread that cannot be had
    // ends the count (a process limit, ulimit -u) instead of the process.
    // They wait until run_pipeline lets them take frames.
    int error = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        next_frame = o.frame_count;
    }
    while (started < jobs && (error = pthread_create(&threads[started], nullptr, work_frames,
                                                     reinterpret_cast<void*>(std::intptr_t{started}))) == 0)
        ++started;
    if (started == 0) {
        std::snprintf(reason, sizeof reason, "cannot start the worker threads: %s", std::strerror(error));
        *why = reason;
    }
    return started;
}

std::int32_t pipeline_keep(std::int32_t count)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        kept = std::clamp(count, 1, started);
    }
    frame_free.notify_all();
    for (; started > kept; --started)
        pthread_join(threads[started - 1], nullptr);
    return started;
}

const char* run_pipeline()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        next_frame = 0;
    }
    frame_free.notify_all();
    return commit_frames();
}

void pipeline_stop()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    frame_free.notify_all();
    for (int k = 0; k < started; ++k)
        pthread_join(threads[k], nullptr);
    started = 0;
}
