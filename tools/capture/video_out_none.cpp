// SPDX-License-Identifier: MIT
// video_out.h in a build without FFmpeg's libraries: nothing can be written.
#include "video_out.h"

// Stubs that keep no state: the calls that return a reason give back this one string, never null,
// so each counts as a failure, and video_prepare leaves its out untouched.
static const char* const NO_VIDEO = "this build of demo-capture has no video support";

bool video_supported()
{
    return false;
}

const char* video_load()
{
    return NO_VIDEO;
}

const char* video_open(int, VideoKind, std::int32_t, std::int32_t, std::int32_t)
{
    return NO_VIDEO;
}

const char* video_prepare(std::int32_t, const std::uint8_t*, const std::uint8_t[256][3], Bytes*)
{
    return NO_VIDEO;
}

const char* video_add_frame(const Bytes&)
{
    return NO_VIDEO;
}

const char* video_add_samples(const std::int16_t*, std::int32_t)
{
    return NO_VIDEO;
}

const char* video_finish()
{
    return NO_VIDEO;
}

// Nothing is ever opened here, so there is nothing to free.
void video_abort()
{
}
