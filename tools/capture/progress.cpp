#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

using Clock = std::chrono::steady_clock;

static constexpr int LINE_BYTES = 160;
static constexpr std::int64_t WAV_HEADER_BYTES = 44;

static bool shown = false;
static std::int64_t samples_total = 0;
static std::int64_t frames_total = 0;
static int last_length = 0;             // of the line on screen, to blank what is left of it
static Clock::time_point frames_started;
static Clock::time_point last_update;

// The terminal's width in columns; 0 if unknown.
static int terminal_width()
{
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

// Rewrites the line with text, cut to one column less than the terminal has
// (a line that fills the last column wraps on some terminals): at the last
// ", " that fits, else anywhere.
static void show(const char* text)
{
    int length = static_cast<int>(std::strlen(text));
    int width = terminal_width();
    if (width > 0 && length > width - 1) {
        int fits = width - 1;
        length = fits;
        for (int i = fits - 1; i > 0; --i) {
            if (text[i] == ',' && text[i + 1] == ' ') {
                length = i;
                break;
            }
        }
    }
    int blank = last_length > length ? last_length - length : 0;
    std::fprintf(stderr, "\r%.*s%*s", length, text, blank, "");
    std::fflush(stderr);
    last_length = length;
}

// Rate-limits the updates; always true for a final one.
static bool due(bool last)
{
    Clock::time_point now = Clock::now();
    if (!last && now - last_update < std::chrono::milliseconds(100))
        return false;
    last_update = now;
    return true;
}

static void show_audio(std::int64_t done)
{
    char line[LINE_BYTES];
    std::int64_t bytes = WAV_HEADER_BYTES + 2 * samples_total;
    bool large = bytes >= 10'000'000;
    std::snprintf(line, sizeof line, "audio.wav %lld%% of %lld %s, then %lld frames",
                  static_cast<long long>(done * 100 / samples_total),
                  static_cast<long long>(large ? bytes / 1'000'000 : (bytes + 999) / 1000),
                  large ? "MB" : "kB", static_cast<long long>(frames_total));
    show(line);
}

void progress_start(std::int64_t samples, std::int64_t frames)
{
    shown = isatty(STDERR_FILENO) == 1;
    samples_total = samples;
    frames_total = frames;
    last_length = 0;
    last_update = Clock::now();
    frames_started = last_update;
    if (shown && samples > 0)  // none for a GIF alone
        show_audio(0);
}

void progress_audio(std::int64_t done)
{
    if (done == samples_total)
        frames_started = Clock::now();
    if (!shown || !due(false))
        return;
    show_audio(done);
}

void progress_update(std::int64_t done)
{
    if (!shown || !due(done == frames_total))
        return;
    double seconds = std::chrono::duration<double>(last_update - frames_started).count();
    double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
    char line[LINE_BYTES];
    std::snprintf(line, sizeof line, "frames %lld of %lld, %.1f frames/s",
                  static_cast<long long>(done), static_cast<long long>(frames_total), rate);
    show(line);
}

void progress_end()
{
    if (shown)
        std::fputc('\n', stderr);
    shown = false;
}
