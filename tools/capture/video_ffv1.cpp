// SPDX-License-Identifier: MIT
// FFV1 frames coded by the workers, through encoders lent a frame at a time.
#include "video_ffv1.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "video_picture.h"
#include "video_reason.h"

// What a worker keeps from one frame to the next.
struct Worker {
    AVFrame* bgr0;
    AVPacket* packet;
    char reason[REASON_BYTES];
};

static VideoFormat format;
static Ffv1Plan plan;
static AVCodecContext* first;  // the stream's: its header is every encoder's
static AVCodecParameters* parameters;
static AVPacket* packet;       // the committing thread's
static std::int64_t next_pts;
static std::vector<Worker> workers;  // by the worker's number
// Encoders lent to the workers a frame at a time (under lock).
static std::vector<AVCodecContext*> made, idle;
static std::mutex lock;
static std::condition_variable returned;
static char reason[REASON_BYTES];

const char* ffv1_start(const VideoFormat& f, const Ffv1Plan& p, std::int32_t worker_count)
{
    format = f;
    plan = p;
    if (!(first = new_encoder("ffv1", f.kind, reason)))
        return reason;
    workers.assign(static_cast<std::size_t>(worker_count), Worker{});
    set_ffv1(first, f, 1);
    errno = 0;
    int status = avcodec_open2(first, first->codec, nullptr);
    if (status < 0)
        return video_say("the video", status, reason);
    if (!(parameters = avcodec_parameters_alloc()) || avcodec_parameters_from_context(parameters, first) < 0 ||
        !(packet = av_packet_alloc()))
        return OUT_OF_MEMORY;
    return nullptr;
}

StreamSource ffv1_source()
{
    return {parameters, first->time_base, 0, 1};
}

// An encoder for one frame: an idle one, a new one while fewer than the
// plan's exist, else the next one given back. Null with *why on failure.
static AVCodecContext* borrow(Worker& me, const char** why)
{
    std::unique_lock<std::mutex> hold(lock);
    returned.wait(hold, [] { return !idle.empty() || made.size() < static_cast<std::size_t>(plan.encoders); });
    if (!idle.empty()) {
        AVCodecContext* c = idle.back();
        idle.pop_back();
        return c;
    }
    AVCodecContext* c = avcodec_alloc_context3(first->codec);
    *why = c ? nullptr : OUT_OF_MEMORY;
    if (c) {
        set_ffv1(c, format, plan.threads);
        errno = 0;
        int status = avcodec_open2(c, first->codec, nullptr);
        if (status < 0)
            *why = video_say("the video", status, me.reason);
        else if (c->extradata_size != first->extradata_size ||
                 std::memcmp(c->extradata, first->extradata, static_cast<std::size_t>(first->extradata_size)) != 0)
            *why = "the FFV1 encoders disagree";
    }
    if (*why) {
        avcodec_free_context(&c);  // and the next worker tries again, or stops too
        return nullptr;
    }
    made.push_back(c);
    return c;
}

static void give_back(AVCodecContext* c)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        idle.push_back(c);
    }
    returned.notify_one();
}

const char* ffv1_prepare(std::int32_t worker, const std::uint8_t* pixels, const std::uint8_t rgb[256][3], Bytes* out)
{
    Worker& me = workers[static_cast<std::size_t>(worker)];
    // On a worker's first frame; what a failure leaves is freed with the rest.
    if (!me.bgr0)
        me.bgr0 = new_picture(AV_PIX_FMT_BGR0, format.scale, SCREEN_HEIGHT);
    if (!me.packet)
        me.packet = av_packet_alloc();
    if (!me.bgr0 || !me.packet || av_frame_make_writable(me.bgr0) < 0)
        return OUT_OF_MEMORY;
    fill_bgr0(me.bgr0, pixels, rgb, format.scale, 0);
    // FFV1 codes the frame in one packet, holding none back.
    const char* why = nullptr;
    AVCodecContext* c = borrow(me, &why);
    if (!c)
        return why;
    errno = 0;
    int status = avcodec_send_frame(c, me.bgr0);
    if (status >= 0)
        status = avcodec_receive_packet(c, me.packet);
    give_back(c);
    if (status < 0)
        return video_say("the video", status, me.reason);
    out->size = 0;
    bool kept = append(out, me.packet->data, static_cast<std::size_t>(me.packet->size));
    av_packet_unref(me.packet);
    return kept ? nullptr : OUT_OF_MEMORY;
}

const char* ffv1_add(const Bytes& prepared)
{
    if (av_new_packet(packet, static_cast<int>(prepared.size)) < 0)
        return OUT_OF_MEMORY;
    std::memcpy(packet->data, prepared.data, prepared.size);
    packet->pts = packet->dts = next_pts++;
    packet->flags |= AV_PKT_FLAG_KEY;
    return mux_write(MUX_VIDEO, packet);
}

void ffv1_stop()
{
    // The workers are done: their encoders and pictures go too.
    for (AVCodecContext*& c : made)
        avcodec_free_context(&c);  // joins its threads
    made.clear();
    idle.clear();
    for (Worker& me : workers) {
        av_frame_free(&me.bgr0);
        av_packet_free(&me.packet);
    }
    workers.clear();
    avcodec_free_context(&first);
    avcodec_parameters_free(&parameters);
    av_packet_free(&packet);
    next_pts = 0;
}
