// SPDX-License-Identifier: MIT
// The file: one video and one sound stream through libavformat, after
// FFmpeg's muxing.c, written by libavformat's own file: or pipe: protocol.
// Every packet of both goes one way, to the interleaving muxer, which
// writes them in the order of their times however far one stream runs
// ahead of the other (the lossy video reaches it a chunk at a time).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>

#include "video_out.h"

enum MuxStream { MUX_VIDEO, MUX_SOUND };

// What a stream's packets are: their parameters, the time base they are
// timed in, a delay added to their times (in that time base), and the
// duration of a packet that gives none.
struct StreamSource {
    const AVCodecParameters* parameters;
    AVRational time_base;
    std::int64_t delay, duration;
};

// Whether this FFmpeg can write kind's container.
bool mux_can_write(VideoKind kind);

// The file open as fd, its header written: a file that can seek through
// the file protocol (which the MP4 muxer also opens again to move its index
// to the front), anything else (a pipe, a terminal) as a stream.
const char* mux_open(int fd, VideoKind kind, std::int32_t fps, const StreamSource& video, const StreamSource& sound);

// A packet of the stream, in its order, to the file; its data taken.
const char* mux_write(MuxStream stream, AVPacket* p);

// The rest of the file and its index; the file closed. Complete when null.
const char* mux_finish();

// Frees the muxer; harmless when nothing is open.
void mux_free();
