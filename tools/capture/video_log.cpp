// SPDX-License-Identifier: MIT
// The libraries' messages, dropped through their log callbacks.
#include "video_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

static FILE* saved_stderr;  // stdio's stderr while the log's stream stands in, else null

// Every failure reaches the caller as a status, which the writer words.
static void drop(void*, int, const char*, va_list) {}

// What the libraries print on stdio's stderr, handed to libavutil's log.
static ssize_t to_log(void*, const char* text, size_t size)
{
    av_log(nullptr, AV_LOG_ERROR, "%.*s", static_cast<int>(size), text);
    return static_cast<ssize_t>(size);
}

void video_log_start()
{
    av_log_set_callback(drop);
}

void video_log_hush()
{
    if (saved_stderr || isatty(STDERR_FILENO))
        return;
    // glibc's stderr is a variable that the libraries read at each call:
    // a stream of the log's own stands in for it, over no descriptor.
    FILE* log = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, to_log, nullptr, nullptr});
    if (!log)
        return;
    setvbuf(log, nullptr, _IOLBF, 0);
    saved_stderr = stderr;
    stderr = log;
}

void video_log_end()
{
    if (!saved_stderr)
        return;
    FILE* log = stderr;
    stderr = saved_stderr;
    saved_stderr = nullptr;
    std::fclose(log);
}
