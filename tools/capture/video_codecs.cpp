// SPDX-License-Identifier: MIT
// The containers, the lossy encoders' settings and the video's own.
#include "video_codecs.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <cstring>

#include "main/geometry.h"
#include "music/synth.h"
#include "video_reason.h"

static constexpr int AAC_BIT_RATE = 64000;  // mono at 11025 Hz
// Opus at 48000 Hz (its rates do not include 11025 Hz), mono, for a
// chiptune of 11025 Hz: the rate past which each step of 16 kbit/s brings
// the decoded sound's spectrum less than 0.5 dB closer to the exact
// samples' (bench/README.md has the table).
static constexpr int OPUS_BIT_RATE = 48000;
static constexpr int FFV1_SLICES = 16;  // 4 x 4, each coded by any thread

const Container CONTAINERS[3] = {
    {"matroska", "flac", SAMPLE_RATE, 0, -1},       // .mkv: FFV1 and FLAC, exact
    {"mp4", "aac", SAMPLE_RATE, AAC_BIT_RATE, 0},  // .mp4: H.264 and AAC
    {"webm", "libopus", 48000, OPUS_BIT_RATE, 1},  // .webm: VP9 and Opus
};

const LossyCodec LOSSY_CODECS[3] = {
    // x264 veryfast tuned for flat, hard-edged pictures (High profile), its
    // CRF for 39.4 dB of RGB PSNR against the exact frames at each scale
    // (39.6, 39.5, 39.6 and 39.7 dB at scales 1 to 4; more past them),
    // within 1.1 x the bytes that x264 medium needs for the same PSNR
    // (bench/README.md has the table): the same picture in more pixels
    // takes a higher CRF.
    // Three threads each: five chunks of 10 s at once fill 15 cores. Its
    // lookahead on the encoding threads: a lookahead thread of its own makes
    // the last frames of a chunk depend on when they came.
    {.encoder = "libx264",
     .passes = 1,
     .threads = 3,
     .rows_per_thread = 0,
     .quality_alone = false,
     .bytes = 8LL << 20,
     .bytes_per_pixel = 80,
     .thread_bytes_per_pixel = 16,
     .lag_option = nullptr,
     .lag = 0,
     .short_lag = 0,
     .short_bytes_per_pixel = 0,
     .quality_option = "crf",
     .quality = {15, 19, 20, 23, 23, 23, 23, 23},
     .options = {{"preset", "veryfast"},
                 {"tune", "animation"},
                 {"profile", "high"},
                 {"x264-params", "sync-lookahead=0"}}},
    // libvpx in good quality, two passes over each chunk so that it places
    // hidden reference frames (which one pass does not): at each scale
    // above the .mp4's PSNR (39.7, 39.9, 39.8 and 39.8 dB at scales 1 to 4)
    // and within 1.1 x the bytes of one pass at cpu-used 2 for the same
    // PSNR, and no less than the .mp4 in SSIM either; one row thread per two
    // rows of 64-pixel superblocks (past that they gain nothing and lose
    // time, measured), which change no byte. Looking 16 frames ahead for
    // its hidden references: the same stream as 25 at scales 1 to 4 in less
    // memory, and at scale 8 one such encoder fits, a better picture than
    // looking 10 ahead at the same CRF (bench/README.md); 10 where memory
    // is shorter still.
    {.encoder = "libvpx-vp9",
     .passes = 2,
     .threads = 0,
     .rows_per_thread = 128,
     .quality_alone = true,
     .bytes = 40LL << 20,
     .bytes_per_pixel = 110,
     .thread_bytes_per_pixel = 0,
     .lag_option = "lag-in-frames",
     .lag = 16,
     .short_lag = 10,
     .short_bytes_per_pixel = 97,
     .quality_option = "crf",
     .quality = {20, 27, 33, 40, 40, 40, 40, 40},
     .options = {{"deadline", "good"},
                 {"cpu-used", "5"},  // 0 .. 5 in good quality
                 {"row-mt", "1"},
                 {"auto-alt-ref", "1"},
                 {"arnr-maxframes", "3"},  // frames averaged into one: more blur the fine streaks
                 {"enable-tpl", "0"}}},    // 8 % of the time for 0.5 % of the bytes
    // SVT-AV1 at preset 11 (0 slowest .. 13), its CRF for about 39.5 dB at
    // each scale (39.5 at scales 1 to 4; beyond 4 as at 4, not measured),
    // at scale 2 within 0.9 x the bytes of libvpx at cpu-used 2 in two
    // passes for the same PSNR. No frames looked ahead past its group of 16:
    // as many bytes, three quarters of the memory. Its packets do not depend
    // on its threads (its "logical processors", lp), one per 240 rows; it
    // starts some 16 threads of its own on one and 4 more for each other.
    // Closed before the end of its stream, it waits for it forever. Its
    // chunks always of 2 s: its own threads keep the cores busy on few, and
    // shorter ones cost it 1 to 3 % more bytes.
    {.encoder = "libsvtav1",
     .passes = 1,
     .threads = 0,
     .rows_per_thread = 240,
     .quality_alone = false,
     .bytes = 40LL << 20,
     .bytes_per_pixel = 91,
     .thread_bytes_per_pixel = 24,
     .lag_option = nullptr,
     .lag = 0,
     .short_lag = 0,
     .short_bytes_per_pixel = 0,
     .quality_option = "crf",
     .quality = {21, 32, 36, 41, 41, 41, 41, 41},
     .options = {{"preset", "11"}, {"svtav1-params", "lookahead=0"}},
     .threads_list = "svtav1-params",
     .threads_key = "lp",
     .started = 16,
     .started_per_thread = 4,
     .thread_bytes = 16LL << 20,
     .told_the_end = true,
     .long_chunks = true},
};

AVCodecContext* new_encoder(const char* name, VideoKind kind, char* reason)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        std::snprintf(reason, REASON_BYTES, "this FFmpeg has no %s encoder", name);
        return nullptr;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) {
        std::snprintf(reason, REASON_BYTES, "%s", OUT_OF_MEMORY);
        return nullptr;
    }
    const AVOutputFormat* format = av_guess_format(CONTAINERS[kind].muxer, nullptr, nullptr);
    if (format && (format->flags & AVFMT_GLOBALHEADER))
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return c;
}

static void set_picture(AVCodecContext* c, const VideoFormat& f, std::int32_t threads)
{
    c->width = SCREEN_WIDTH * f.scale;
    c->height = SCREEN_HEIGHT * f.scale;
    c->time_base = AVRational{1, f.fps};
    c->framerate = AVRational{f.fps, 1};
    c->thread_count = threads;
}

void set_lossy(AVCodecContext* c, const VideoFormat& f, const LossyCodec& codec, std::int32_t threads,
               std::int32_t lag, std::int32_t chunk_frames, int pass)
{
    set_picture(c, f, threads);
    // 4:2:0 with BT.709 colours in the studio range, stated in the stream,
    // so that every player shows the colours that were encoded. A key frame
    // starts each chunk (gop_size: the chunk's frames) and no other is asked for.
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->gop_size = chunk_frames;
    if (codec.quality_alone)
        c->bit_rate = 0;
    for (const EncoderOption* o = codec.options; o->name; ++o)
        av_opt_set(c->priv_data, o->name, o->value, 0);
    for (const EncoderOption* o = codec.options; codec.threads_list && o->name; ++o)
        if (std::strcmp(o->name, codec.threads_list) == 0) {
            char list[128];
            std::snprintf(list, sizeof list, "%s:%s=%d", o->value, codec.threads_key, static_cast<int>(threads));
            av_opt_set(c->priv_data, o->name, list, 0);
        }
    if (codec.lag_option)
        av_opt_set_int(c->priv_data, codec.lag_option, lag, 0);
    av_opt_set_int(c->priv_data, codec.quality_option, codec.quality[f.scale - 1], 0);
    c->flags |= pass == 1 ? AV_CODEC_FLAG_PASS1 : pass == 2 ? AV_CODEC_FLAG_PASS2 : 0;
}

void set_ffv1(AVCodecContext* c, const VideoFormat& f, std::int32_t threads)
{
    set_picture(c, f, threads);
    // RGB, its bytes in this order on any processor. Every frame a key
    // frame: each is coded by itself, so the workers code them all at once,
    // and the file can be cut at any frame.
    c->pix_fmt = AV_PIX_FMT_BGR0;
    c->level = 3;  // the version with slices
    c->slices = FFV1_SLICES;
    c->gop_size = 1;
    c->flags |= AV_CODEC_FLAG_BITEXACT;
}
