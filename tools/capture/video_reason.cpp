// SPDX-License-Identifier: MIT
// The video writer's failures in this tool's words.
#include "video_reason.h"

extern "C" {
#include <libavutil/error.h>
}

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// What an encoder that failed ran into.
static const char* cause(int status, char* library, std::size_t size)
{
    pthread_t probe;
    if (errno == ENOMEM || status == AVERROR(ENOMEM))
        return OUT_OF_MEMORY;
    if (pthread_create(&probe, nullptr, [](void*) -> void* { return nullptr; }, nullptr) != 0)
        return "cannot start a thread";
    pthread_join(probe, nullptr);
    av_strerror(status, library, size);  // "Error number N occurred" for one it does not know
    return library;
}

const char* video_say(const char* what, int status, char* reason)
{
    char library[AV_ERROR_MAX_STRING_SIZE];
    if (std::strcmp(what, "the file") == 0 && status < 0 && -status < 4096)
        std::snprintf(reason, REASON_BYTES, "%s", std::strerror(-status));
    else
        std::snprintf(reason, REASON_BYTES, "%s: %s", what, cause(status, library, sizeof library));
    return reason;
}
