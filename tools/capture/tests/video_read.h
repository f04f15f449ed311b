// SPDX-License-Identifier: MIT
// A video file read back with libavformat and libavcodec, for the tests:
// every frame as RGB and every sample, with the streams' timing, and the
// demo's own frames and samples to compare them with.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "effects/palette.h"
#include "main/core.h"
#include "main/geometry.h"
#include "music/synth.h"
#include "video_out.h"

struct DecodedVideo {
    bool ok = false;
    std::string error;
    std::string video_codec, audio_codec, pixel_format;
    int width = 0, height = 0;
    AVRational frame_rate{0, 1};      // the stream's average frame rate
    double duration = 0;              // of the file, s
    std::vector<std::vector<std::uint8_t>> frames;  // RGB24, width * height * 3 each
    std::vector<double> frame_times;  // s
    double last_frame_end = 0;        // s: the last frame's time and duration
    int sample_rate = 0;
    int audio_frame_size = 0;         // samples of the longest decoded audio frame
    std::vector<std::int16_t> samples;  // mono, at sample_rate (FLAC: exactly as coded)
    double first_sample_time = 0;     // s
    std::vector<std::uint8_t> head;   // the file's first bytes
    double video_bytes = 0;           // the video stream's packets
    std::vector<double> key_times;    // s: the video packets marked as key frames
    double squared_error = 0;         // with a reference: summed over every byte of every frame
    double compared_bytes = 0;
};

// The expected frame i as RGB24, for a comparison that keeps no frames.
using ReferenceFrames = std::function<std::vector<std::uint8_t>(std::size_t i)>;

// The RGB PSNR of all the frames compared together, dB.
inline double overall_psnr(const DecodedVideo& d)
{
    return 10.0 * std::log10(255.0 * 255.0 * d.compared_bytes / d.squared_error);
}

namespace video_read_detail {

inline bool fail(DecodedVideo* out, const char* what, int status)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(status, text, sizeof text);
    out->error = std::string(what) + ": " + text;
    return false;
}

// The frame as packed RGB through libswscale (an exact copy from RGB),
// YUV with the colours the stream states and the ffmpeg program's default
// scaling (bicubic), so that its PSNR is the one ffmpeg's psnr filter tells;
// kept, or compared with reference's frame and dropped.
inline bool take_picture(const AVFrame* f, DecodedVideo* out, const ReferenceFrames& reference)
{
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(f->width) * f->height * 3);
    {
        SwsContext* sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                         f->width, f->height, AV_PIX_FMT_RGB24,
                                         SWS_BICUBIC,
                                         nullptr, nullptr, nullptr);
        if (!sws)
            return false;
        int space = f->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
        const int* table = sws_getCoefficients(space);
        sws_setColorspaceDetails(sws, table, f->color_range == AVCOL_RANGE_JPEG, table, 1, 0,
                                 1 << 16, 1 << 16);
        std::uint8_t* planes[1] = {rgb.data()};
        int strides[1] = {f->width * 3};
        sws_scale(sws, f->data, f->linesize, 0, f->height, planes, strides);
        sws_freeContext(sws);
    }
    if (!reference) {
        out->frames.push_back(std::move(rgb));
        return true;
    }
    std::vector<std::uint8_t> expected = reference(out->frame_times.size() - 1);
    for (std::size_t i = 0; i < rgb.size() && i < expected.size(); ++i) {
        double d = static_cast<double>(rgb[i]) - static_cast<double>(expected[i]);
        out->squared_error += d * d;
    }
    out->compared_bytes += static_cast<double>(rgb.size());
    return true;
}

}  // namespace video_read_detail

// Reads path whole. out->ok tells whether it could; out->error why not.
inline DecodedVideo read_video(const std::string& path, const ReferenceFrames& reference = {})
{
    using namespace video_read_detail;
    DecodedVideo out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        out.head.resize(4096);
        out.head.resize(std::fread(out.head.data(), 1, out.head.size(), f));
        std::fclose(f);
    }
    AVFormatContext* file = nullptr;
    int status = avformat_open_input(&file, path.c_str(), nullptr, nullptr);
    if (status < 0) {
        fail(&out, "open", status);
        return out;
    }
    AVCodecContext* decoders[2] = {nullptr, nullptr};  // video, audio
    AVStream* streams[2] = {nullptr, nullptr};
    SwrContext* to_s16 = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool good = (status = avformat_find_stream_info(file, nullptr)) >= 0 || fail(&out, "stream info", status);
    for (int k = 0; good && k < 2; ++k) {
        AVMediaType type = k == 0 ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
        int index = av_find_best_stream(file, type, -1, -1, nullptr, 0);
        if (index < 0) {
            good = fail(&out, k == 0 ? "no video stream" : "no audio stream", index);
            break;
        }
        streams[k] = file->streams[index];
        const AVCodec* codec = avcodec_find_decoder(streams[k]->codecpar->codec_id);
        decoders[k] = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (decoders[k])
            decoders[k]->pkt_timebase = streams[k]->time_base;  // for the skipped samples' time
        good = decoders[k] && avcodec_parameters_to_context(decoders[k], streams[k]->codecpar) >= 0 &&
               (status = avcodec_open2(decoders[k], codec, nullptr)) >= 0;
        if (!good)
            fail(&out, "decoder", status);
    }
    if (good) {
        out.video_codec = avcodec_get_name(streams[0]->codecpar->codec_id);
        out.audio_codec = avcodec_get_name(streams[1]->codecpar->codec_id);
        const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(streams[0]->codecpar->format));
        out.pixel_format = format ? format : "";
        out.width = streams[0]->codecpar->width;
        out.height = streams[0]->codecpar->height;
        out.frame_rate = streams[0]->avg_frame_rate;
        out.duration = file->duration > 0 ? static_cast<double>(file->duration) / AV_TIME_BASE : 0;
        out.sample_rate = decoders[1]->sample_rate;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        good = swr_alloc_set_opts2(&to_s16, &mono, AV_SAMPLE_FMT_S16, decoders[1]->sample_rate,
                                   &decoders[1]->ch_layout, decoders[1]->sample_fmt,
                                   decoders[1]->sample_rate, 0, nullptr) >= 0 &&
               swr_init(to_s16) >= 0;
    }
    bool audio_started = false;
    // Every packet, then the end for both decoders.
    for (bool more = good; good;) {
        int k = -1;
        if (more) {
            status = av_read_frame(file, packet);
            if (status == AVERROR_EOF) {
                more = false;
            } else if (status < 0) {
                good = fail(&out, "read", status);
                break;
            } else {
                k = packet->stream_index == streams[0]->index ? 0
                    : packet->stream_index == streams[1]->index ? 1 : -1;
                if (k < 0) {
                    av_packet_unref(packet);
                    continue;
                }
                if (k == 0) {
                    out.video_bytes += packet->size;
                    if (packet->flags & AV_PKT_FLAG_KEY)
                        out.key_times.push_back(static_cast<double>(packet->pts) * av_q2d(streams[0]->time_base));
                }
            }
        }
        for (int d = 0; d < 2; ++d) {
            if (more && d != k)
                continue;
            status = avcodec_send_packet(decoders[d], more ? packet : nullptr);
            if (status < 0 && status != AVERROR_EOF) {
                good = fail(&out, "decode", status);
                break;
            }
            while ((status = avcodec_receive_frame(decoders[d], frame)) >= 0) {
                // The audio's own time: moved past the samples the codec skips.
                std::int64_t ts = d == 1 && frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
                double at = static_cast<double>(ts) * av_q2d(streams[d]->time_base);
                if (d == 0) {
                    out.frame_times.push_back(at);
                    out.last_frame_end =
                        at + static_cast<double>(frame->pkt_duration) * av_q2d(streams[d]->time_base);
                    if (!take_picture(frame, &out, reference))
                        good = false;
                } else {
                    if (!audio_started)
                        out.first_sample_time = at;
                    audio_started = true;
                    if (frame->nb_samples > out.audio_frame_size)
                        out.audio_frame_size = frame->nb_samples;
                    std::vector<std::int16_t> s(static_cast<std::size_t>(frame->nb_samples) + 64);
                    auto* to = reinterpret_cast<std::uint8_t*>(s.data());
                    int n = swr_convert(to_s16, &to, static_cast<int>(s.size()),
                                        const_cast<const std::uint8_t**>(frame->extended_data),
                                        frame->nb_samples);
                    if (n > 0)
                        out.samples.insert(out.samples.end(), s.begin(), s.begin() + n);
                }
                av_frame_unref(frame);
            }
            if (status != AVERROR(EAGAIN) && status != AVERROR_EOF)
                good = fail(&out, "decode", status);
        }
        av_packet_unref(packet);
        if (!more)
            break;
    }
    out.ok = good;
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&to_s16);
    for (AVCodecContext*& d : decoders)
        avcodec_free_context(&d);
    avformat_close_input(&file);
    return out;
}

// The times of the key frames that the index of path lists for its video
// (MP4: decoding times; Matroska reads its cues at the first seek), s.
inline std::vector<double> index_key_times(const std::string& path)
{
    std::vector<double> times;
    AVFormatContext* file = nullptr;
    if (avformat_open_input(&file, path.c_str(), nullptr, nullptr) < 0)
        return times;
    int index = avformat_find_stream_info(file, nullptr) >= 0
                    ? av_find_best_stream(file, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    if (index >= 0 && av_seek_frame(file, index, 0, AVSEEK_FLAG_BACKWARD) >= 0) {
        AVStream* stream = file->streams[index];
        for (int e = 0; e < avformat_index_get_entries_count(stream); ++e) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, e);
            if (entry->flags & AVINDEX_KEYFRAME)
                times.push_back(static_cast<double>(entry->timestamp) * av_q2d(stream->time_base));
        }
    }
    avformat_close_input(&file);
    return times;
}

// The first video frame decoded after seeking path to seconds (to the key
// frame at or before it, as a player does): its time in *time and its
// picture; false when the seek or the decoding fails.
inline bool frame_after_seek(const std::string& path, double seconds, double* time, std::vector<std::uint8_t>* rgb)
{
    using namespace video_read_detail;
    AVFormatContext* file = nullptr;
    if (avformat_open_input(&file, path.c_str(), nullptr, nullptr) < 0)
        return false;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int index = avformat_find_stream_info(file, nullptr) >= 0
                    ? av_find_best_stream(file, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    AVStream* stream = index >= 0 ? file->streams[index] : nullptr;
    const AVCodec* codec = stream ? avcodec_find_decoder(stream->codecpar->codec_id) : nullptr;
    bool good = codec && (decoder = avcodec_alloc_context3(codec)) &&
                avcodec_parameters_to_context(decoder, stream->codecpar) >= 0 &&
                avcodec_open2(decoder, codec, nullptr) >= 0 &&
                av_seek_frame(file, index, static_cast<std::int64_t>(seconds / av_q2d(stream->time_base)),
                              AVSEEK_FLAG_BACKWARD) >= 0;
    bool found = false;
    while (good && !found && av_read_frame(file, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder, packet) < 0)
            good = false;
        av_packet_unref(packet);
        if (good && avcodec_receive_frame(decoder, frame) >= 0) {
            DecodedVideo d;
            found = take_picture(frame, &d, {});
            if (found) {
                *time = static_cast<double>(frame->best_effort_timestamp) * av_q2d(stream->time_base);
                *rgb = std::move(d.frames[0]);
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&file);
    return good && found;
}

// The library's frame at time_ms as RGB24, each pixel a scale x scale block.
inline std::vector<std::uint8_t> demo_frame_rgb(std::int32_t time_ms, std::int32_t scale)
{
    std::vector<std::uint8_t> pixels(SCREEN_PIXELS);
    std::uint8_t rgb[256][3];
    render_frame(pixels.data(), time_ms);
    compute_palette(time_ms, rgb);
    std::int32_t w = SCREEN_WIDTH * scale, h = SCREEN_HEIGHT * scale;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 3);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            std::memcpy(&out[(static_cast<std::size_t>(y) * w + x) * 3],
                        rgb[pixels[static_cast<std::size_t>(y / scale * SCREEN_WIDTH + x / scale)]], 3);
    return out;
}

// Peak signal-to-noise ratio of a against b over all three channels, dB;
// 99 for equal pictures.
inline double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    double mse = sum / static_cast<double>(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Samples first .. first + count - 1, played from sample 0 as the demo does.
inline std::vector<std::int16_t> demo_samples(std::int32_t first, std::int32_t count)
{
    sample_clock = last_beat = kick_counter = 0;
    std::vector<std::uint8_t> bytes(2 * static_cast<std::size_t>(first + count));
    audio_callback(nullptr, bytes.data(), static_cast<int>(bytes.size()));
    std::vector<std::int16_t> out(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* b = &bytes[2 * static_cast<std::size_t>(first + i)];
        out[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | b[1] << 8));
    }
    return out;
}

// A lossless .mkv that should hold exactly the demo's frames at start_ms +
// floor(i * 1000 / fps) and its samples from floor(start_ms * 11025 / 1000)
// on, as long as the frames last.
inline void expect_exact_mkv(const DecodedVideo& d, std::int32_t start_ms, std::int32_t fps, std::int32_t scale,
                             std::int32_t frames)
{
    EXPECT_EQ(d.video_codec, "ffv1");
    EXPECT_TRUE(d.pixel_format == "bgr0" || d.pixel_format == "0rgb") << d.pixel_format;  // as the host orders it
    EXPECT_EQ(d.audio_codec, "flac");
    EXPECT_EQ(d.width, SCREEN_WIDTH * scale);
    EXPECT_EQ(d.height, SCREEN_HEIGHT * scale);
    EXPECT_EQ(d.frame_rate.num, fps);
    EXPECT_EQ(d.frame_rate.den, 1);
    ASSERT_EQ(d.frames.size(), static_cast<std::size_t>(frames));
    for (std::int32_t i = 0; i < frames; ++i) {
        auto k = static_cast<std::size_t>(i);
        auto time_ms = static_cast<std::int32_t>(start_ms + static_cast<std::int64_t>(i) * 1000 / fps);
        // Matroska counts in milliseconds.
        EXPECT_NEAR(d.frame_times[k], static_cast<double>(i) / fps, 0.0005) << "frame " << i;
        EXPECT_TRUE(d.frames[k] == demo_frame_rgb(time_ms, scale)) << "frame " << i;
    }
    auto first = static_cast<std::int32_t>(static_cast<std::int64_t>(start_ms) * SAMPLE_RATE / 1000);
    auto count = static_cast<std::int32_t>(video_samples_before(frames, fps));
    EXPECT_EQ(d.sample_rate, SAMPLE_RATE);
    EXPECT_EQ(d.first_sample_time, 0.0);
    EXPECT_TRUE(d.samples == demo_samples(first, count)) << d.samples.size() << " samples, not " << count;
}
