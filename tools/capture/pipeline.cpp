// SPDX-License-Identifier: MIT
#include "pipeline.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <condition_variable>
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

static Frame* frames = nullptr;  // frame i in frames[i % window]
static std::int64_t window = 0;
static std::int64_t frame_count = 0;
static const CaptureOptions* options;
static const Sink* sinks;
static int sink_count;

// The CPU quota of the process's cgroup (v2; in a container, its own):
// quota / period cores, rounded up; 0 if there is none.
static std::int32_t cgroup_cores()
{
    char line[4096] = "", path[4200] = "";
    std::FILE* f = std::fopen("/proc/self/cgroup", "r");
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "0::", 3) == 0)
            std::snprintf(path, sizeof path, "/sys/fs/cgroup%.*s/cpu.max",
                          static_cast<int>(std::strcspn(line + 3, "\n")), line + 3);
    if (f)
        std::fclose(f);
    long long quota = 0, period = 0;
    if (!path[0] || !(f = std::fopen(path, "r")))
        return 0;
    bool limited = std::fscanf(f, "%lld %lld", &quota, &period) == 2 && quota > 0 && period > 0;
    std::fclose(f);
    return limited ? static_cast<std::int32_t>((quota + period - 1) / period) : 0;
}

std::int32_t usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::int32_t n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1, quota = cgroup_cores();
    n = quota > 0 && quota < n ? quota : n;
    return n < 1 ? 1 : n > MAX_JOBS ? MAX_JOBS : n;
}

static void* work_frames(void*)
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        frame_free.wait(hold, [] { return stopping || (next_frame < frame_count && next_frame < committed + window); });
        if (stopping)
            return nullptr;
        std::int64_t i = next_frame++;
        Frame& f = frames[i % window];
        hold.unlock();
        f.index = i;
        f.time_ms = frame_ticks(*options, i);
        render_frame(f.pixels, f.time_ms);
        compute_palette(f.time_ms, f.rgb);
        f.message[0] = '\0';
        for (int k = 0; k < sink_count && !f.message[0]; ++k) {
            const char* message = sinks[k].work ? sinks[k].work(f, &f.out[k]) : nullptr;
            if (message && message != f.message)
                std::snprintf(f.message, sizeof f.message, "%s", message);
        }
        hold.lock();
        f.done = true;
        if (i == committed)
            frame_done.notify_one();
    }
}

static const char* commit_frames()
{
    for (std::int64_t i = 0; i < frame_count; ++i) {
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
            if (const char* message = sinks[k].commit ? sinks[k].commit(f, f.out[k]) : nullptr)
                return message;
        progress_update(i + 1);
    }
    return nullptr;
}

const char* run_pipeline(const CaptureOptions& o, const Sink* s, int count, std::int32_t jobs)
{
    static char message[MESSAGE_BYTES];
    options = &o;
    sinks = s;
    sink_count = count;
    frame_count = o.frame_count;
    window = FRAMES_PER_JOB * jobs;
    frames = static_cast<Frame*>(std::calloc(static_cast<std::size_t>(window), sizeof(Frame)));
    if (!frames)
        return say(message, o.outdir ? o.outdir : o.gif, "out of memory");
    // libpng and zlib take and free some 300 kB for every frame; glibc would
    // hand that back to the kernel each time and fault it in again for the
    // next frame (a quarter of the run's time on 15 threads). Kept instead.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // The workers never take SIGINT, SIGTERM or SIGHUP, so that the handler
    // runs here and finds them out of the way. pthread_create rather than
    // std::thread: a thread that cannot be had is a failure to report.
    sigset_t old;
    block_caught_signals(&old);
    pthread_t threads[MAX_JOBS];
    int started = 0, error = 0;
    while (started < jobs && (error = pthread_create(&threads[started], nullptr, work_frames, nullptr)) == 0)
        ++started;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    const char* failed = nullptr;
    if (error) {
        char why[160];
        std::snprintf(why, sizeof why, "cannot start the encoder threads: %s", std::strerror(error));
        failed = say(message, o.outdir ? o.outdir : o.gif, why);
    } else {
        failed = commit_frames();
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    frame_free.notify_all();
    for (int k = 0; k < started; ++k)
        pthread_join(threads[k], nullptr);
    return failed;
}
