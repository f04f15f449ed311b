// SPDX-License-Identifier: MIT
// The video file through libavformat, libavcodec, libswscale and
// libswresample, after FFmpeg's muxing.c example: one video and one audio
// stream, each an encoder whose packets go to the interleaving muxer.
#include "video_out.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "files.h"
#include "main/geometry.h"
#include "music/synth.h"

static constexpr int IO_BUFFER = 1 << 16;      // bytes between writes
static constexpr int SAMPLE_CHUNK = 4096;      // input samples per conversion
static constexpr int AUDIO_BIT_RATE = 64000;   // AAC and Opus, mono
// x264's veryfast preset tuned for flat, hard-edged pictures, in the High
// profile, and libvpx's good quality at cpu-used 5: at scale 2 over 10 s
// each file within 1.1 x the bytes that x264 medium or libvpx cpu-used 2
// need for the same RGB PSNR against the exact frames, 36.7 dB and 36.8 dB
// (bench/README.md has the table).
static constexpr const char* H264_PRESET = "veryfast";
static constexpr const char* H264_TUNE = "animation";
static constexpr int H264_CRF = 21;
// Each x264 frame thread waits for some rows of the frame before it (its
// reference); past one thread per H264_ROWS_PER_THREAD rows of 16-pixel
// macroblocks the threads gain nothing and lose time waking each other.
static constexpr int H264_ROWS_PER_THREAD = 6;
static constexpr int VP9_CRF = 46;
static constexpr int VP9_SPEED = 5;            // cpu-used in good quality: 0 .. 5
static constexpr int FFV1_SLICES = 16;         // 4 x 4, each coded by any thread
// An FFV1 encoder of libavcodec 59 holds about 160 bytes per pixel (measured:
// 48 MB at 640 x 480); all of them together stay within this.
static constexpr std::int64_t FFV1_BYTES_PER_PIXEL = 160;
static constexpr std::int64_t FFV1_MEMORY = 1LL << 30;

// One encoder and the stream its packets go to.
struct Stream {
    AVCodecContext* codec;
    AVStream* stream;
    AVFrame* frame;  // the next input, in the encoder's format
    std::int64_t next_pts;
    const char* what;  // "the video", "the sound": for messages
};

static AVFormatContext* muxer;
static AVIOContext* output;
static AVPacket* packet;
static Stream video, audio;
static VideoKind kind_open;
static std::int32_t frame_fps;
static SwrContext* resampler;
static AVAudioFifo* pending;     // converted samples short of a whole codec frame
static std::uint8_t* converted;  // libswresample's output, one plane
static int converted_capacity;   // samples
static int audio_frame_size;     // samples per codec frame
static std::int32_t frame_scale;
static int out_fd = -1;
static const char* write_error;  // the first failed write's or seek's reason, or null
static std::int64_t read_at; // the faststart pass's reading position
static std::int64_t audio_delay;  // added to the audio's timestamps, in its samples
static char reason[256];

// What a worker thread keeps for video_prepare from one frame to the next:
// its picture and, for yuv420p, its own converter.
struct Worker {
    int generation;  // of the video it was made for
    SwsContext* to_yuv;
    AVFrame *bgr0, *yuv;
    AVPacket* packet;
    char reason[256];
};
static thread_local Worker mine;
static int generation;  // one more for each video, so that workers make theirs anew
static std::mutex workers_lock;
static std::vector<Worker> workers;  // copies of every worker's, to free at the end
// FFV1 encoders, lent to the workers one frame at a time: as many as fit
// FFV1_MEMORY, each with the threads that leaves for it.
static std::vector<AVCodecContext*> ffv1_made, ffv1_idle;
static std::condition_variable ffv1_returned;
static std::size_t ffv1_limit;
static std::int32_t ffv1_threads;

bool video_supported()
{
    return true;
}

// ---- the file, through the caller's descriptor

static int failed_io(int error)
{
    if (!write_error)
        write_error = std::strerror(error);
    return AVERROR(error);
}

static int write_out(void*, std::uint8_t* bytes, int size)
{
    if (const char* why = write_fully(out_fd, bytes, static_cast<std::size_t>(size))) {
        if (!write_error)
            write_error = why;
        return AVERROR(EIO);
    }
    return size;
}

static std::int64_t seek_out(void*, std::int64_t offset, int whence)
{
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return fstat(out_fd, &st) == 0 ? st.st_size : failed_io(errno);
    }
    off_t at = lseek(out_fd, offset, whence & ~AVSEEK_FORCE);
    return at >= 0 ? at : failed_io(errno);
}

// The MP4 muxer reads the file back to move its index to the front: a
// reading context of its own over the same descriptor, which pread leaves
// where the writing one is.
static int read_back(void*, std::uint8_t* bytes, int size)
{
    ssize_t n;
    while ((n = pread(out_fd, bytes, static_cast<std::size_t>(size), read_at)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        return failed_io(errno);
    read_at += n;
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
}

static std::int64_t seek_back(void*, std::int64_t offset, int whence)
{
    struct stat st;
    if (whence & AVSEEK_SIZE)
        return fstat(out_fd, &st) == 0 ? st.st_size : failed_io(errno);
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: read_at = offset; break;
    case SEEK_CUR: read_at += offset; break;
    case SEEK_END:
        if (fstat(out_fd, &st) != 0)
            return failed_io(errno);
        read_at = st.st_size + offset;
        break;
    default: return AVERROR(EINVAL);
    }
    return read_at;
}

static int open_again(AVFormatContext*, AVIOContext** pb, const char*, int flags, AVDictionary**)
{
    if (flags & AVIO_FLAG_WRITE)
        return AVERROR(EPERM);  // the one file only, and for reading
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(IO_BUFFER));
    *pb = buffer ? avio_alloc_context(buffer, IO_BUFFER, 0, nullptr, read_back, nullptr, seek_back)
                 : nullptr;
    if (!*pb) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    read_at = 0;
    return 0;
}

static int close_again(AVFormatContext*, AVIOContext* pb)
{
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    return 0;
}

static void free_all();

// ---- reasons

static const char* say(const char* what, int error)
{
    char library[AV_ERROR_MAX_STRING_SIZE];
    if (write_error)  // the file's own failure says more than the library's
        std::snprintf(reason, sizeof reason, "%s", write_error);
    else if (av_strerror(error, library, sizeof library) == 0)
        std::snprintf(reason, sizeof reason, "%s: %s", what, library);
    else
        std::snprintf(reason, sizeof reason, "%s: error %d", what, error);
    return reason;
}

static const char* out_of_memory()
{
    return "out of memory";
}

// Codec threads inherit the mask of the thread that starts them, which may
// be any call into an encoder: every call runs with the caught signals
// blocked (block_caught_signals), a signal that comes meanwhile taken on
// return.
static void restore_signals(const sigset_t& old)
{
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// ---- encoding

// Gives packet, timed in the encoder's time base, to the muxer.
static const char* write_packet(Stream& s)
{
    if (&s == &video && packet->duration == 0)
        packet->duration = 1;  // one frame, 1 / fps s
    if (&s == &audio) {
        packet->pts += audio_delay;
        packet->dts += audio_delay;
    }
    av_packet_rescale_ts(packet, s.codec->time_base, s.stream->time_base);
    packet->stream_index = s.stream->index;
    int status = av_interleaved_write_frame(muxer, packet);
    return status < 0 ? say("the file", status) : nullptr;
}

// Sends frame (null: the end) and passes every packet the encoder has
// ready to the muxer.
static const char* encode(Stream& s, AVFrame* frame)
{
    int status = avcodec_send_frame(s.codec, frame);
    if (status < 0)
        return say(s.what, status);
    for (;;) {
        status = avcodec_receive_packet(s.codec, packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return nullptr;
        if (status < 0)
            return say(s.what, status);
        if (const char* why = write_packet(s))
            return why;
    }
}

static const char* add_stream(Stream& s, const char* encoder, const char* what)
{
    s.what = what;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (!codec) {
        std::snprintf(reason, sizeof reason, "this FFmpeg has no %s encoder", encoder);
        return reason;
    }
    s.stream = avformat_new_stream(muxer, nullptr);
    s.codec = s.stream ? avcodec_alloc_context3(codec) : nullptr;
    if (!s.codec)
        return out_of_memory();
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER)
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return nullptr;
}

// Opens the encoder with signals blocked and gives the muxer its parameters.
static const char* open_stream(Stream& s)
{
    sigset_t old;
    block_caught_signals(&old);
    int status = avcodec_open2(s.codec, s.codec->codec, nullptr);
    restore_signals(old);
    if (status < 0)
        return say(s.what, status);
    s.stream->time_base = s.codec->time_base;
    status = avcodec_parameters_from_context(s.stream->codecpar, s.codec);
    return status < 0 ? say(s.what, status) : nullptr;
}

// The video encoder's settings, the same for the muxer's context and for
// every worker's FFV1 encoder.
static void set_video(AVCodecContext* c, std::int32_t threads)
{
    c->width = SCREEN_WIDTH * frame_scale;
    c->height = SCREEN_HEIGHT * frame_scale;
    c->time_base = AVRational{1, frame_fps};
    c->framerate = AVRational{frame_fps, 1};
    c->thread_count = threads;
    if (kind_open == VIDEO_MKV) {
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
    if (kind_open == VIDEO_MP4) {
        int rows = (c->height + 15) / 16;
        c->thread_count = std::clamp((rows + H264_ROWS_PER_THREAD - 1) / H264_ROWS_PER_THREAD, 1, threads);
        av_opt_set(c->priv_data, "preset", H264_PRESET, 0);
        av_opt_set(c->priv_data, "tune", H264_TUNE, 0);
        av_opt_set(c->priv_data, "profile", "high", 0);
        av_opt_set_int(c->priv_data, "crf", H264_CRF, 0);
    } else {
        // libvpx's row threads gain nothing past about one per two rows
        // of 64-pixel superblocks, and lose time beyond (measured).
        c->thread_count = std::min(threads, (c->height + 127) / 128);
        c->bit_rate = 0;  // quality alone decides
        av_opt_set(c->priv_data, "deadline", "good", 0);
        av_opt_set_int(c->priv_data, "cpu-used", VP9_SPEED, 0);
        av_opt_set_int(c->priv_data, "row-mt", 1, 0);
        av_opt_set_int(c->priv_data, "crf", VP9_CRF, 0);
    }
}

static AVFrame* picture(AVPixelFormat format)
{
    AVFrame* f = av_frame_alloc();
    if (!f)
        return nullptr;
    f->format = format;
    f->width = SCREEN_WIDTH * frame_scale;
    f->height = SCREEN_HEIGHT * frame_scale;
    if (av_frame_get_buffer(f, 0) < 0)
        av_frame_free(&f);
    return f;
}

static const char* open_video(std::int32_t threads)
{
    static const char* const encoders[] = {"ffv1", "libx264", "libvpx-vp9"};
    if (const char* why = add_stream(video, encoders[kind_open], "the video"))
        return why;
    // FFV1 frames are coded by the workers' borrowed encoders; this one
    // only describes them.
    std::int64_t pixels = static_cast<std::int64_t>(SCREEN_WIDTH) * SCREEN_HEIGHT * frame_scale * frame_scale;
    ffv1_limit = static_cast<std::size_t>(std::clamp<std::int64_t>(FFV1_MEMORY / (FFV1_BYTES_PER_PIXEL * pixels), 1, threads));
    ffv1_threads = std::max<std::int32_t>(1, threads / static_cast<std::int32_t>(ffv1_limit));
    set_video(video.codec, kind_open == VIDEO_MKV ? 1 : threads);
    video.stream->avg_frame_rate = video.codec->framerate;
    if (const char* why = open_stream(video))
        return why;
    if (kind_open != VIDEO_MKV && !(video.frame = picture(AV_PIX_FMT_YUV420P)))
        return out_of_memory();
    return nullptr;
}

// The codec's rate is 11025 Hz where it takes it, else the first it lists.
static int sample_rate_for(const AVCodec* codec)
{
    if (!codec->supported_samplerates)
        return SAMPLE_RATE;
    for (const int* r = codec->supported_samplerates; *r; ++r)
        if (*r == SAMPLE_RATE)
            return SAMPLE_RATE;
    return codec->supported_samplerates[0];
}

static const char* open_audio(VideoKind kind)
{
    static const char* const encoders[] = {"flac", "aac", "libopus"};
    if (const char* why = add_stream(audio, encoders[kind], "the sound"))
        return why;
    AVCodecContext* c = audio.codec;
    const AVCodec* codec = c->codec;
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    c->sample_rate = sample_rate_for(codec);
    c->time_base = AVRational{1, c->sample_rate};
    av_channel_layout_default(&c->ch_layout, 1);
    if (kind != VIDEO_MKV)
        c->bit_rate = AUDIO_BIT_RATE;
    if (const char* why = open_stream(audio))
        return why;
    // The encoder's first packet starts its delay (Opus: 312 samples at
    // 48000 Hz) before the first sample. Matroska stores the delay in the
    // track and each block that much later, so that the first sample plays
    // with frame 0 and no timestamp is negative; the libavformat of Debian 12
    // writes the delay but leaves the shift to its caller (later versions
    // shift themselves). MP4 takes the negative start into its edit list.
#if LIBAVFORMAT_VERSION_MAJOR < 60
    audio_delay = kind != VIDEO_MP4 ? c->initial_padding : 0;
#else
    audio_delay = 0;
#endif

    // Encoders that take any frame size get SAMPLE_CHUNK at a time.
    audio_frame_size = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || c->frame_size <= 0
                           ? SAMPLE_CHUNK
                           : c->frame_size;
    AVFrame* f = audio.frame = av_frame_alloc();
    if (!f)
        return out_of_memory();
    f->format = c->sample_fmt;
    f->sample_rate = c->sample_rate;
    f->nb_samples = audio_frame_size;
    if (av_channel_layout_copy(&f->ch_layout, &c->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0)
        return out_of_memory();

    // The same format and rate make libswresample a plain copy (FLAC).
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&resampler, &c->ch_layout, c->sample_fmt, c->sample_rate, &mono,
                            AV_SAMPLE_FMT_S16, SAMPLE_RATE, 0, nullptr) < 0 ||
        swr_init(resampler) < 0)
        return "libswresample cannot convert the sound";
    pending = av_audio_fifo_alloc(c->sample_fmt, 1, audio_frame_size);
    converted_capacity = swr_get_out_samples(resampler, SAMPLE_CHUNK);
    if (!pending || converted_capacity <= 0 ||
        av_samples_alloc(&converted, nullptr, 1, converted_capacity, c->sample_fmt, 0) < 0)
        return out_of_memory();
    return nullptr;
}

static const char* open_all(int fd, VideoKind kind, std::int32_t fps, std::int32_t scale,
                            std::int32_t threads)
{
    av_log_set_level(AV_LOG_QUIET);  // every failure is told in this tool's words
    write_error = nullptr;
    frame_scale = scale;
    frame_fps = fps;
    kind_open = kind;
    ++generation;
    out_fd = fd;
    // MP4 is read back and rewritten: a regular file open for both.
    struct stat st;
    bool seekable = lseek(fd, 0, SEEK_CUR) >= 0;
    if (!video_streamable(kind) && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                                    (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR))
        return VIDEO_NEEDS_A_FILE;
    static const char* const formats[] = {"matroska", "mp4", "webm"};
    if (avformat_alloc_output_context2(&muxer, nullptr, formats[kind], nullptr) < 0 || !muxer)
        return out_of_memory();
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(IO_BUFFER));
    output = buffer ? avio_alloc_context(buffer, IO_BUFFER, 1, nullptr, nullptr, write_out,
                                         seekable ? seek_out : nullptr)
                    : nullptr;
    packet = av_packet_alloc();
    if (!output || !packet) {
        av_free(buffer);
        return out_of_memory();
    }
    muxer->pb = output;
    // No random identifiers or version strings: the same frames make the
    // same file.
    muxer->flags |= AVFMT_FLAG_BITEXACT;
    muxer->io_open = open_again;
    muxer->io_close2 = close_again;

    const char* why = open_video(threads);
    if (!why)
        why = open_audio(kind);
    if (why)
        return why;
    AVDictionary* options = nullptr;
    if (kind == VIDEO_MP4)
        av_dict_set(&options, "movflags", "+faststart", 0);
    int status = avformat_write_header(muxer, &options);
    av_dict_free(&options);
    if (status < 0)
        return say("the file", status);
    return nullptr;
}

const char* video_open(int fd, VideoKind kind, std::int32_t fps, std::int32_t scale,
                       std::int32_t threads)
{
    const char* why = open_all(fd, kind, fps, scale, threads);
    if (why) {
        sigset_t old;
        block_caught_signals(&old);
        free_all();
        restore_signals(old);
    }
    return why;
}

// One row of palette indices as BGR0 pixels, each scale times.
static void fill_row(const std::uint8_t* pixels, const std::uint8_t rgb[256][3], std::uint8_t* out)
{
    for (std::int32_t x = 0; x < SCREEN_WIDTH; ++x) {
        const std::uint8_t* colour = rgb[pixels[x]];
        for (std::int32_t k = 0; k < frame_scale; ++k, out += 4) {
            out[0] = colour[2];
            out[1] = colour[1];
            out[2] = colour[0];
            out[3] = 0;
        }
    }
}

static const char* worker_failed(const char* what, int status)
{
    char library[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(status, library, sizeof library);
    std::snprintf(mine.reason, sizeof mine.reason, "%s: %s", what, library);
    return mine.reason;
}

// This thread's encoder or converter for the video now open, made on its
// first frame; the thread's signals are those of a worker.
static const char* make_worker()
{
    mine.bgr0 = picture(AV_PIX_FMT_BGR0);
    mine.packet = av_packet_alloc();
    if (!mine.bgr0 || !mine.packet)
        return out_of_memory();
    if (kind_open == VIDEO_MKV)
        return nullptr;
    mine.yuv = picture(AV_PIX_FMT_YUV420P);
    mine.to_yuv = sws_getContext(mine.bgr0->width, mine.bgr0->height, AV_PIX_FMT_BGR0, mine.bgr0->width,
                                 mine.bgr0->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!mine.yuv || !mine.to_yuv)
        return out_of_memory();
    // RGB in the full range to BT.709 in the studio range (16 .. 235).
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(mine.to_yuv, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    return nullptr;
}

// An FFV1 encoder for one frame: an idle one, a new one while fewer than
// ffv1_limit exist, else the next one given back. Null with *why on failure.
static AVCodecContext* borrow_ffv1(const char** why)
{
    std::unique_lock<std::mutex> hold(workers_lock);
    ffv1_returned.wait(hold, [] { return !ffv1_idle.empty() || ffv1_made.size() < ffv1_limit; });
    if (!ffv1_idle.empty()) {
        AVCodecContext* c = ffv1_idle.back();
        ffv1_idle.pop_back();
        return c;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("ffv1");
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    *why = c ? nullptr : out_of_memory();
    if (c) {
        set_video(c, ffv1_threads);
        sigset_t old;
        block_caught_signals(&old);  // for its slice threads
        int status = avcodec_open2(c, codec, nullptr);
        restore_signals(old);
        // The stream's header is the muxer's encoder's: this one must agree.
        const AVCodecContext* first = video.codec;
        if (status < 0)
            *why = worker_failed("the video", status);
        else if (c->extradata_size != first->extradata_size ||
                 std::memcmp(c->extradata, first->extradata, static_cast<std::size_t>(first->extradata_size)) != 0)
            *why = "the FFV1 encoders disagree";
    }
    if (*why) {
        avcodec_free_context(&c);  // and the next worker tries again, or stops too
        return nullptr;
    }
    ffv1_made.push_back(c);
    return c;
}

static void give_back_ffv1(AVCodecContext* c)
{
    {
        std::lock_guard<std::mutex> hold(workers_lock);
        ffv1_idle.push_back(c);
    }
    ffv1_returned.notify_one();
}

const char* video_prepare(const std::uint8_t* pixels, const std::uint8_t rgb[256][3], Bytes* out)
{
    if (mine.generation != generation) {
        mine = Worker{};
        mine.generation = generation;
        const char* why = make_worker();
        {
            std::lock_guard<std::mutex> hold(workers_lock);
            workers.push_back(mine);  // freed with the video, made or not
        }
        if (why) {
            mine.generation = 0;
            return why;
        }
    }
    AVFrame* f = mine.bgr0;
    if (av_frame_make_writable(f) < 0)
        return out_of_memory();
    const auto row_bytes = static_cast<std::size_t>(f->width) * 4;
    for (std::int32_t y = 0; y < f->height; ++y) {
        std::uint8_t* row = f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0];
        if (y % frame_scale == 0)
            fill_row(pixels + y / frame_scale * SCREEN_WIDTH, rgb, row);
        else
            std::memcpy(row, row - f->linesize[0], row_bytes);
    }
    out->size = 0;
    if (kind_open == VIDEO_MKV) {
        // One packet for each frame: FFV1 holds none back.
        const char* why = nullptr;
        AVCodecContext* c = borrow_ffv1(&why);
        if (!c)
            return why;
        int status = avcodec_send_frame(c, f);
        if (status >= 0)
            status = avcodec_receive_packet(c, mine.packet);
        give_back_ffv1(c);
        if (status < 0)
            return worker_failed("the video", status);
        bool kept = append(out, mine.packet->data, static_cast<std::size_t>(mine.packet->size));
        av_packet_unref(mine.packet);
        return kept ? nullptr : out_of_memory();
    }
    AVFrame* yuv = mine.yuv;
    if (av_frame_make_writable(yuv) < 0)
        return out_of_memory();
    sws_scale(mine.to_yuv, f->data, f->linesize, 0, f->height, yuv->data, yuv->linesize);
    // The three planes one after the other, rows packed.
    for (int p = 0; p < 3; ++p) {
        int w = p == 0 ? yuv->width : yuv->width / 2, h = p == 0 ? yuv->height : yuv->height / 2;
        for (int y = 0; y < h; ++y)
            if (!append(out, yuv->data[p] + static_cast<std::ptrdiff_t>(y) * yuv->linesize[p],
                        static_cast<std::size_t>(w)))
                return out_of_memory();
    }
    return nullptr;
}

const char* video_add_frame(const Bytes& prepared)
{
    sigset_t old;
    block_caught_signals(&old);
    const char* why = nullptr;
    if (kind_open == VIDEO_MKV) {
        if (av_new_packet(packet, static_cast<int>(prepared.size)) < 0) {
            why = out_of_memory();
        } else {
            std::memcpy(packet->data, prepared.data, prepared.size);
            packet->pts = packet->dts = video.next_pts++;
            packet->flags |= AV_PKT_FLAG_KEY;
            why = write_packet(video);
        }
    } else if (av_frame_make_writable(video.frame) < 0) {
        why = out_of_memory();
    } else {
        AVFrame* f = video.frame;
        const std::uint8_t* at = prepared.data;
        for (int p = 0; p < 3; ++p) {
            int w = p == 0 ? f->width : f->width / 2, h = p == 0 ? f->height : f->height / 2;
            for (int y = 0; y < h; ++y, at += w)
                std::memcpy(f->data[p] + static_cast<std::ptrdiff_t>(y) * f->linesize[p], at,
                            static_cast<std::size_t>(w));
        }
        f->pts = video.next_pts++;
        why = encode(video, f);
    }
    restore_signals(old);
    return why;
}

// Encodes the whole codec frames waiting, and with all the rest too.
static const char* encode_pending(bool all)
{
    for (;;) {
        int n = av_audio_fifo_size(pending);
        if (n == 0 || (n < audio_frame_size && !all))
            return nullptr;
        if (n > audio_frame_size)
            n = audio_frame_size;
        AVFrame* f = audio.frame;
        if (av_frame_make_writable(f) < 0)
            return out_of_memory();
        f->nb_samples = n;
        if (av_audio_fifo_read(pending, reinterpret_cast<void**>(f->data), n) != n)
            return out_of_memory();
        f->pts = audio.next_pts;
        audio.next_pts += n;
        if (const char* why = encode(audio, f))
            return why;
    }
}

// Converts count samples (null: what the resampler still holds) into pending.
static const char* convert(const std::int16_t* samples, int count)
{
    const auto* in = reinterpret_cast<const std::uint8_t*>(samples);
    int n = swr_convert(resampler, &converted, converted_capacity, samples ? &in : nullptr, count);
    if (n < 0)
        return say("the sound", n);
    if (n > 0 && av_audio_fifo_write(pending, reinterpret_cast<void**>(&converted), n) != n)
        return out_of_memory();
    return nullptr;
}

const char* video_add_samples(const std::int16_t* samples, std::int32_t count)
{
    sigset_t old;
    block_caught_signals(&old);
    const char* why = nullptr;
    for (std::int32_t done = 0; done < count && !why;) {
        int n = count - done < SAMPLE_CHUNK ? count - done : SAMPLE_CHUNK;
        why = convert(samples + done, n);
        if (!why)
            why = encode_pending(false);
        done += n;
    }
    restore_signals(old);
    return why;
}

static void free_all()
{
    for (Stream* s : {&video, &audio}) {
        avcodec_free_context(&s->codec);  // joins its threads
        av_frame_free(&s->frame);
        *s = Stream{};
    }
    // The workers are done: their encoders and converters go too.
    std::lock_guard<std::mutex> hold(workers_lock);
    for (AVCodecContext*& c : ffv1_made)
        avcodec_free_context(&c);  // joins its threads
    ffv1_made.clear();
    ffv1_idle.clear();
    for (Worker& w : workers) {
        sws_freeContext(w.to_yuv);
        av_frame_free(&w.bgr0);
        av_frame_free(&w.yuv);
        av_packet_free(&w.packet);
    }
    workers.clear();
    ++generation;
    swr_free(&resampler);
    if (pending)
        av_audio_fifo_free(pending);
    pending = nullptr;
    av_freep(&converted);
    av_packet_free(&packet);
    if (output)
        av_freep(&output->buffer);
    avio_context_free(&output);
    avformat_free_context(muxer);
    muxer = nullptr;
    out_fd = -1;
}

const char* video_finish()
{
    sigset_t old;
    block_caught_signals(&old);
    const char* why = nullptr;
    // What the resampler holds back, until it gives no more.
    for (int before = -1; !why && av_audio_fifo_size(pending) != before;) {
        before = av_audio_fifo_size(pending);
        why = convert(nullptr, 0);
    }
    if (!why)
        why = encode_pending(true);
    if (!why)
        why = encode(audio, nullptr);
    if (!why)
        why = encode(video, nullptr);
    if (!why) {
        int status = av_write_trailer(muxer);
        if (status >= 0)
            avio_flush(output);
        if (status < 0 || output->error < 0 || write_error)
            why = say("the file", status < 0 ? status : output->error);
    }
    free_all();
    restore_signals(old);
    return why;
}

void video_abort()
{
    sigset_t old;
    block_caught_signals(&old);
    free_all();
    restore_signals(old);
}
