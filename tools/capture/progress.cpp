#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

using Clock = std::chrono::steady_clock;

static bool shown = false;
static std::int64_t frames_total = 0;
static Clock::time_point started;
static Clock::time_point last_update;

void progress_start(std::int64_t total)
{
    shown = isatty(STDERR_FILENO) == 1;
    frames_total = total;
    started = Clock::now();
    last_update = started;
}

void progress_update(std::int64_t done)
{
    if (!shown)
        return;
    Clock::time_point now = Clock::now();
    if (done != frames_total && now - last_update < std::chrono::milliseconds(100))
        return;
    last_update = now;
    double seconds = std::chrono::duration<double>(now - started).count();
    double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
    std::fprintf(stderr, "\rframes %lld of %lld, %.1f frames/s ", static_cast<long long>(done),
                 static_cast<long long>(frames_total), rate);
    std::fflush(stderr);
}

void progress_end()
{
    if (shown)
        std::fputc('\n', stderr);
    shown = false;
}
