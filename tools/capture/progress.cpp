// SPDX-License-Identifier: MIT
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

using Clock = std::chrono::steady_clock;

static bool shown = false;
static const char* sound_name;
static std::int64_t sound_bytes, samples_total, frames_total;
static std::int64_t frames_made, frames_encoded = -1;  // -1: no video that encodes later
static int last_length = 0;  // of the line on screen, to blank what is left of it
static Clock::time_point frames_started, last_update;

// Rewrites the line with text, at most ten times a second unless first or
// last, cut to one column less than the terminal has (a line that fills the
// last column wraps on some terminals): at the last ", " that fits, else anywhere.
static void show(const char* text, bool now_anyway)
{
    Clock::time_point now = Clock::now();
    if (!shown || (!now_anyway && now - last_update < std::chrono::milliseconds(100)))
        return;
    last_update = now;
    struct winsize size;
    int length = static_cast<int>(std::strlen(text));
    int fits = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col - 1 : length;
    for (int i = fits - 1; length > fits; --i)
        if (i <= 0 || (text[i] == ',' && text[i + 1] == ' '))
            length = i > 0 ? i : fits;
    std::fprintf(stderr, "\r%.*s%*s", length, text, last_length > length ? last_length - length : 0, "");
    std::fflush(stderr);
    last_length = length;
}

void progress_start(std::int64_t frames)
{
    shown = isatty(STDERR_FILENO) == 1;
    frames_total = frames;
    frames_made = 0;
    frames_encoded = -1;
    frames_started = Clock::now();
}

void progress_sound(const char* name, std::int64_t bytes, std::int64_t samples)
{
    sound_name = name;
    sound_bytes = bytes;
    samples_total = samples;
    if (samples > 0)
        progress_audio(0);
}

void progress_audio(std::int64_t done)
{
    bool large = sound_bytes >= 10'000'000;
    char line[4400], size[40] = "";
    if (sound_bytes > 0)
        std::snprintf(size, sizeof size, " of %lld %s",
                      static_cast<long long>(large ? sound_bytes / 1'000'000 : (sound_bytes + 999) / 1000),
                      large ? "MB" : "kB");
    std::snprintf(line, sizeof line, "%s %lld%%%s, then %lld frames", sound_name,
                  static_cast<long long>(done * 100 / samples_total), size, static_cast<long long>(frames_total));
    show(line, done == 0);
    frames_started = Clock::now();
}

void progress_update(std::int64_t done)
{
    frames_made = done;
    double seconds = std::chrono::duration<double>(Clock::now() - frames_started).count();
    std::int64_t counted = frames_encoded < 0 ? done : frames_encoded;
    char line[200], encoded[40] = "";
    if (frames_encoded >= 0)
        std::snprintf(encoded, sizeof encoded, ", %lld encoded", static_cast<long long>(frames_encoded));
    std::snprintf(line, sizeof line, "frames %lld of %lld%s, %.1f frames/s", static_cast<long long>(done),
                  static_cast<long long>(frames_total), encoded,
                  seconds > 0.0 ? static_cast<double>(counted) / seconds : 0.0);
    show(line, counted == frames_total);
}

void progress_encoded(std::int64_t done)
{
    frames_encoded = done;
    progress_update(frames_made);
}

void progress_end()
{
    if (shown)
        std::fputc('\n', stderr);
    shown = false;
}
