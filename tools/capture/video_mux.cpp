// SPDX-License-Identifier: MIT
// The file through libavformat, one stream of each.
#include "video_mux.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <unistd.h>

#include <cstdio>

#include "video_codecs.h"
#include "video_reason.h"

// A stream in the file and what its packets are.
struct Stream {
    AVStream* stream;
    StreamSource source;
};

static AVFormatContext* muxer;
static Stream streams[2];  // by MuxStream
static char reason[REASON_BYTES];

bool mux_can_write(VideoKind kind)
{
    return av_guess_format(CONTAINERS[kind].muxer, nullptr, nullptr) != nullptr;
}

static const char* add_stream(MuxStream which, const StreamSource& source, AVRational time_base)
{
    Stream& s = streams[which];
    s.source = source;
    if (!(s.stream = avformat_new_stream(muxer, nullptr)))
        return OUT_OF_MEMORY;
    s.stream->time_base = time_base;
    return avcodec_parameters_copy(s.stream->codecpar, source.parameters) < 0 ? OUT_OF_MEMORY : nullptr;
}

const char* mux_open(int fd, VideoKind kind, std::int32_t fps, const StreamSource& video, const StreamSource& sound)
{
    char url[64];
    std::snprintf(url, sizeof url, lseek(fd, 0, SEEK_CUR) >= 0 ? "file:/proc/self/fd/%d" : "pipe:%d", fd);
    const AVOutputFormat* format = av_guess_format(CONTAINERS[kind].muxer, nullptr, nullptr);
    if (!format || avformat_alloc_output_context2(&muxer, format, nullptr, url) < 0)
        return OUT_OF_MEMORY;
    // No random identifiers or version strings: the same frames make the
    // same file.
    muxer->flags |= AVFMT_FLAG_BITEXACT;
    // The interleaver waits for a packet of each stream, however far apart
    // their times: the sound runs ahead of the lossy video by the chunks
    // being encoded.
    muxer->max_interleave_delta = 0;
    const char* why = add_stream(MUX_VIDEO, video, video.time_base);
    if (!why)
        why = add_stream(MUX_SOUND, sound, sound.time_base);
    if (why)
        return why;
    streams[MUX_VIDEO].stream->avg_frame_rate = AVRational{fps, 1};
    int status = avio_open(&muxer->pb, url, AVIO_FLAG_WRITE);
    if (status < 0)
        return video_say("the file", status, reason);
    AVDictionary* options = nullptr;
    if (kind == VIDEO_MP4)
        av_dict_set(&options, "movflags", "+faststart", 0);
    status = avformat_write_header(muxer, &options);
    av_dict_free(&options);
    return status < 0 ? video_say("the file", status, reason) : nullptr;
}

const char* mux_write(MuxStream which, AVPacket* p)
{
    const Stream& s = streams[which];
    if (p->duration == 0)
        p->duration = s.source.duration;
    p->pts += s.source.delay;
    p->dts += s.source.delay;
    av_packet_rescale_ts(p, s.source.time_base, s.stream->time_base);
    p->stream_index = s.stream->index;
    int status = av_interleaved_write_frame(muxer, p);
    return status < 0 ? video_say("the file", status, reason) : nullptr;
}

const char* mux_finish()
{
    int status = av_write_trailer(muxer);
    if (status >= 0) {
        avio_flush(muxer->pb);
        status = muxer->pb->error < 0 ? muxer->pb->error : avio_closep(&muxer->pb);
    }
    return status < 0 ? video_say("the file", status, reason) : nullptr;
}

void mux_free()
{
    if (muxer)
        avio_closep(&muxer->pb);
    avformat_free_context(muxer);
    muxer = nullptr;
    streams[MUX_VIDEO] = streams[MUX_SOUND] = Stream{};
}
