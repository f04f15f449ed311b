// SPDX-License-Identifier: MIT
// The video writer as a module of its own: video_out.cpp and FFmpeg's
// libraries, some 130 shared objects whose loading takes longer than a short
// capture of PNG frames, built as demo-capture-video.so and loaded by
// video_load.cpp the first time a video is opened. The module's one symbol,
// VIDEO_WRITER_SYMBOL, is this table of video_out.cpp's functions.
#pragma once

#include "video_out.h"

struct VideoWriter {
    decltype(&video_open) open;
    decltype(&video_prepare) prepare;
    decltype(&video_add_frame) add_frame;
    decltype(&video_add_samples) add_samples;
    decltype(&video_finish) finish;
    decltype(&video_abort) abort;
};

inline constexpr const char* VIDEO_WRITER_SYMBOL = "demo_video_writer";
