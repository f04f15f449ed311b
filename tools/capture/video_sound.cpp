// SPDX-License-Identifier: MIT
// The sound's encoder, after FFmpeg's muxing.c.
#include "video_sound.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/version.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>

#include "music/synth.h"
#include "video_codecs.h"
#include "video_reason.h"

static constexpr int SAMPLE_CHUNK = 4096;  // input samples per conversion

static AVCodecContext* encoder;
static AVCodecParameters* parameters;
static AVFrame* frame;           // the next input, in the encoder's format
static AVPacket* packet;
static std::int64_t next_pts;    // in the encoder's samples
static std::int64_t delay;       // added to the timestamps, in its samples
static SwrContext* resampler;
static AVAudioFifo* pending;     // converted samples short of a whole codec frame
static std::uint8_t* converted;  // libswresample's output, one plane
static int converted_capacity;   // samples
static char reason[REASON_BYTES];

static const char* open_encoder(VideoKind kind)
{
    const Container& container = CONTAINERS[kind];
    if (!(encoder = new_encoder(container.sound_encoder, kind, reason)))
        return reason;
    AVCodecContext* c = encoder;
    c->sample_fmt = c->codec->sample_fmts[0];
    c->sample_rate = container.sound_rate;
    c->time_base = AVRational{1, c->sample_rate};
    av_channel_layout_default(&c->ch_layout, 1);
    if (container.sound_bit_rate > 0)
        c->bit_rate = container.sound_bit_rate;
    errno = 0;
    int status = avcodec_open2(c, c->codec, nullptr);
    if (status < 0)
        return video_say("the sound", status, reason);
    // The encoder's first packet starts its delay (Opus: 312 samples at
    // 48000 Hz) before the first sample. Matroska stores the delay in the
    // track (CodecDelay) and each block that much later, so that no
    // timestamp in the file is negative; a reader takes the delay off again,
    // and the first block starts 6.5 ms before frame 0 (-0.007 s, as
    // ffprobe shows it) with those 312 samples skipped: the first sample
    // plays with frame 0. The libavformat of Debian 12 writes the delay but
    // leaves the shift to its caller (later versions shift themselves). MP4
    // takes the negative start into its edit list.
    delay = LIBAVFORMAT_VERSION_MAJOR < 60 && kind != VIDEO_MP4 ? c->initial_padding : 0;
    if (!(parameters = avcodec_parameters_alloc()) || avcodec_parameters_from_context(parameters, c) < 0)
        return OUT_OF_MEMORY;
    return nullptr;
}

const char* sound_start(VideoKind kind)
{
    if (const char* why = open_encoder(kind))
        return why;
    AVCodecContext* c = encoder;
    AVFrame* f = frame = av_frame_alloc();
    if (!f || !(packet = av_packet_alloc()))
        return OUT_OF_MEMORY;
    f->format = c->sample_fmt;
    f->sample_rate = c->sample_rate;
    f->nb_samples = c->frame_size;
    if (av_channel_layout_copy(&f->ch_layout, &c->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0)
        return OUT_OF_MEMORY;
    // The same format and rate make libswresample a plain copy (FLAC).
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&resampler, &c->ch_layout, c->sample_fmt, c->sample_rate, &mono, AV_SAMPLE_FMT_S16,
                            SAMPLE_RATE, 0, nullptr) < 0 ||
        swr_init(resampler) < 0)
        return "libswresample cannot convert the sound";
    pending = av_audio_fifo_alloc(c->sample_fmt, 1, c->frame_size);
    converted_capacity = swr_get_out_samples(resampler, SAMPLE_CHUNK);
    if (!pending || av_samples_alloc(&converted, nullptr, 1, converted_capacity, c->sample_fmt, 0) < 0)
        return OUT_OF_MEMORY;
    return nullptr;
}

StreamSource sound_source()
{
    return {parameters, encoder->time_base, delay, 0};
}

// Sends f (null: the end) and passes every packet the encoder has ready to
// the muxer.
static const char* encode(AVFrame* f)
{
    errno = 0;
    int status = avcodec_send_frame(encoder, f);
    const char* why = nullptr;
    while (status >= 0 && !why) {
        status = avcodec_receive_packet(encoder, packet);
        if (status >= 0)
            why = mux_write(MUX_SOUND, packet);
    }
    if (why || status == AVERROR(EAGAIN) || status == AVERROR_EOF)
        return why;
    return video_say("the sound", status, reason);
}

// Encodes the whole codec frames waiting, and with all the rest too.
static const char* encode_pending(bool all)
{
    for (;;) {
        int n = std::min(av_audio_fifo_size(pending), encoder->frame_size);
        if (n == 0 || (n < encoder->frame_size && !all))
            return nullptr;
        if (av_frame_make_writable(frame) < 0)
            return OUT_OF_MEMORY;
        frame->nb_samples = n;
        if (av_audio_fifo_read(pending, reinterpret_cast<void**>(frame->data), n) != n)
            return OUT_OF_MEMORY;
        frame->pts = next_pts;
        next_pts += n;
        if (const char* why = encode(frame))
            return why;
    }
}

// Converts count samples (null: what the resampler still holds) into pending.
static const char* convert(const std::int16_t* samples, int count)
{
    const auto* in = reinterpret_cast<const std::uint8_t*>(samples);
    int n = swr_convert(resampler, &converted, converted_capacity, samples ? &in : nullptr, count);
    if (n < 0)
        return video_say("the sound", n, reason);
    if (n > 0 && av_audio_fifo_write(pending, reinterpret_cast<void**>(&converted), n) != n)
        return OUT_OF_MEMORY;
    return nullptr;
}

const char* sound_add(const std::int16_t* samples, std::int32_t count)
{
    for (std::int32_t done = 0; done < count; done += SAMPLE_CHUNK) {
        const char* why = convert(samples + done, std::min(count - done, SAMPLE_CHUNK));
        if (why || (why = encode_pending(false)))
            return why;
    }
    return nullptr;
}

const char* sound_finish()
{
    const char* why = nullptr;
    // What the resampler holds back, until it gives no more.
    for (int before = -1; !why && av_audio_fifo_size(pending) != before;) {
        before = av_audio_fifo_size(pending);
        why = convert(nullptr, 0);
    }
    if (!why && !(why = encode_pending(true)))
        why = encode(nullptr);
    return why;
}

void sound_stop()
{
    avcodec_free_context(&encoder);
    avcodec_parameters_free(&parameters);
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    av_audio_fifo_free(pending);
    pending = nullptr;
    av_freep(&converted);
    converted_capacity = 0;
    next_pts = delay = 0;
}
