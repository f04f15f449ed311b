// SPDX-License-Identifier: MIT
// The video file through libavformat, libavcodec, libswscale and
// libswresample, after FFmpeg's muxing.c example: one video and one audio
// stream, each of encoders whose packets go to the interleaving muxer, and
// the file written by libavformat's own file: or pipe: protocol. Built as
// demo-capture-video.so, whose one symbol is the table at the end.
//
// .mkv: the workers code the FFV1 frames, the committing thread writes them.
// .mp4 and .webm: the committing thread queues each frame's indices and
// palette for the encoder of its chunk (CHUNK_SECONDS, from a key frame).
// Up to slot_count chunks are encoded at once, each by a new encoder on a
// thread of the writer's (a slot), chunk c on slot c % slot_count; the
// committing thread writes the chunks' packets in order, each chunk's
// followed by the sound up to its end.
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
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "main/geometry.h"
#include "music/synth.h"

static constexpr int SAMPLE_CHUNK = 4096;      // input samples per conversion
static constexpr const char* OUT_OF_MEMORY = "out of memory";
static constexpr int AAC_BIT_RATE = 64000;     // mono at 11025 Hz
// Opus at 48000 Hz, mono, for a chiptune of 11025 Hz: the rate past which
// each step of 16 kbit/s brings the decoded sound's spectrum less than
// 0.5 dB closer to the exact samples' (bench/README.md has the table).
static constexpr int OPUS_BIT_RATE = 48000;
// x264 veryfast tuned for flat, hard-edged pictures (High profile): at scale
// 2 within 1.1 x the bytes that x264 medium needs for the same RGB PSNR
// against the exact frames, 39.4 dB (bench/README.md has the table).
static constexpr const char* H264_PRESET = "veryfast";
static constexpr const char* H264_TUNE = "animation";
static constexpr int H264_CRF = 19;
// Each x264 frame thread waits for some rows of the frame before it (its
// reference); past one thread per H264_ROWS_PER_THREAD rows of 16-pixel
// macroblocks the threads gain nothing and lose time waking each other.
static constexpr int H264_ROWS_PER_THREAD = 6;
// libvpx in good quality, two passes over each chunk so that it places
// hidden reference frames (which one pass does not), at least 39.4 dB and
// within 1.1 x the bytes of one pass at cpu-used 2 for the same PSNR, and
// no less than the .mp4 in SSIM either.
static constexpr int VP9_CRF = 27;
static constexpr int VP9_SPEED = 5;            // cpu-used in good quality: 0 .. 5
static constexpr int VP9_ARNR_FRAMES = 3;      // frames averaged into one: more blur the fine streaks
// The encoders' own memory, measured (peak resident size at scales 1, 2
// and 8): x264 veryfast about 80 bytes a pixel on one thread and 16 more
// for each other frame thread; libvpx looking 25 frames ahead for its
// hidden references about 40 MB and 168 bytes a pixel, 10 frames ahead
// 97 bytes a pixel. All the encoders at once stay within ENCODER_MEMORY:
// as many at once as fit, libvpx looking 10 frames ahead where one
// looking 25 does not fit.
static constexpr std::int64_t H264_BYTES_PER_PIXEL = 80, H264_THREAD_BYTES_PER_PIXEL = 16, H264_BYTES = 8LL << 20;
static constexpr std::int64_t VP9_BYTES_PER_PIXEL = 168, VP9_SHORT_BYTES_PER_PIXEL = 97, VP9_BYTES = 40LL << 20;
static constexpr int VP9_LAG = 25, VP9_SHORT_LAG = 10;
// SVT-AV1 at preset AV1_PRESET (0 slowest .. 13), with no frames looked
// ahead past its own group of 16 (as many bytes, three quarters of the
// memory): at least 39.4 dB at scales 1 to 4, at scale 2 within 0.9 x the
// bytes of libvpx at cpu-used 2 in two passes for the same PSNR. Its
// packets do not depend on its threads (its "logical processors").
static constexpr int AV1_PRESET = 11;
static constexpr const char* AV1_PARAMS = "lookahead=0";
// The CRF for each scale, 1 to 8, for about 39.5 dB: the larger the
// scale, the smoother the picture and the coarser the quantizer it takes
// (beyond 4 as at 4, not measured).
static constexpr int AV1_CRF[] = {21, 32, 36, 41, 41, 41, 41, 41};
// Its memory, measured: about AV1_BYTES and AV1_BYTES_PER_PIXEL on one
// thread, AV1_THREAD_BYTES and AV1_THREAD_BYTES_PER_PIXEL more for each
// other; past a thread per 240 rows (and two at any size) they gain little.
static constexpr std::int64_t AV1_BYTES = 40LL << 20, AV1_BYTES_PER_PIXEL = 91;
static constexpr std::int64_t AV1_THREAD_BYTES = 16LL << 20, AV1_THREAD_BYTES_PER_PIXEL = 24;
static constexpr std::int64_t ENCODER_MEMORY = 640LL << 20;
// The chunks' frames waiting for their encoders, one chunk a slot at most,
// each frame its indices and palette; a chunk at most MAX_CHUNK_FRAMES.
static constexpr std::int64_t QUEUE_BYTES = 96LL << 20, MAX_CHUNK_FRAMES = 240;
static constexpr std::int32_t MAX_SLOTS = 64;
static constexpr int STRIP_ROWS = 16;  // screen rows converted to yuv420p at a time (divides 240)
static constexpr int FFV1_SLICES = 16;         // 4 x 4, each coded by any thread
// An FFV1 encoder of libavcodec 59 holds about 160 bytes per pixel (its
// zeroed worst-case packet: 48 MB at 640 x 480). The workers share as many
// as fit FFV1_SMALL, at least 2 and one per FFV1_THREADS workers (on many
// cores as fast as one each), and never more than fit FFV1_MEMORY.
static constexpr std::int64_t FFV1_BYTES_PER_PIXEL = 160, FFV1_SMALL = 48LL << 20, FFV1_MEMORY = 1LL << 30;
static constexpr std::int32_t FFV1_THREADS = 4;

// What video_prepare makes of a frame for the lossy encoders.
struct Source {
    std::uint8_t pixels[SCREEN_PIXELS];
    std::uint8_t rgb[256][3];
};

// One encoder and the stream its packets go to; the sound's also converts.
struct Stream {
    AVCodecContext* codec;  // video: the one the stream's parameters come from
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

// The video's encoder, from the container and the codec asked for.
enum Encoder { ENC_FFV1, ENC_H264, ENC_VP9, ENC_AV1 };

// What a worker keeps for video_prepare from one frame to the next (FFV1).
struct Worker {
    AVFrame* bgr0;
    AVPacket* packet;
    char reason[256];
};

// A thread of the writer's with the encoder of its chunk.
struct Slot {
    pthread_t thread;
    bool started;
    std::int64_t chunk;                // the chunk it takes frames for (under chunk_lock)
    std::deque<Source*> frames;        // queued for it, in order (under chunk_lock)
    std::vector<Source*> kept;         // VP9: the chunk's frames, for the second pass
    AVCodecContext* codec;
    bool fed;                          // its encoder has had a frame
    AVFrame *yuv, *bgr0;               // the encoder's input, and a strip of it in BGR0
    SwsContext* to_yuv;
    AVPacket* packet;
    char reason[256];
};

// A chunk's packets, in the encoder's order and the stream's timestamps.
struct Chunk {
    std::vector<AVPacket*> packets;
    bool done;  // under chunk_lock
};

struct Writer {
    AVFormatContext* muxer;
    AVCodecParameters* lossy;  // the lossy video stream's, from a first encoder
    const AVOutputFormat* format;
    AVPacket* packet;
    Stream video, audio;
    VideoKind kind;
    Encoder encoder;
    std::int32_t fps, scale;
    std::vector<Worker> workers;  // by the worker's number
    // FFV1 encoders lent to the workers a frame at a time (under ffv1_lock).
    std::vector<AVCodecContext*> ffv1_made, ffv1_idle;
    std::size_t ffv1_limit;
    std::int32_t ffv1_threads;  // each one's, so that together they use every thread
    // The lossy encoders.
    std::int64_t frames, chunk_frames, chunk_count, written;  // written: chunks in the file
    void (*told)(std::int64_t frames);                         // of the frames in the file, or null
    std::int32_t slot_count, encoder_threads, lag;  // lag: libvpx's frames looked ahead
    std::vector<Slot> slots;
    std::vector<Chunk> chunks;
    std::vector<Source*> spare;  // frames free for the next (under chunk_lock)
    std::deque<AVPacket*> sound;  // sound packets waiting for the video before them
    bool stopping, ending;        // under chunk_lock; ending: no more frames
    const char* failed;           // the first slot's failure (under chunk_lock)
    int saved_stderr = -1;        // while x264 runs, standard error goes nowhere
    char reason[256];
};
static Writer w;
static std::mutex ffv1_lock, chunk_lock;
static std::condition_variable ffv1_returned, slot_wake, committer_wake;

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
// standard error itself, past av_log: from the first x264 encoder's opening
// to the end, standard error goes nowhere, unless it is a terminal (where
// the progress line is). Nothing else writes to it meanwhile (the slots and
// workers return their messages), and the failure is told as "out of memory".
static void hush()
{
    if (w.encoder == ENC_VP9 || w.saved_stderr >= 0 || isatty(STDERR_FILENO))
        return;
    w.saved_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int nowhere = w.saved_stderr >= 0 ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    if (nowhere >= 0) {
        dup2(nowhere, STDERR_FILENO);
        close(nowhere);
    }
}

static void unhush()
{
    if (w.saved_stderr >= 0 && dup2(w.saved_stderr, STDERR_FILENO) >= 0)
        close(w.saved_stderr);
    w.saved_stderr = -1;
}

// Gives the packet, timed in time_base, to the muxer.
static const char* mux(Stream& s, AVPacket* p, AVRational time_base)
{
    av_packet_rescale_ts(p, time_base, s.stream->time_base);
    p->stream_index = s.stream->index;
    int status = av_interleaved_write_frame(w.muxer, p);
    return status < 0 ? say("the file", status) : nullptr;
}

// The packet of s's encoder (the sound's, or FFV1's), timed in its time
// base: to the muxer, or for the lossy videos the sound's kept until the
// video before it is written.
static const char* write_packet(Stream& s, AVPacket* p)
{
    if (&s == &w.video && p->duration == 0)
        p->duration = 1;  // one frame, 1 / fps s
    p->pts += s.delay;
    p->dts += s.delay;
    if (&s == &w.video || w.kind == VIDEO_MKV)
        return mux(s, p, s.codec->time_base);
    av_packet_rescale_ts(p, s.codec->time_base, s.stream->time_base);
    AVPacket* kept = av_packet_clone(p);
    av_packet_unref(p);
    if (!kept)
        return OUT_OF_MEMORY;
    w.sound.push_back(kept);
    return nullptr;
}

// Sends frame (null: the end) and passes every packet the encoder has
// ready to the muxer.
static const char* encode(Stream& s, AVFrame* frame)
{
    errno = 0;
    int status = avcodec_send_frame(s.codec, frame);
    const char* why = nullptr;
    while (status >= 0 && !why) {
        status = avcodec_receive_packet(s.codec, w.packet);
        if (status >= 0)
            why = write_packet(s, w.packet);
    }
    if (why || status == AVERROR(EAGAIN) || status == AVERROR_EOF)
        return why;
    return say(s.what, status);
}

// A new encoder, not yet opened.
static const char* add_codec(AVCodecContext** c, const char* encoder)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (!codec) {
        std::snprintf(w.reason, sizeof w.reason, "this FFmpeg has no %s encoder", encoder);
        return w.reason;
    }
    if (!(*c = avcodec_alloc_context3(codec)))
        return OUT_OF_MEMORY;
    if (w.format->flags & AVFMT_GLOBALHEADER)
        (*c)->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return nullptr;
}

// The video encoder's settings, the same for every encoder of the file:
// threads each (the lossy ones' bounded by what they can use).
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
    // so that every player shows the colours that were encoded. A key frame
    // starts each chunk and no other is asked for.
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->gop_size = static_cast<int>(w.chunk_frames);
    if (w.encoder == ENC_AV1) {
        av_opt_set_int(c->priv_data, "preset", AV1_PRESET, 0);
        av_opt_set_int(c->priv_data, "crf", AV1_CRF[w.scale - 1], 0);
        char params[64];
        std::snprintf(params, sizeof params, "lp=%d:%s", static_cast<int>(threads), AV1_PARAMS);
        av_opt_set(c->priv_data, "svtav1-params", params, 0);
        return;
    }
    if (w.encoder == ENC_H264) {
        av_opt_set(c->priv_data, "preset", H264_PRESET, 0);
        av_opt_set(c->priv_data, "tune", H264_TUNE, 0);
        av_opt_set(c->priv_data, "profile", "high", 0);
        av_opt_set_int(c->priv_data, "crf", H264_CRF, 0);
        return;
    }
    c->bit_rate = 0;  // quality alone decides
    av_opt_set(c->priv_data, "deadline", "good", 0);
    av_opt_set_int(c->priv_data, "cpu-used", VP9_SPEED, 0);
    av_opt_set_int(c->priv_data, "row-mt", 1, 0);
    av_opt_set_int(c->priv_data, "crf", VP9_CRF, 0);
    av_opt_set_int(c->priv_data, "auto-alt-ref", 1, 0);
    av_opt_set_int(c->priv_data, "lag-in-frames", w.lag, 0);
    av_opt_set_int(c->priv_data, "arnr-maxframes", VP9_ARNR_FRAMES, 0);
    av_opt_set_int(c->priv_data, "enable-tpl", 0, 0);  // 8 % of the time for 0.5 % of the bytes
}

// The threads a lossy encoder can use at the video's size: x264 one frame
// thread per H264_ROWS_PER_THREAD rows of macroblocks, libvpx one row thread
// per two rows of 64-pixel superblocks (past that they gain nothing and lose
// time, measured).
static std::int32_t useful_threads()
{
    std::int32_t height = SCREEN_HEIGHT * w.scale;
    if (w.encoder == ENC_AV1)
        return std::max(2, height / 240);
    return w.encoder == ENC_H264 ? ((height + 15) / 16 + H264_ROWS_PER_THREAD - 1) / H264_ROWS_PER_THREAD
                                 : (height + 127) / 128;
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

// ---- Threads: as many as the process can start, found by starting them.

static std::mutex probe_lock;
static std::condition_variable probe_done;
static bool probe_over;

// Starts up to wanted threads that wait together, then ends them: how many
// could be started at once.
static std::int32_t startable_threads(std::int32_t wanted)
{
    std::vector<pthread_t> started(static_cast<std::size_t>(wanted));
    probe_over = false;
    std::int32_t n = 0;
    auto wait = [](void*) -> void* {
        std::unique_lock<std::mutex> hold(probe_lock);
        probe_done.wait(hold, [] { return probe_over; });
        return nullptr;
    };
    // Small stacks (room for the libraries' thread-local data): the count of
    // threads is asked, not the memory.
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, 1 << 20);
    while (n < wanted && pthread_create(&started[static_cast<std::size_t>(n)], &small, wait, nullptr) == 0)
        ++n;
    pthread_attr_destroy(&small);
    {
        std::lock_guard<std::mutex> hold(probe_lock);
        probe_over = true;
    }
    probe_done.notify_all();
    for (std::int32_t k = 0; k < n; ++k)
        pthread_join(started[static_cast<std::size_t>(k)], nullptr);
    return n;
}

// One lossy encoder's memory on threads threads, bytes (see ENCODER_MEMORY).
static std::int64_t encoder_bytes(std::int32_t threads)
{
    std::int64_t pixels = std::int64_t{SCREEN_PIXELS} * w.scale * w.scale;
    if (w.encoder == ENC_AV1)
        return AV1_BYTES + AV1_BYTES_PER_PIXEL * pixels +
               (AV1_THREAD_BYTES + AV1_THREAD_BYTES_PER_PIXEL * pixels) * (threads - 1);
    if (w.encoder == ENC_H264)
        return H264_BYTES + (H264_BYTES_PER_PIXEL + H264_THREAD_BYTES_PER_PIXEL * (threads - 1)) * pixels;
    return VP9_BYTES + (w.lag == VP9_LAG ? VP9_BYTES_PER_PIXEL : VP9_SHORT_BYTES_PER_PIXEL) * pixels;
}

// How many chunks at once, on how many threads each: as many as there are
// threads, chunks and memory for, each encoder with its share of the
// threads. Each slot is a thread of its own, and its encoder starts
// threads - 1 more of x264's frame threads (and its lookahead thread) or
// libvpx's row threads. Where the process cannot start all that and the
// workers' threads beside it, with room to spare, every encoder runs on
// its slot's thread alone, and the slots take half of what can be started.
static const char* plan_slots(std::int32_t threads)
{
    w.chunk_frames = std::min<std::int64_t>(std::int64_t{CHUNK_SECONDS} * w.fps, MAX_CHUNK_FRAMES);
    w.chunk_count = std::max<std::int64_t>((w.frames + w.chunk_frames - 1) / w.chunk_frames, 1);
    w.lag = VP9_LAG;
    if (w.encoder == ENC_VP9 && encoder_bytes(1) > ENCODER_MEMORY)
        w.lag = VP9_SHORT_LAG;
    std::int64_t queued = w.chunk_frames * static_cast<std::int64_t>(sizeof(Source));
    std::int64_t slots = std::min({std::int64_t{threads}, w.chunk_count, ENCODER_MEMORY / encoder_bytes(1),
                                   QUEUE_BYTES / queued, std::int64_t{MAX_SLOTS}});
    w.slot_count = static_cast<std::int32_t>(std::max<std::int64_t>(slots, 1));
    w.encoder_threads = std::clamp(threads / w.slot_count, 1, useful_threads());
    while (w.encoder_threads > 1 && w.slot_count * encoder_bytes(w.encoder_threads) > ENCODER_MEMORY)
        --w.encoder_threads;
    std::int32_t extra = w.encoder_threads > 1 ? w.encoder_threads + 1 : 0;
    std::int32_t wanted = w.slot_count * (1 + extra) + threads + 4;
    std::int32_t can = startable_threads(wanted);
    if (can == wanted)
        return nullptr;
    w.encoder_threads = 1;
    w.slot_count = std::clamp(can / 2, std::min(can, 1), w.slot_count);
    return w.slot_count > 0 ? nullptr : "cannot start the encoder threads";
}

// ---- The lossy encoders, one chunk each.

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

// The frame into the slot's yuv420p picture, in strips of STRIP_ROWS
// screen rows, so that no whole RGB frame is held.
static const char* convert_frame(Slot& me, const Source& s)
{
    AVFrame* f = me.bgr0;
    if (av_frame_make_writable(me.yuv) < 0 || av_frame_make_writable(f) < 0)
        return OUT_OF_MEMORY;
    std::int32_t width = SCREEN_WIDTH * w.scale, height = SCREEN_HEIGHT * w.scale;
    for (std::int32_t top = 0; top < height; top += f->height) {
        for (std::int32_t y = 0; y < f->height; ++y) {
            std::uint8_t* row = f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0];
            if (y % w.scale == 0)
                fill_row(s.pixels + (top + y) / w.scale * SCREEN_WIDTH, s.rgb, row);
            else
                std::memcpy(row, row - f->linesize[0], static_cast<std::size_t>(width) * 4);
        }
        sws_scale(me.to_yuv, f->data, f->linesize, top, f->height, me.yuv->data, me.yuv->linesize);
    }
    return nullptr;
}

// The slot's encoder for a chunk; pass 1 or 2 of VP9 (0: x264's one),
// pass 2 reading stats, the first pass's log.
static const char* open_encoder(Slot& me, int pass, char* stats)
{
    static const char* const encoders[] = {"ffv1", "libx264", "libvpx-vp9", "libsvtav1"};
    if (const char* why = add_codec(&me.codec, encoders[w.encoder]))
        return why;
    AVCodecContext* c = me.codec;
    me.fed = false;
    set_video(c, w.encoder_threads);
    c->flags |= pass == 1 ? AV_CODEC_FLAG_PASS1 : pass == 2 ? AV_CODEC_FLAG_PASS2 : 0;
    c->stats_in = stats;  // read while it opens
    errno = 0;
    int status = avcodec_open2(c, c->codec, nullptr);
    c->stats_in = nullptr;
    if (status < 0)
        return say("the video", status, me.reason, sizeof me.reason);
    // The stream's header is the first encoder's: every one must agree.
    const AVCodecParameters* first = w.lossy;
    if (first && (c->extradata_size != first->extradata_size ||
                  (first->extradata_size > 0 &&
                   std::memcmp(c->extradata, first->extradata, static_cast<std::size_t>(first->extradata_size)) != 0)))
        return "the video encoders disagree";
    return nullptr;
}

// Frees the slot's lossy encoder, joining its threads. SVT-AV1 waits in
// its close for the end of the stream, forever if it was never told of it
// (the first encoder, or a chunk cut short), and in the end of a stream
// of no frame: it is given a black frame if it had none, then the end,
// and what it still makes is thrown away.
static void close_encoder(Slot& me)
{
    if (me.codec && w.encoder == ENC_AV1 && me.packet) {
        int status = 0;
        AVFrame* f = me.yuv;
        const std::ptrdiff_t lines[4] = {f->linesize[0], f->linesize[1], f->linesize[2], 0};
        if (!me.fed && av_frame_make_writable(f) >= 0 &&
            av_image_fill_black(f->data, lines, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, f->width, f->height) >= 0) {
            f->pts = 0;
            status = avcodec_send_frame(me.codec, f);
        }
        if (status >= 0)
            status = avcodec_send_frame(me.codec, nullptr);
        while (status >= 0 || status == AVERROR_EOF) {
            if (avcodec_receive_packet(me.codec, me.packet) < 0)
                break;
            av_packet_unref(me.packet);
        }
    }
    avcodec_free_context(&me.codec);
}

// Sends frame (null: the end) to the slot's encoder and keeps its packets
// in chunk c, timed from the chunk's first frame.
static const char* encode_chunk_frame(Slot& me, std::int64_t c, AVFrame* frame)
{
    errno = 0;
    int status = avcodec_send_frame(me.codec, frame);
    me.fed = me.fed || (frame && status >= 0);
    while (status >= 0) {
        status = avcodec_receive_packet(me.codec, me.packet);
        if (status < 0)
            break;
        AVPacket* p = me.packet;
        if (p->duration == 0)
            p->duration = 1;
        p->pts += c * w.chunk_frames;
        p->dts += c * w.chunk_frames;
        AVPacket* kept = av_packet_clone(p);
        av_packet_unref(p);
        if (!kept)
            return OUT_OF_MEMORY;
        w.chunks[static_cast<std::size_t>(c)].packets.push_back(kept);
    }
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
        return nullptr;
    return say("the video", status, me.reason, sizeof me.reason);
}

static const char* STOPPED = "stopped";  // another slot failed, or the writer aborts

// The next frame queued for the slot, or null at the end of the frames;
// *why STOPPED when the writer stops.
static Source* take_frame(Slot& me, const char** why)
{
    std::unique_lock<std::mutex> hold(chunk_lock);
    slot_wake.wait(hold, [&me] { return w.stopping || w.ending || !me.frames.empty(); });
    if (w.stopping)
        *why = STOPPED;
    if (w.stopping || me.frames.empty())
        return nullptr;
    Source* s = me.frames.front();
    me.frames.pop_front();
    return s;
}

static void give_back(Source* s)
{
    std::lock_guard<std::mutex> hold(chunk_lock);
    w.spare.push_back(s);
}

// One pass over chunk c's frames: as they come (the first pass, or the
// only one: count of them unless the frames end first), or those kept from
// the first pass.
static const char* pass_over(Slot& me, std::int64_t c, std::int64_t count, bool kept)
{
    if (kept)
        count = static_cast<std::int64_t>(me.kept.size());
    for (std::int64_t i = 0; i < count; ++i) {
        const char* stopped = nullptr;
        Source* s = kept ? me.kept[static_cast<std::size_t>(i)] : take_frame(me, &stopped);
        if (stopped)
            return stopped;
        if (!s)
            break;
        if (!kept && w.encoder == ENC_VP9)
            me.kept.push_back(s);
        const char* why = convert_frame(me, *s);
        me.yuv->pts = i;
        if (!why)
            why = encode_chunk_frame(me, c, me.yuv);
        if (w.encoder != ENC_VP9 || kept)
            give_back(s);
        if (kept)
            me.kept[static_cast<std::size_t>(i)] = nullptr;  // the spare's now
        if (why)
            return why;
    }
    if (kept)
        me.kept.clear();
    return encode_chunk_frame(me, c, nullptr);
}

static const char* encode_chunk(Slot& me, std::int64_t c)
{
    std::int64_t count = std::min(w.chunk_frames, w.frames - c * w.chunk_frames);
    // No encoder for a chunk past the end of the frames.
    const char* why = nullptr;
    Source* first = take_frame(me, &why);
    if (!first)
        return why;
    {
        std::lock_guard<std::mutex> hold(chunk_lock);
        me.frames.push_front(first);
    }
    why = open_encoder(me, w.encoder == ENC_VP9 ? 1 : 0, nullptr);
    if (!why)
        why = pass_over(me, c, count, false);
    if (!why && w.encoder == ENC_VP9) {
        char* stats = me.codec->stats_out ? av_strdup(me.codec->stats_out) : nullptr;
        avcodec_free_context(&me.codec);
        why = stats ? open_encoder(me, 2, stats) : OUT_OF_MEMORY;
        av_free(stats);
        if (!why)
            why = pass_over(me, c, count, true);
    }
    close_encoder(me);
    // What the encoder took in small blocks, given back, so that the next
    // chunk's finds the memory it leaves (the workers keep theirs,
    // pipeline.cpp's M_TRIM_THRESHOLD).
    malloc_trim(0);
    return why;
}

static void* run_slot(void* number)
{
    auto k = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(number));
    Slot& me = w.slots[static_cast<std::size_t>(k)];
    for (std::int64_t c = k; c < w.chunk_count; c += w.slot_count) {
        {
            std::lock_guard<std::mutex> hold(chunk_lock);
            me.chunk = c;  // the committing thread may queue its frames
        }
        committer_wake.notify_all();
        const char* why = encode_chunk(me, c);
        std::lock_guard<std::mutex> hold(chunk_lock);
        if (why) {
            if (!w.failed && why != STOPPED)
                w.failed = why;
            w.stopping = true;
            slot_wake.notify_all();
            committer_wake.notify_all();
            return nullptr;
        }
        w.chunks[static_cast<std::size_t>(c)].done = true;
        committer_wake.notify_all();
    }
    return nullptr;
}

// The slots' pictures and converters, the stream's parameters from a first
// encoder, then their threads.
static const char* start_slots()
{
    w.slots.assign(static_cast<std::size_t>(w.slot_count), Slot{});
    w.chunks.assign(static_cast<std::size_t>(w.chunk_count), Chunk{});
    int width = SCREEN_WIDTH * w.scale, height = SCREEN_HEIGHT * w.scale;
    for (Slot& me : w.slots) {
        me.chunk = -1;
        me.yuv = picture(AV_PIX_FMT_YUV420P);
        me.bgr0 = picture(AV_PIX_FMT_BGR0, STRIP_ROWS);
        me.packet = av_packet_alloc();
        me.to_yuv = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                   nullptr, nullptr, nullptr);
        if (!me.yuv || !me.bgr0 || !me.packet || !me.to_yuv)
            return OUT_OF_MEMORY;
        // RGB in the full range to BT.709 in the studio range (16 .. 235).
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(me.to_yuv, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    // The stream's parameters; its encoder only describes the others.
    Slot& first = w.slots[0];
    hush();
    const char* why = open_encoder(first, 0, nullptr);
    unhush();
    if (why) {
        std::snprintf(w.reason, sizeof w.reason, "%s", why);
        return w.reason;
    }
    if (!(w.lossy = avcodec_parameters_alloc()) || avcodec_parameters_from_context(w.lossy, first.codec) < 0)
        return OUT_OF_MEMORY;
    close_encoder(first);
    for (std::int32_t k = 0; k < w.slot_count; ++k) {
        Slot& me = w.slots[static_cast<std::size_t>(k)];
        if (pthread_create(&me.thread, nullptr, run_slot, reinterpret_cast<void*>(std::intptr_t{k})) != 0)
            return "cannot start the encoder threads";
        me.started = true;
    }
    return nullptr;
}

// Stops the slots and frees them and the chunks' packets.
static void stop_slots()
{
    {
        std::lock_guard<std::mutex> hold(chunk_lock);
        w.stopping = true;
    }
    slot_wake.notify_all();
    for (Slot& me : w.slots) {
        if (me.started)
            pthread_join(me.thread, nullptr);
        for (Source* s : me.frames)
            std::free(s);
        close_encoder(me);
        av_frame_free(&me.yuv);
        av_frame_free(&me.bgr0);
        av_packet_free(&me.packet);
        sws_freeContext(me.to_yuv);
        for (Source* s : me.kept)
            std::free(s);
    }
    w.slots.clear();
    for (Chunk& c : w.chunks)
        for (AVPacket*& p : c.packets)
            av_packet_free(&p);
    w.chunks.clear();
    for (Source* s : w.spare)
        std::free(s);
    w.spare.clear();
    for (AVPacket*& p : w.sound)
        av_packet_free(&p);
    w.sound.clear();
    w.stopping = w.ending = false;
    w.failed = nullptr;
}

// Writes the chunks that are done, in order, each followed by the sound
// that starts before its end; with all, waits for every chunk. Called with
// chunk_lock held.
static const char* write_chunks(std::unique_lock<std::mutex>& hold, bool all)
{
    AVRational frame_time{1, w.fps};
    while (w.written < w.chunk_count) {
        if (all)
            committer_wake.wait(hold, [] { return w.failed || w.chunks[static_cast<std::size_t>(w.written)].done; });
        if (w.failed) {
            std::snprintf(w.reason, sizeof w.reason, "%s", w.failed);  // kept past the slots
            return w.reason;
        }
        Chunk& c = w.chunks[static_cast<std::size_t>(w.written)];
        if (!c.done)
            return nullptr;
        hold.unlock();
        const char* why = nullptr;
        for (AVPacket*& p : c.packets) {
            if (!why)
                why = mux(w.video, p, frame_time);
            av_packet_free(&p);
        }
        c.packets.clear();
        std::int64_t end = (w.written + 1) * w.chunk_frames;
        while (!why && !w.sound.empty() &&
               av_compare_ts(w.sound.front()->pts, w.audio.stream->time_base, end, frame_time) < 0) {
            AVPacket* p = w.sound.front();
            w.sound.pop_front();
            why = mux(w.audio, p, w.audio.stream->time_base);
            av_packet_free(&p);
        }
        if (!why && w.told)
            w.told(std::min(++w.written * w.chunk_frames, w.frames));
        else
            ++w.written;
        hold.lock();
        if (why)
            return why;
    }
    return nullptr;
}

// ---- FFV1: frames coded by the workers.

static const char* start_ffv1(std::int32_t threads)
{
    if (const char* why = add_codec(&w.video.codec, "ffv1"))
        return why;
    // FFV1 frames are coded by the workers' borrowed encoders; this one
    // only describes them.
    std::int64_t each = FFV1_BYTES_PER_PIXEL * SCREEN_WIDTH * SCREEN_HEIGHT * w.scale * w.scale;
    std::int64_t wanted = std::max<std::int64_t>({FFV1_SMALL / each, (threads + FFV1_THREADS - 1) / FFV1_THREADS, 2});
    auto limit = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::min(wanted, FFV1_MEMORY / each), 1, threads));
    w.ffv1_limit = static_cast<std::size_t>(limit);
    w.ffv1_threads = (threads + limit - 1) / limit;
    w.workers.assign(static_cast<std::size_t>(threads), Worker{});
    set_video(w.video.codec, 1);
    errno = 0;
    int status = avcodec_open2(w.video.codec, w.video.codec->codec, nullptr);
    return status < 0 ? say("the video", status) : nullptr;
}

// On a worker's first frame; what a failure leaves is freed with the video.
static const char* make_worker(Worker& me)
{
    if (!me.bgr0)
        me.bgr0 = picture(AV_PIX_FMT_BGR0);
    if (!me.packet)
        me.packet = av_packet_alloc();
    return me.bgr0 && me.packet ? nullptr : OUT_OF_MEMORY;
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

// ---- The sound.

static const char* open_audio()
{
    static const char* const encoders[] = {"flac", "aac", "libopus"};
    Stream& s = w.audio;
    s.what = "the sound";
    if (const char* why = add_codec(&s.codec, encoders[w.kind]))
        return why;
    AVCodecContext* c = s.codec;
    const AVCodec* codec = c->codec;
    c->sample_fmt = codec->sample_fmts[0];
    c->sample_rate = w.kind == VIDEO_WEBM ? 48000 : SAMPLE_RATE;  // Opus's rates do not include 11025 Hz
    c->time_base = AVRational{1, c->sample_rate};
    av_channel_layout_default(&c->ch_layout, 1);
    if (w.kind != VIDEO_MKV)
        c->bit_rate = w.kind == VIDEO_MP4 ? AAC_BIT_RATE : OPUS_BIT_RATE;
    errno = 0;
    int status = avcodec_open2(c, codec, nullptr);
    if (status < 0)
        return say(s.what, status);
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

// ---- The calls of video_out.h.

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
    stop_slots();
    free_stream(w.video);
    free_stream(w.audio);
    // The workers are done: their encoders and pictures go too.
    for (AVCodecContext*& c : w.ffv1_made)
        avcodec_free_context(&c);  // joins its threads
    w.ffv1_made.clear();
    w.ffv1_idle.clear();
    for (Worker& me : w.workers) {
        av_frame_free(&me.bgr0);
        av_packet_free(&me.packet);
    }
    w.workers.clear();
    av_packet_free(&w.packet);
    avcodec_parameters_free(&w.lossy);
    if (w.muxer)
        avio_closep(&w.muxer->pb);
    avformat_free_context(w.muxer);
    w.muxer = nullptr;
    w.written = 0;
    unhush();
}

static const char* start_all(VideoKind kind, VideoCodec codec, std::int32_t fps, std::int32_t scale, std::int32_t threads,
                             std::int64_t frames)
{
    av_log_set_level(AV_LOG_QUIET);  // every failure is told in this tool's words
    w.kind = kind;
    static const Encoder own[] = {ENC_FFV1, ENC_H264, ENC_VP9};
    w.encoder = codec == CODEC_AV1 && kind != VIDEO_MKV ? ENC_AV1 : own[kind];
    // SVT-AV1 prints its settings on standard error as each encoder opens:
    // its errors alone, unless the user asked for more.
    if (w.encoder == ENC_AV1)
        setenv("SVT_LOG", "1", 0);
    w.fps = fps;
    w.scale = scale;
    w.frames = frames;
    static const char* const formats[] = {"matroska", "mp4", "webm"};
    if (!(w.format = av_guess_format(formats[kind], nullptr, nullptr)))
        return "this FFmpeg cannot write the container";
    if (!(w.packet = av_packet_alloc()))
        return OUT_OF_MEMORY;
    const char* why = kind == VIDEO_MKV ? start_ffv1(threads) : plan_slots(threads);
    if (!why && kind != VIDEO_MKV)
        why = start_slots();
    return why ? why : open_audio();
}

const char* video_start(VideoKind kind, VideoCodec codec, std::int32_t fps, std::int32_t scale,
                        std::int32_t threads, std::int64_t frames)
{
    const char* why = start_all(kind, codec, fps, scale, threads, frames);
    if (why)
        free_all();
    return why;
}

static const char* open_file(int fd)
{
    // A file that can seek through libavformat's file protocol, which the
    // MP4 muxer also opens again to move its index to the front; anything
    // else (a pipe, a terminal) as a stream.
    char url[64];
    std::snprintf(url, sizeof url, lseek(fd, 0, SEEK_CUR) >= 0 ? "file:/proc/self/fd/%d" : "pipe:%d", fd);
    if (avformat_alloc_output_context2(&w.muxer, w.format, nullptr, url) < 0)
        return OUT_OF_MEMORY;
    // No random identifiers or version strings: the same frames make the
    // same file.
    w.muxer->flags |= AVFMT_FLAG_BITEXACT;
    for (Stream* s : {&w.video, &w.audio}) {
        if (!(s->stream = avformat_new_stream(w.muxer, nullptr)))
            return OUT_OF_MEMORY;
        bool lossy = s == &w.video && w.lossy;
        s->stream->time_base = lossy ? AVRational{1, w.fps} : s->codec->time_base;
        if ((lossy ? avcodec_parameters_copy(s->stream->codecpar, w.lossy)
                   : avcodec_parameters_from_context(s->stream->codecpar, s->codec)) < 0)
            return OUT_OF_MEMORY;
    }
    w.video.what = "the video";
    w.video.stream->avg_frame_rate = AVRational{w.fps, 1};
    hush();
    int status = avio_open(&w.muxer->pb, url, AVIO_FLAG_WRITE);
    if (status < 0)
        return say("the file", status);
    AVDictionary* options = nullptr;
    if (w.kind == VIDEO_MP4)
        av_dict_set(&options, "movflags", "+faststart", 0);
    status = avformat_write_header(w.muxer, &options);
    av_dict_free(&options);
    return status < 0 ? say("the file", status) : nullptr;
}

const char* video_open(int fd, void (*written)(std::int64_t frames))
{
    const char* why = open_file(fd);
    if (why)
        free_all();
    else if ((w.told = w.kind == VIDEO_MKV ? nullptr : written))
        w.told(0);
    return why;
}

const char* video_prepare(std::int32_t worker, const std::uint8_t* pixels, const std::uint8_t rgb[256][3],
                          Bytes* out)
{
    if (w.kind != VIDEO_MKV) {
        out->size = 0;
        bool kept = append(out, pixels, SCREEN_PIXELS) && append(out, &rgb[0][0], sizeof(Source::rgb));
        return kept ? nullptr : OUT_OF_MEMORY;
    }
    Worker& me = w.workers[static_cast<std::size_t>(worker)];
    if (const char* why = make_worker(me))
        return why;
    AVFrame* f = me.bgr0;
    if (av_frame_make_writable(f) < 0)
        return OUT_OF_MEMORY;
    for (std::int32_t y = 0; y < f->height; ++y) {
        std::uint8_t* row = f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0];
        if (y % w.scale == 0)
            fill_row(pixels + y / w.scale * SCREEN_WIDTH, rgb, row);
        else
            std::memcpy(row, row - f->linesize[0], static_cast<std::size_t>(f->width) * 4);
    }
    return code_ffv1(me, f, out);
}

// The next lossy frame queued for the slot of its chunk, once that slot
// has begun the chunk; and the chunks that are done written.
static const char* queue_frame(const Bytes& prepared)
{
    std::int64_t i = w.video.next_pts++, c = i / w.chunk_frames;
    Slot& slot = w.slots[static_cast<std::size_t>(c % w.slot_count)];
    std::unique_lock<std::mutex> hold(chunk_lock);
    for (;;) {
        if (const char* why = write_chunks(hold, false))
            return why;
        if (slot.chunk == c)
            break;
        committer_wake.wait(hold);
    }
    Source* s = nullptr;
    if (!w.spare.empty()) {
        s = w.spare.back();
        w.spare.pop_back();
    }
    hold.unlock();
    if (!s && !(s = static_cast<Source*>(std::malloc(sizeof(Source)))))
        return OUT_OF_MEMORY;
    std::memcpy(s, prepared.data, sizeof(Source));
    hold.lock();
    slot.frames.push_back(s);
    hold.unlock();
    slot_wake.notify_all();
    return nullptr;
}

const char* video_add_frame(const Bytes& prepared)
{
    if (w.kind != VIDEO_MKV)
        return queue_frame(prepared);
    if (av_new_packet(w.packet, static_cast<int>(prepared.size)) < 0)
        return OUT_OF_MEMORY;
    std::memcpy(w.packet->data, prepared.data, prepared.size);
    w.packet->pts = w.packet->dts = w.video.next_pts++;
    w.packet->flags |= AV_PKT_FLAG_KEY;
    return write_packet(w.video, w.packet);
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

static const char* finish_streams()
{
    const char* why = nullptr;
    // What the resampler holds back, until it gives no more.
    for (int before = -1; !why && av_audio_fifo_size(w.audio.pending) != before;) {
        before = av_audio_fifo_size(w.audio.pending);
        why = convert(nullptr, 0);
    }
    if (!why && !(why = encode_pending(true)))
        why = encode(w.audio, nullptr);
    if (!why && w.kind == VIDEO_MKV)
        return encode(w.video, nullptr);
    if (!why) {
        std::unique_lock<std::mutex> hold(chunk_lock);
        w.ending = true;
        slot_wake.notify_all();
        why = write_chunks(hold, true);
    }
    while (!why && !w.sound.empty()) {
        AVPacket* p = w.sound.front();
        w.sound.pop_front();
        why = mux(w.audio, p, w.audio.stream->time_base);
        av_packet_free(&p);
    }
    return why;
}

const char* video_finish()
{
    const char* why = finish_streams();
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

// What video_load.cpp looks up.
extern "C" const VideoWriter demo_video_writer = {video_start,       video_open,   video_prepare, video_add_frame,
                                                  video_add_samples, video_finish, video_abort};
