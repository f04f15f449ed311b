// SPDX-License-Identifier: MIT
// The video file through libavformat, libavcodec, libswscale and
// libswresample, after FFmpeg's muxing.c example: one video and one audio
// stream, each an encoder whose packets go to the interleaving muxer, and
// the file written by libavformat's own file: or pipe: protocol.
#include "video_out.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "main/geometry.h"
#include "music/synth.h"

static constexpr int SAMPLE_CHUNK = 4096;      // input samples per conversion
static constexpr const char* OUT_OF_MEMORY = "out of memory";
static constexpr int AUDIO_BIT_RATE = 64000;   // AAC and Opus, mono
// x264 veryfast tuned for flat, hard-edged pictures (High profile) and
// libvpx good quality at cpu-used 5: at scale 2 each file within 1.1 x the
// bytes that x264 medium or libvpx cpu-used 2 need for the same RGB PSNR
// against the exact frames, 39.4 and 37.2 dB (bench/README.md has the table).
static constexpr const char* H264_PRESET = "veryfast";
static constexpr const char* H264_TUNE = "animation";
static constexpr int H264_CRF = 19;
// Each x264 frame thread waits for some rows of the frame before it (its
// reference); past one thread per H264_ROWS_PER_THREAD rows of 16-pixel
// macroblocks the threads gain nothing and lose time waking each other.
// Each also holds about 16 bytes a pixel (measured: 75 MB at scale 8, where
// 8 threads are as fast as 15): all of them together stay within H264_MEMORY.
static constexpr int H264_ROWS_PER_THREAD = 6;
static constexpr std::int64_t H264_BYTES_PER_PIXEL = 16, H264_MEMORY = 512LL << 20;
static constexpr int VP9_CRF = 44;
static constexpr int VP9_SPEED = 5;            // cpu-used in good quality: 0 .. 5
static constexpr int STRIP_ROWS = 16;  // screen rows converted to yuv420p at a time (divides 240)
static constexpr int FFV1_SLICES = 16;         // 4 x 4, each coded by any thread
// An FFV1 encoder of libavcodec 59 holds about 160 bytes per pixel (its
// zeroed worst-case packet: 48 MB at 640 x 480). The workers share as many
// as fit FFV1_SMALL, at least 2 and one per FFV1_THREADS workers (on many
// cores as fast as one each), and never more than fit FFV1_MEMORY.
static constexpr std::int64_t FFV1_BYTES_PER_PIXEL = 160, FFV1_SMALL = 48LL << 20, FFV1_MEMORY = 1LL << 30;
static constexpr std::int32_t FFV1_THREADS = 4;

// One encoder and the stream its packets go to; the sound's also converts.
struct Stream {
    AVCodecContext* codec;
    AVStream* stream;
    AVFrame* frame;  // the next input, in the encoder's format
    std::int64_t next_pts;
    const char* what;  // "the video", "the sound": for messages
    SwrContext* resampler;
    AVAudioFifo* pending;     // converted samples short of a whole codec frame
    std::uint8_t* converted;  // libswresample's output, one plane
    int converted_capacity;   // samples
    int frame_size;           // samples per codec frame
    std::int64_t delay;       // added to the timestamps, in its samples
};

// What a worker keeps for video_prepare from one frame to the next: its
// picture and, for yuv420p, its converter; made on its first frame.
struct Worker {
    bool made;
    AVFrame* bgr0;
    SwsContext* to_yuv;
    AVPacket* packet;
    char reason[256];
};

struct Writer {
    AVFormatContext* muxer;
    AVPacket* packet;
    Stream video, audio;
    VideoKind kind;
    std::int32_t fps, scale;
    std::vector<Worker> workers;  // by the worker's number
    // FFV1 encoders lent to the workers a frame at a time (under ffv1_lock).
    std::vector<AVCodecContext*> ffv1_made, ffv1_idle;
    std::size_t ffv1_limit;
    std::int32_t ffv1_threads;  // each one's, so that together they use every thread
    char reason[256];
};
static Writer w;
static std::mutex ffv1_lock;
static std::condition_variable ffv1_returned;

// What an encoder that failed ran into: the libraries say "Invalid argument"
// or "Generic error in an external library" for a memory or thread limit.
// errno is cleared before each call that can meet one.
static const char* cause(int status, char* library, std::size_t size)
{
    pthread_t probe;
    if (errno == ENOMEM || status == AVERROR(ENOMEM))
        return "out of memory";
    if (pthread_create(&probe, nullptr, [](void*) -> void* { return nullptr; }, nullptr) != 0)
        return "cannot start a thread";
    pthread_join(probe, nullptr);
    av_strerror(status, library, size);  // "Error number N occurred" for one it does not know
    return library;
}

// "what: why" into buf; the file's failures in the system's words alone.
static const char* say(const char* what, int status, char* buf = w.reason, std::size_t size = sizeof w.reason)
{
    char library[AV_ERROR_MAX_STRING_SIZE];
    if (std::strcmp(what, "the file") == 0 && status < 0 && -status < 4096)
        std::snprintf(buf, size, "%s", std::strerror(-status));
    else
        std::snprintf(buf, size, "%s: %s", what, cause(status, library, sizeof library));
    return buf;
}

// libx264 tells a failed allocation ("malloc of size ... failed") on
// standard error itself, past av_log: while it runs, on the calling thread,
// standard error goes nowhere. Only that thread writes to it meanwhile (the
// workers return their messages), and the failure is told as "out of
// memory". Returns the descriptor to give back, or -1.
static int hush(const Stream& s)
{
    int saved = s.codec->codec_id == AV_CODEC_ID_H264 ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    int nowhere = saved >= 0 ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    if (nowhere >= 0) {
        dup2(nowhere, STDERR_FILENO);
        close(nowhere);
    }
    return saved;
}

static void unhush(int saved)
{
    if (saved >= 0 && dup2(saved, STDERR_FILENO) >= 0)
        close(saved);
}

// Gives the packet, timed in the encoder's time base, to the muxer.
static const char* write_packet(Stream& s, AVPacket* p)
{
    if (&s == &w.video && p->duration == 0)
        p->duration = 1;  // one frame, 1 / fps s
    p->pts += s.delay;
    p->dts += s.delay;
    av_packet_rescale_ts(p, s.codec->time_base, s.stream->time_base);
    p->stream_index = s.stream->index;
    int status = av_interleaved_write_frame(w.muxer, p);
    return status < 0 ? say("the file", status) : nullptr;
}

// Sends frame (null: the end) and passes every packet the encoder has
// ready to the muxer.
static const char* encode(Stream& s, AVFrame* frame)
{
    int saved = hush(s);
    errno = 0;
    int status = avcodec_send_frame(s.codec, frame);
    const char* why = nullptr;
    while (status >= 0 && !why) {
        status = avcodec_receive_packet(s.codec, w.packet);
        if (status >= 0)
            why = write_packet(s, w.packet);
    }
    unhush(saved);
    if (why || status == AVERROR(EAGAIN) || status == AVERROR_EOF)
        return why;
    return say(s.what, status);
}

// A new stream with its encoder, not yet opened.
static const char* add_stream(Stream& s, const char* encoder, const char* what)
{
    s.what = what;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (!codec) {
        std::snprintf(w.reason, sizeof w.reason, "this FFmpeg has no %s encoder", encoder);
        return w.reason;
    }
    s.stream = avformat_new_stream(w.muxer, nullptr);
    s.codec = s.stream ? avcodec_alloc_context3(codec) : nullptr;
    if (!s.codec)
        return OUT_OF_MEMORY;
    if (w.muxer->oformat->flags & AVFMT_GLOBALHEADER)
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return nullptr;
}

// Opens the encoder and gives the muxer its parameters.
static const char* open_stream(Stream& s)
{
    int saved = hush(s);
    errno = 0;
    int status = avcodec_open2(s.codec, s.codec->codec, nullptr);
    unhush(saved);
    if (status >= 0) {
        s.stream->time_base = s.codec->time_base;
        status = avcodec_parameters_from_context(s.stream->codecpar, s.codec);
    }
    return status < 0 ? say(s.what, status) : nullptr;
}

// The video encoder's settings, the same for the muxer's context and for
// every FFV1 encoder lent to the workers.
static void set_video(AVCodecContext* c, std::int32_t threads)
{
    c->width = SCREEN_WIDTH * w.scale;
    c->height = SCREEN_HEIGHT * w.scale;
    c->time_base = AVRational{1, w.fps};
    c->framerate = AVRational{w.fps, 1};
    c->thread_count = threads;
    if (w.kind == VIDEO_MKV) {
        // RGB, its bytes in this order on any processor. Every frame a key
        // frame: each is coded by itself, so the workers code them all at
        // once, and the file can be cut at any frame.
        c->pix_fmt = AV_PIX_FMT_BGR0;
        c->level = 3;  // the version with slices
        c->slices = FFV1_SLICES;
        c->gop_size = 1;
        c->flags |= AV_CODEC_FLAG_BITEXACT;
        return;
    }
    // 4:2:0 with BT.709 colours in the studio range, stated in the stream,
    // so that every player shows the colours that were encoded.
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    if (w.kind == VIDEO_MP4) {
        std::int64_t rows = (c->height + 15) / 16, most = H264_MEMORY / (H264_BYTES_PER_PIXEL * c->width * c->height);
        c->thread_count = static_cast<int>(
            std::clamp<std::int64_t>(std::min((rows + H264_ROWS_PER_THREAD - 1) / H264_ROWS_PER_THREAD, most), 1, threads));
        av_opt_set(c->priv_data, "preset", H264_PRESET, 0);
        av_opt_set(c->priv_data, "tune", H264_TUNE, 0);
        av_opt_set(c->priv_data, "profile", "high", 0);
        av_opt_set_int(c->priv_data, "crf", H264_CRF, 0);
        return;
    }
    // libvpx's row threads gain nothing past about one per two rows of
    // 64-pixel superblocks, and lose time beyond (measured).
    c->thread_count = std::min(threads, (c->height + 127) / 128);
    c->bit_rate = 0;  // quality alone decides
    av_opt_set(c->priv_data, "deadline", "good", 0);
    av_opt_set_int(c->priv_data, "cpu-used", VP9_SPEED, 0);
    av_opt_set_int(c->priv_data, "row-mt", 1, 0);
    av_opt_set_int(c->priv_data, "crf", VP9_CRF, 0);
}

// A picture of the video's width and rows screen rows.
static AVFrame* picture(AVPixelFormat format, std::int32_t rows = SCREEN_HEIGHT)
{
    AVFrame* f = av_frame_alloc();
    if (f) {
        f->format = format;
        f->width = SCREEN_WIDTH * w.scale;
        f->height = rows * w.scale;
    }
    if (f && av_frame_get_buffer(f, 0) < 0)
        av_frame_free(&f);
    return f;
}

static const char* open_video(std::int32_t threads)
{
    static const char* const encoders[] = {"ffv1", "libx264", "libvpx-vp9"};
    if (const char* why = add_stream(w.video, encoders[w.kind], "the video"))
        return why;
    // FFV1 frames are coded by the workers' borrowed encoders; this one
    // only describes them.
    std::int64_t each = FFV1_BYTES_PER_PIXEL * SCREEN_WIDTH * SCREEN_HEIGHT * w.scale * w.scale;
    std::int64_t wanted = std::max<std::int64_t>({FFV1_SMALL / each, (threads + FFV1_THREADS - 1) / FFV1_THREADS, 2});
    auto limit = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::min(wanted, FFV1_MEMORY / each), 1, threads));
    w.ffv1_limit = static_cast<std::size_t>(limit);
    w.ffv1_threads = (threads + limit - 1) / limit;
    set_video(w.video.codec, w.kind == VIDEO_MKV ? 1 : threads);
    w.video.stream->avg_frame_rate = w.video.codec->framerate;
    if (const char* why = open_stream(w.video))
        return why;
    if (w.kind != VIDEO_MKV && !(w.video.frame = picture(AV_PIX_FMT_YUV420P)))
        return OUT_OF_MEMORY;
    return nullptr;
}

static const char* open_audio()
{
    static const char* const encoders[] = {"flac", "aac", "libopus"};
    Stream& s = w.audio;
    if (const char* why = add_stream(s, encoders[w.kind], "the sound"))
        return why;
    AVCodecContext* c = s.codec;
    const AVCodec* codec = c->codec;
    c->sample_fmt = codec->sample_fmts[0];
    c->sample_rate = w.kind == VIDEO_WEBM ? 48000 : SAMPLE_RATE;  // Opus's rates do not include 11025 Hz
    c->time_base = AVRational{1, c->sample_rate};
    av_channel_layout_default(&c->ch_layout, 1);
    if (w.kind != VIDEO_MKV)
        c->bit_rate = AUDIO_BIT_RATE;
    if (const char* why = open_stream(s))
        return why;
    // The encoder's first packet starts its delay (Opus: 312 samples at
    // 48000 Hz) before the first sample. Matroska stores the delay in the
    // track and each block that much later, so that the first sample plays
    // with frame 0 and no timestamp is negative; the libavformat of Debian 12
    // writes the delay but leaves the shift to its caller (later versions
    // shift themselves). MP4 takes the negative start into its edit list.
    s.delay = LIBAVFORMAT_VERSION_MAJOR < 60 && w.kind != VIDEO_MP4 ? c->initial_padding : 0;

    s.frame_size = c->frame_size;
    AVFrame* f = s.frame = av_frame_alloc();
    if (!f)
        return OUT_OF_MEMORY;
    f->format = c->sample_fmt;
    f->sample_rate = c->sample_rate;
    f->nb_samples = s.frame_size;
    if (av_channel_layout_copy(&f->ch_layout, &c->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0)
        return OUT_OF_MEMORY;

    // The same format and rate make libswresample a plain copy (FLAC).
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&s.resampler, &c->ch_layout, c->sample_fmt, c->sample_rate, &mono,
                            AV_SAMPLE_FMT_S16, SAMPLE_RATE, 0, nullptr) < 0 ||
        swr_init(s.resampler) < 0)
        return "libswresample cannot convert the sound";
    s.pending = av_audio_fifo_alloc(c->sample_fmt, 1, s.frame_size);
    s.converted_capacity = swr_get_out_samples(s.resampler, SAMPLE_CHUNK);
    if (!s.pending || av_samples_alloc(&s.converted, nullptr, 1, s.converted_capacity, c->sample_fmt, 0) < 0)
        return OUT_OF_MEMORY;
    return nullptr;
}

static void free_all();

static const char* open_all(int fd, VideoKind kind, std::int32_t fps, std::int32_t scale,
                            std::int32_t threads)
{
    av_log_set_level(AV_LOG_QUIET);  // every failure is told in this tool's words
    w.kind = kind;
    w.fps = fps;
    w.scale = scale;
    w.workers.assign(static_cast<std::size_t>(threads), Worker{});
    // A file that can seek through libavformat's file protocol, which the
    // MP4 muxer also opens again to move its index to the front; anything
    // else (a pipe, a terminal) as a stream.
    char url[64];
    std::snprintf(url, sizeof url, lseek(fd, 0, SEEK_CUR) >= 0 ? "file:/proc/self/fd/%d" : "pipe:%d", fd);
    static const char* const formats[] = {"matroska", "mp4", "webm"};
    if (avformat_alloc_output_context2(&w.muxer, nullptr, formats[kind], url) < 0 ||
        !(w.packet = av_packet_alloc()))
        return OUT_OF_MEMORY;
    // No random identifiers or version strings: the same frames make the
    // same file.
    w.muxer->flags |= AVFMT_FLAG_BITEXACT;
    const char* why = open_video(threads);
    if (why || (why = open_audio()))
        return why;
    int status = avio_open(&w.muxer->pb, url, AVIO_FLAG_WRITE);
    if (status < 0)
        return say("the file", status);
    AVDictionary* options = nullptr;
    if (kind == VIDEO_MP4)
        av_dict_set(&options, "movflags", "+faststart", 0);
    status = avformat_write_header(w.muxer, &options);
    av_dict_free(&options);
    return status < 0 ? say("the file", status) : nullptr;
}

const char* video_open(int fd, VideoKind kind, std::int32_t fps, std::int32_t scale,
                       std::int32_t threads)
{
    const char* why = open_all(fd, kind, fps, scale, threads);
    if (why)
        free_all();
    return why;
}

// One row of palette indices as BGR0 pixels, each scale times.
static void fill_row(const std::uint8_t* pixels, const std::uint8_t rgb[256][3], std::uint8_t* out)
{
    for (std::int32_t x = 0; x < SCREEN_WIDTH; ++x) {
        const std::uint8_t* colour = rgb[pixels[x]];
        for (std::int32_t k = 0; k < w.scale; ++k, out += 4) {
            out[0] = colour[2];
            out[1] = colour[1];
            out[2] = colour[0];
            out[3] = 0;
        }
    }
}

// On a worker's first frame; what a failure leaves is freed with the video.
static const char* make_worker(Worker& me)
{
    if (!me.bgr0)
        me.bgr0 = picture(AV_PIX_FMT_BGR0, w.kind == VIDEO_MKV ? SCREEN_HEIGHT : STRIP_ROWS);
    if (!me.packet)
        me.packet = av_packet_alloc();
    if (!me.bgr0 || !me.packet)
        return OUT_OF_MEMORY;
    if (w.kind != VIDEO_MKV) {
        int width = SCREEN_WIDTH * w.scale, height = SCREEN_HEIGHT * w.scale;
        me.to_yuv = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_YUV420P,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!me.to_yuv)
            return OUT_OF_MEMORY;
        // RGB in the full range to BT.709 in the studio range (16 .. 235).
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(me.to_yuv, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    me.made = true;
    return nullptr;
}

// An FFV1 encoder for one frame: an idle one, a new one while fewer than
// ffv1_limit exist, else the next one given back. Null with *why on failure.
static AVCodecContext* borrow_ffv1(Worker& me, const char** why)
{
    std::unique_lock<std::mutex> hold(ffv1_lock);
    ffv1_returned.wait(hold, [] { return !w.ffv1_idle.empty() || w.ffv1_made.size() < w.ffv1_limit; });
    if (!w.ffv1_idle.empty()) {
        AVCodecContext* c = w.ffv1_idle.back();
        w.ffv1_idle.pop_back();
        return c;
    }
    const AVCodec* codec = w.video.codec->codec;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    *why = c ? nullptr : OUT_OF_MEMORY;
    if (c) {
        set_video(c, w.ffv1_threads);
        errno = 0;
        int status = avcodec_open2(c, codec, nullptr);
        // The stream's header is the muxer's encoder's: this one must agree.
        const AVCodecContext* first = w.video.codec;
        if (status < 0)
            *why = say("the video", status, me.reason, sizeof me.reason);
        else if (c->extradata_size != first->extradata_size ||
                 std::memcmp(c->extradata, first->extradata, static_cast<std::size_t>(first->extradata_size)) != 0)
            *why = "the FFV1 encoders disagree";
    }
    if (*why) {
        avcodec_free_context(&c);  // and the next worker tries again, or stops too
        return nullptr;
    }
    w.ffv1_made.push_back(c);
    return c;
}

static void give_back_ffv1(AVCodecContext* c)
{
    {
        std::lock_guard<std::mutex> hold(ffv1_lock);
        w.ffv1_idle.push_back(c);
    }
    ffv1_returned.notify_one();
}

// out made size bytes long, what it held lost.
static bool resize(Bytes* out, std::size_t size)
{
    auto* grown = size > out->capacity ? static_cast<std::uint8_t*>(std::realloc(out->data, size)) : out->data;
    if (grown)
        *out = Bytes{grown, size, std::max(size, out->capacity)};
    return grown;
}

// FFV1 codes the frame in one packet, holding none back.
static const char* code_ffv1(Worker& me, const AVFrame* f, Bytes* out)
{
    const char* why = nullptr;
    AVCodecContext* c = borrow_ffv1(me, &why);
    if (!c)
        return why;
    errno = 0;
    int status = avcodec_send_frame(c, f);
    if (status >= 0)
        status = avcodec_receive_packet(c, me.packet);
    give_back_ffv1(c);
    if (status < 0)
        return say("the video", status, me.reason, sizeof me.reason);
    out->size = 0;
    bool kept = append(out, me.packet->data, static_cast<std::size_t>(me.packet->size));
    av_packet_unref(me.packet);
    return kept ? nullptr : OUT_OF_MEMORY;
}

const char* video_prepare(std::int32_t worker, const std::uint8_t* pixels, const std::uint8_t rgb[256][3],
                          Bytes* out)
{
    Worker& me = w.workers[static_cast<std::size_t>(worker)];
    if (!me.made)
        if (const char* why = make_worker(me))
            return why;
    // FFV1 codes the whole picture; the others get it in strips of
    // STRIP_ROWS, each converted as soon as it is made.
    AVFrame* f = me.bgr0;
    std::int32_t width = SCREEN_WIDTH * w.scale, height = SCREEN_HEIGHT * w.scale;
    std::uint8_t* planes[4];
    int strides[4];
    int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1);
    if (av_frame_make_writable(f) < 0 || (w.kind != VIDEO_MKV && !resize(out, static_cast<std::size_t>(size))))
        return OUT_OF_MEMORY;
    if (w.kind != VIDEO_MKV)
        av_image_fill_arrays(planes, strides, out->data, AV_PIX_FMT_YUV420P, width, height, 1);
    for (std::int32_t top = 0; top < height; top += f->height) {
        for (std::int32_t y = 0; y < f->height; ++y) {
            std::uint8_t* row = f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0];
            if (y % w.scale == 0)
                fill_row(pixels + (top + y) / w.scale * SCREEN_WIDTH, rgb, row);
            else
                std::memcpy(row, row - f->linesize[0], static_cast<std::size_t>(width) * 4);
        }
        if (w.kind == VIDEO_MKV)
            return code_ffv1(me, f, out);
        sws_scale(me.to_yuv, f->data, f->linesize, top, f->height, planes, strides);
    }
    return nullptr;
}

const char* video_add_frame(const Bytes& prepared)
{
    if (w.kind == VIDEO_MKV) {
        if (av_new_packet(w.packet, static_cast<int>(prepared.size)) < 0)
            return OUT_OF_MEMORY;
        std::memcpy(w.packet->data, prepared.data, prepared.size);
        w.packet->pts = w.packet->dts = w.video.next_pts++;
        w.packet->flags |= AV_PKT_FLAG_KEY;
        return write_packet(w.video, w.packet);
    }
    AVFrame* f = w.video.frame;
    if (av_frame_make_writable(f) < 0)
        return OUT_OF_MEMORY;
    const std::uint8_t* planes[4];
    int strides[4];
    av_image_fill_arrays(const_cast<std::uint8_t**>(planes), strides, prepared.data, AV_PIX_FMT_YUV420P, f->width,
                         f->height, 1);
    av_image_copy(f->data, f->linesize, planes, strides, AV_PIX_FMT_YUV420P, f->width, f->height);
    f->pts = w.video.next_pts++;
    return encode(w.video, f);
}

// Encodes the whole codec frames waiting, and with all the rest too.
static const char* encode_pending(bool all)
{
    Stream& s = w.audio;
    for (;;) {
        int n = std::min(av_audio_fifo_size(s.pending), s.frame_size);
        if (n == 0 || (n < s.frame_size && !all))
            return nullptr;
        AVFrame* f = s.frame;
        if (av_frame_make_writable(f) < 0)
            return OUT_OF_MEMORY;
        f->nb_samples = n;
        if (av_audio_fifo_read(s.pending, reinterpret_cast<void**>(f->data), n) != n)
            return OUT_OF_MEMORY;
        f->pts = s.next_pts;
        s.next_pts += n;
        if (const char* why = encode(s, f))
            return why;
    }
}

// Converts count samples (null: what the resampler still holds) into pending.
static const char* convert(const std::int16_t* samples, int count)
{
    Stream& s = w.audio;
    const auto* in = reinterpret_cast<const std::uint8_t*>(samples);
    int n = swr_convert(s.resampler, &s.converted, s.converted_capacity, samples ? &in : nullptr, count);
    if (n < 0)
        return say(s.what, n);
    if (n > 0 && av_audio_fifo_write(s.pending, reinterpret_cast<void**>(&s.converted), n) != n)
        return OUT_OF_MEMORY;
    return nullptr;
}

const char* video_add_samples(const std::int16_t* samples, std::int32_t count)
{
    for (std::int32_t done = 0; done < count; done += SAMPLE_CHUNK) {
        const char* why = convert(samples + done, std::min(count - done, SAMPLE_CHUNK));
        if (why || (why = encode_pending(false)))
            return why;
    }
    return nullptr;
}

static void free_stream(Stream& s)
{
    avcodec_free_context(&s.codec);  // joins its threads
    av_frame_free(&s.frame);
    swr_free(&s.resampler);
    av_audio_fifo_free(s.pending);
    av_freep(&s.converted);
    s = Stream{};
}

static void free_all()
{
    free_stream(w.video);
    free_stream(w.audio);
    // The workers are done: their encoders and converters go too.
    for (AVCodecContext*& c : w.ffv1_made)
        avcodec_free_context(&c);  // joins its threads
    w.ffv1_made.clear();
    w.ffv1_idle.clear();
    for (Worker& me : w.workers) {
        sws_freeContext(me.to_yuv);
        av_frame_free(&me.bgr0);
        av_packet_free(&me.packet);
    }
    w.workers.clear();
    av_packet_free(&w.packet);
    if (w.muxer)
        avio_closep(&w.muxer->pb);
    avformat_free_context(w.muxer);
    w.muxer = nullptr;
}

const char* video_finish()
{
    const char* why = nullptr;
    // What the resampler holds back, until it gives no more.
    for (int before = -1; !why && av_audio_fifo_size(w.audio.pending) != before;) {
        before = av_audio_fifo_size(w.audio.pending);
        why = convert(nullptr, 0);
    }
    if (!why && !(why = encode_pending(true)) && !(why = encode(w.audio, nullptr)))
        why = encode(w.video, nullptr);
    int status = why ? 0 : av_write_trailer(w.muxer);
    if (status >= 0 && !why) {
        avio_flush(w.muxer->pb);
        status = w.muxer->pb->error < 0 ? w.muxer->pb->error : avio_closep(&w.muxer->pb);
    }
    if (status < 0)
        why = say("the file", status);
    free_all();
    return why;
}

void video_abort()
{
    free_all();
}
