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

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "main/geometry.h"
#include "music/synth.h"
#include "files.h"

static constexpr int IO_BUFFER = 1 << 16;      // bytes between writes
static constexpr int SAMPLE_CHUNK = 4096;      // input samples per conversion
static constexpr int AUDIO_BIT_RATE = 64000;   // AAC and Opus, mono
static constexpr int H264_CRF = 18;            // mean PSNR about 40 dB at scale 2
static constexpr int VP9_CRF = 30;             // the same
static constexpr int VP9_SPEED = 8;            // cpu-used: fastest of realtime but one
static constexpr int FFV1_SLICES = 16;         // 4 x 4, each coded by any thread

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
static AVFrame* rgb_frame;       // BGR0 before libswscale; for FFV1 video.frame itself
static SwsContext* to_yuv;       // null for FFV1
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
// be any call into an encoder.
static sigset_t block_signals()
{
    sigset_t caught, old;
    sigemptyset(&caught);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&caught, sig);
    pthread_sigmask(SIG_BLOCK, &caught, &old);
    return old;
}

static void restore_signals(const sigset_t& old)
{
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// ---- encoding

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
        if (&s == &video && packet->duration == 0)
            packet->duration = 1;  // one frame, 1 / fps s
        if (&s == &audio) {
            packet->pts += audio_delay;
            packet->dts += audio_delay;
        }
        av_packet_rescale_ts(packet, s.codec->time_base, s.stream->time_base);
        packet->stream_index = s.stream->index;
        status = av_interleaved_write_frame(muxer, packet);
        if (status < 0)
            return say("the file", status);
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
    s.frame = av_frame_alloc();
    if (!s.codec || !s.frame)
        return out_of_memory();
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER)
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return nullptr;
}

// Opens the encoder with signals blocked and gives the muxer its parameters.
static const char* open_stream(Stream& s)
{
    sigset_t old = block_signals();
    int status = avcodec_open2(s.codec, s.codec->codec, nullptr);
    restore_signals(old);
    if (status < 0)
        return say(s.what, status);
    s.stream->time_base = s.codec->time_base;
    status = avcodec_parameters_from_context(s.stream->codecpar, s.codec);
    return status < 0 ? say(s.what, status) : nullptr;
}

static const char* open_video(VideoKind kind, std::int32_t fps, std::int32_t threads)
{
    static const char* const encoders[] = {"ffv1", "libx264", "libvpx-vp9"};
    if (const char* why = add_stream(video, encoders[kind], "the video"))
        return why;
    AVCodecContext* c = video.codec;
    c->width = SCREEN_WIDTH * frame_scale;
    c->height = SCREEN_HEIGHT * frame_scale;
    c->time_base = AVRational{1, fps};
    c->framerate = AVRational{fps, 1};
    c->thread_count = threads;
    video.stream->avg_frame_rate = c->framerate;
    if (kind == VIDEO_MKV) {
        // RGB, its bytes in this order on any processor.
        c->pix_fmt = AV_PIX_FMT_BGR0;
        c->level = 3;  // the version with slices, coded in parallel
        c->slices = FFV1_SLICES;
        c->thread_type = FF_THREAD_SLICE;
    } else {
        // 4:2:0 with BT.709 colours in the studio range, stated in the
        // stream, so that every player shows the colours that were encoded.
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        if (kind == VIDEO_MP4) {
            av_opt_set(c->priv_data, "preset", "medium", 0);
            av_opt_set_int(c->priv_data, "crf", H264_CRF, 0);
        } else {
            c->bit_rate = 0;  // quality alone decides
            av_opt_set(c->priv_data, "deadline", "realtime", 0);
            av_opt_set_int(c->priv_data, "cpu-used", VP9_SPEED, 0);
            av_opt_set_int(c->priv_data, "row-mt", 1, 0);
            av_opt_set_int(c->priv_data, "crf", VP9_CRF, 0);
        }
    }
    if (const char* why = open_stream(video))
        return why;

    AVFrame* f = video.frame;
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    if (av_frame_get_buffer(f, 0) < 0)
        return out_of_memory();
    if (kind == VIDEO_MKV) {
        rgb_frame = f;
        return nullptr;
    }
    rgb_frame = av_frame_alloc();
    if (!rgb_frame)
        return out_of_memory();
    rgb_frame->format = AV_PIX_FMT_BGR0;
    rgb_frame->width = c->width;
    rgb_frame->height = c->height;
    if (av_frame_get_buffer(rgb_frame, 0) < 0)
        return out_of_memory();
    to_yuv = sws_getContext(c->width, c->height, AV_PIX_FMT_BGR0, c->width, c->height,
                            AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!to_yuv)
        return "libswscale cannot convert RGB to yuv420p";
    // RGB in the full range to BT.709 in the studio range (16 .. 235).
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(to_yuv, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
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
    AVFrame* f = audio.frame;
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

const char* video_open(int fd, VideoKind kind, std::int32_t fps, std::int32_t scale,
                       std::int32_t threads)
{
    av_log_set_level(getenv("VLOG") ? AV_LOG_VERBOSE : AV_LOG_QUIET);  // every failure is told in this tool's words
    write_error = nullptr;
    frame_scale = scale;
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

    const char* why = open_video(kind, fps, threads);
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

const char* video_add_frame(const std::uint8_t* pixels, const std::uint8_t rgb[256][3])
{
    sigset_t old = block_signals();
    const char* why = nullptr;
    // The encoder may still hold the frame's buffers: new ones if so.
    if (av_frame_make_writable(video.frame) < 0 || av_frame_make_writable(rgb_frame) < 0) {
        why = out_of_memory();
    } else {
        AVFrame* f = rgb_frame;
        const auto row_bytes = static_cast<std::size_t>(f->width) * 4;
        for (std::int32_t y = 0; y < f->height; ++y) {
            std::uint8_t* row = f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0];
            if (y % frame_scale == 0)
                fill_row(pixels + y / frame_scale * SCREEN_WIDTH, rgb, row);
            else
                std::memcpy(row, row - f->linesize[0], row_bytes);
        }
        if (to_yuv)
            sws_scale(to_yuv, f->data, f->linesize, 0, f->height, video.frame->data,
                      video.frame->linesize);
        video.frame->pts = video.next_pts++;
        why = encode(video, video.frame);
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
    sigset_t old = block_signals();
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
        if (s->frame == rgb_frame)
            rgb_frame = nullptr;
        av_frame_free(&s->frame);
        *s = Stream{};
    }
    av_frame_free(&rgb_frame);
    sws_freeContext(to_yuv);
    to_yuv = nullptr;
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
    sigset_t old = block_signals();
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
    sigset_t old = block_signals();
    free_all();
    restore_signals(old);
}
