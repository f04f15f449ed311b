// SPDX-License-Identifier: MIT
// The chunk pool: its slots, each frame queued for one, the frames given
// back for the next, and the chunks' packets written in order.
#include "video_chunks.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "video_log.h"
#include "video_picture.h"
#include "video_reason.h"

static constexpr int STRIP_ROWS = 16;  // screen rows converted to yuv420p at a time (divides 240)

// A thread of the pool's with the encoder of its chunk.
struct Slot {
    pthread_t thread;
    bool started;
    std::int64_t chunk;          // the chunk it takes frames for (under lock)
    std::deque<Source*> frames;  // queued for it, in order (under lock)
    std::vector<Source*> kept;   // two passes: the chunk's frames, for the second
    AVCodecContext* codec;
    bool fed;             // its encoder has had a frame
    AVFrame *yuv, *bgr0;  // the encoder's input, and a strip of it in BGR0
    SwsContext* to_yuv;
    AVPacket* packet;
    char reason[REASON_BYTES];
};

// A chunk's packets, in the encoder's order and the stream's timestamps.
struct Chunk {
    std::vector<AVPacket*> packets;
    bool done;  // under lock
};

static VideoFormat format;
static const LossyCodec* codec;
static ChunkPlan plan;
static AVCodecParameters* parameters;  // the stream's, from a first encoder
static std::vector<Slot> slots;
static std::vector<Chunk> chunks;
static std::vector<Source*> spare;    // frames free for the next (under lock)
static std::int64_t queued, written;  // frames given, chunks in the file (the committing thread's)
static void (*told)(std::int64_t frames);  // of the frames in the file, or null
static bool stopping, ending;  // under lock; ending: no more frames
static const char* failed;     // the first slot's failure (under lock)
static char reason[REASON_BYTES];  // the committing thread's
static std::mutex lock;
static std::condition_variable slot_wake, committer_wake;

static const char* STOPPED = "stopped";  // another slot failed, or the pool stops

// The frame into the slot's yuv420p picture, in strips of STRIP_ROWS
// screen rows, so that no whole RGB frame is held.
static const char* convert_frame(Slot& me, const Source& s)
{
    AVFrame* f = me.bgr0;
    if (av_frame_make_writable(me.yuv) < 0 || av_frame_make_writable(f) < 0)
        return OUT_OF_MEMORY;
    for (std::int32_t top = 0; top < me.yuv->height; top += f->height) {
        fill_bgr0(f, s.pixels, s.rgb, format.scale, top);
        sws_scale(me.to_yuv, f->data, f->linesize, top, f->height, me.yuv->data, me.yuv->linesize);
    }
    return nullptr;
}

// The slot's encoder for a chunk; pass 1 or 2 of two (0: the only one),
// pass 2 reading stats, the first pass's log.
static const char* open_encoder(Slot& me, int pass, char* stats)
{
    if (!(me.codec = new_encoder(codec->encoder, format.kind, me.reason)))
        return me.reason;
    AVCodecContext* c = me.codec;
    me.fed = false;
    set_lossy(c, format, *codec, plan.encoder_threads, plan.lag, static_cast<std::int32_t>(plan.chunk_frames), pass);
    c->stats_in = stats;  // read while it opens
    errno = 0;
    int status = avcodec_open2(c, c->codec, nullptr);
    c->stats_in = nullptr;
    if (status < 0)
        return video_say("the video", status, me.reason);
    // The stream's header is the first encoder's: every one must agree.
    const AVCodecParameters* first = parameters;
    if (first && (c->extradata_size != first->extradata_size ||
                  (first->extradata_size > 0 &&
                   std::memcmp(c->extradata, first->extradata, static_cast<std::size_t>(first->extradata_size)) != 0)))
        return "the video encoders disagree";
    return nullptr;
}

// Frees the slot's encoder, joining its threads. One that must be told of
// its stream's end (SVT-AV1 waits for it in its close, forever, and in the
// end of a stream of no frame) is given a black frame if it had none, then
// the end, and what it still makes is thrown away.
static void close_encoder(Slot& me)
{
    if (me.codec && codec->told_the_end) {
        AVFrame* f = me.yuv;
        const std::ptrdiff_t lines[4] = {f->linesize[0], f->linesize[1], f->linesize[2], 0};
        int status = 0;
        if (!me.fed && (status = av_frame_make_writable(f)) >= 0 &&
            (status = av_image_fill_black(f->data, lines, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, f->width,
                                          f->height)) >= 0) {
            f->pts = 0;
            status = avcodec_send_frame(me.codec, f);
        }
        if (status >= 0)
            status = avcodec_send_frame(me.codec, nullptr);
        while (status >= 0 && avcodec_receive_packet(me.codec, me.packet) >= 0)
            av_packet_unref(me.packet);
    }
    avcodec_free_context(&me.codec);
}

// Sends frame (null: the end) to the slot's encoder and keeps its packets
// in chunk c, timed from the video's first frame.
static const char* encode_frame(Slot& me, std::int64_t c, AVFrame* frame)
{
    errno = 0;
    int status = avcodec_send_frame(me.codec, frame);
    me.fed = me.fed || (frame && status >= 0);
    while (status >= 0) {
        status = avcodec_receive_packet(me.codec, me.packet);
        if (status < 0)
            break;
        AVPacket* p = me.packet;
        p->pts += c * plan.chunk_frames;
        p->dts += c * plan.chunk_frames;
        AVPacket* kept = av_packet_clone(p);
        av_packet_unref(p);
        if (!kept)
            return OUT_OF_MEMORY;
        chunks[static_cast<std::size_t>(c)].packets.push_back(kept);
    }
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
        return nullptr;
    return video_say("the video", status, me.reason);
}

// The next frame queued for the slot, or null at the end of the frames;
// *why STOPPED when the pool stops.
static Source* take_frame(Slot& me, const char** why)
{
    std::unique_lock<std::mutex> hold(lock);
    slot_wake.wait(hold, [&me] { return stopping || ending || !me.frames.empty(); });
    if (stopping)
        *why = STOPPED;
    if (stopping || me.frames.empty())
        return nullptr;
    Source* s = me.frames.front();
    me.frames.pop_front();
    return s;
}

static void give_back(Source* s)
{
    std::lock_guard<std::mutex> hold(lock);
    spare.push_back(s);
}

// One pass over chunk c's frames: as they come (the first pass, or the
// only one: count of them unless the frames end first), or those kept from
// the first pass.
static const char* pass_over(Slot& me, std::int64_t c, std::int64_t count, bool from_kept)
{
    bool keep = !from_kept && codec->passes == 2;
    if (from_kept)
        count = static_cast<std::int64_t>(me.kept.size());
    for (std::int64_t i = 0; i < count; ++i) {
        const char* stopped = nullptr;
        Source* s = from_kept ? me.kept[static_cast<std::size_t>(i)] : take_frame(me, &stopped);
        if (stopped)
            return stopped;
        if (!s)
            break;
        if (keep)
            me.kept.push_back(s);
        const char* why = convert_frame(me, *s);
        me.yuv->pts = i;
        if (!why)
            why = encode_frame(me, c, me.yuv);
        if (!keep)
            give_back(s);
        if (from_kept)
            me.kept[static_cast<std::size_t>(i)] = nullptr;  // the spare's now
        if (why)
            return why;
    }
    if (from_kept)
        me.kept.clear();
    return encode_frame(me, c, nullptr);
}

static const char* encode_chunk(Slot& me, std::int64_t c)
{
    std::int64_t count = std::min(plan.chunk_frames, format.frames - c * plan.chunk_frames);
    // No encoder for a chunk past the end of the frames.
    const char* why = nullptr;
    Source* first = take_frame(me, &why);
    if (!first)
        return why;
    {
        std::lock_guard<std::mutex> hold(lock);
        me.frames.push_front(first);
    }
    bool two = codec->passes == 2;
    why = open_encoder(me, two ? 1 : 0, nullptr);
    if (!why)
        why = pass_over(me, c, count, false);
    if (!why && two) {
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
    Slot& me = slots[static_cast<std::size_t>(k)];
    for (std::int64_t c = k; c < plan.chunk_count; c += plan.slots) {
        {
            std::lock_guard<std::mutex> hold(lock);
            me.chunk = c;  // the committing thread may queue its frames
        }
        committer_wake.notify_all();
        const char* why = encode_chunk(me, c);
        std::lock_guard<std::mutex> hold(lock);
        if (why) {
            if (!failed && why != STOPPED)
                failed = why;
            stopping = true;
            slot_wake.notify_all();
            committer_wake.notify_all();
            return nullptr;
        }
        chunks[static_cast<std::size_t>(c)].done = true;
        committer_wake.notify_all();
    }
    return nullptr;
}

static const char* make_slot(Slot& me)
{
    me.chunk = -1;
    me.yuv = new_picture(AV_PIX_FMT_YUV420P, format.scale, SCREEN_HEIGHT);
    me.bgr0 = new_picture(AV_PIX_FMT_BGR0, format.scale, STRIP_ROWS);
    me.packet = av_packet_alloc();
    int width = SCREEN_WIDTH * format.scale, height = SCREEN_HEIGHT * format.scale;
    me.to_yuv = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                               nullptr, nullptr);
    if (!me.yuv || !me.bgr0 || !me.packet || !me.to_yuv)
        return OUT_OF_MEMORY;
    // RGB in the full range to BT.709 in the studio range (16 .. 235).
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(me.to_yuv, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    return nullptr;
}

const char* chunks_start(const VideoFormat& f, const LossyCodec& c, const ChunkPlan& p)
{
    format = f;
    codec = &c;
    plan = p;
    slots.assign(static_cast<std::size_t>(plan.slots), Slot{});
    chunks.assign(static_cast<std::size_t>(plan.chunk_count), Chunk{});
    for (Slot& me : slots)
        if (const char* why = make_slot(me))
            return why;
    // The stream's parameters; this encoder only describes the others.
    Slot& first = slots[0];
    video_log_hush();
    const char* why = open_encoder(first, 0, nullptr);
    video_log_end();
    if (why) {
        std::snprintf(reason, sizeof reason, "%s", why);
        return reason;
    }
    if (!(parameters = avcodec_parameters_alloc()) || avcodec_parameters_from_context(parameters, first.codec) < 0)
        return OUT_OF_MEMORY;
    close_encoder(first);
    malloc_trim(0);  // its blocks given back before the slots' encoders take theirs (SVT-AV1: 90 MiB at scale 8)
    for (std::int32_t k = 0; k < plan.slots; ++k) {
        Slot& me = slots[static_cast<std::size_t>(k)];
        if (pthread_create(&me.thread, nullptr, run_slot, reinterpret_cast<void*>(std::intptr_t{k})) != 0)
            return "cannot start the encoder threads";
        me.started = true;
    }
    return nullptr;
}

StreamSource chunks_source()
{
    return {parameters, AVRational{1, format.fps}, 0, 1};
}

void chunks_open(void (*written_frames)(std::int64_t frames))
{
    if ((told = written_frames))
        told(0);
}

const char* chunks_prepare(const std::uint8_t* pixels, const std::uint8_t rgb[256][3], Bytes* out)
{
    out->size = 0;
    bool kept = append(out, pixels, SCREEN_PIXELS) && append(out, &rgb[0][0], sizeof(Source::rgb));
    return kept ? nullptr : OUT_OF_MEMORY;
}

// Writes the chunks that are done, in order; with all, waits for every
// chunk. Called with lock held.
static const char* write_chunks(std::unique_lock<std::mutex>& hold, bool all)
{
    while (written < plan.chunk_count) {
        if (all)
            committer_wake.wait(hold, [] { return failed || chunks[static_cast<std::size_t>(written)].done; });
        if (failed) {
            std::snprintf(reason, sizeof reason, "%s", failed);  // kept past the slots
            return reason;
        }
        Chunk& c = chunks[static_cast<std::size_t>(written)];
        if (!c.done)
            return nullptr;
        hold.unlock();
        const char* why = nullptr;
        for (AVPacket*& p : c.packets) {
            if (!why)
                why = mux_write(MUX_VIDEO, p);
            av_packet_free(&p);
        }
        c.packets.clear();
        ++written;
        if (!why && told)
            told(std::min(written * plan.chunk_frames, format.frames));
        hold.lock();
        if (why)
            return why;
    }
    return nullptr;
}

const char* chunks_add(const Bytes& prepared)
{
    std::int64_t c = queued++ / plan.chunk_frames;
    Slot& slot = slots[static_cast<std::size_t>(c % plan.slots)];
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        if (const char* why = write_chunks(hold, false))
            return why;
        if (slot.chunk == c)
            break;
        committer_wake.wait(hold);
    }
    Source* s = nullptr;
    if (!spare.empty()) {
        s = spare.back();
        spare.pop_back();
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

const char* chunks_finish()
{
    std::unique_lock<std::mutex> hold(lock);
    ending = true;
    slot_wake.notify_all();
    return write_chunks(hold, true);
}

void chunks_stop()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    slot_wake.notify_all();
    for (Slot& me : slots) {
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
    slots.clear();
    for (Chunk& c : chunks)
        for (AVPacket*& p : c.packets)
            av_packet_free(&p);
    chunks.clear();
    for (Source* s : spare)
        std::free(s);
    spare.clear();
    avcodec_parameters_free(&parameters);
    queued = written = 0;
    told = nullptr;
    stopping = ending = false;
    failed = nullptr;
}
