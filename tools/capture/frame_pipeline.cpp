#include "frame_pipeline.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "effects/palette.h"
#include "gif_anim.h"
#include "main/core.h"
#include "main/geometry.h"
#include "outdir.h"
#include "png_frame.h"
#include "progress.h"

static constexpr int GIF_SLOT = TEMP_SLOTS - 1;  // temporary-file slot of the GIF
static_assert(2 * MAX_JOBS <= GIF_SLOT, "every frame in flight has a slot of its own");

// One frame in flight. The rendering thread owns it until it is handed over
// (rendered), the encoder and the GIF writer read it until each is done, and
// it is free again once the frame is committed.
struct FrameSlot {
    std::uint8_t pixels[SCREEN_PIXELS];
    std::uint8_t rgb[PALETTE_ENTRIES][3];
    int fd;                   // its temporary PNG file
    bool png_done, gif_done;  // under pipeline_lock
    const char* why;          // a failure of this frame's files, or null
    const char* failed_path;
    char reason[160];
};

static std::vector<FrameSlot> frame_slots;
static std::mutex pipeline_lock;
// One wake-up per event, for the one kind of thread that waits for it.
static std::condition_variable frame_rendered;   // for the encoders
static std::condition_variable gif_frame_ready;  // for the GIF writer
static std::condition_variable frame_finished;   // for the rendering thread
// Under pipeline_lock:
static std::int64_t rendered = 0;    // frames 0 .. rendered - 1 handed over
static std::int64_t next_png = 0;    // the next frame an encoder takes
static std::int64_t next_gif = 0;    // the next frame the GIF writer takes
static bool any_failure = false;     // no more frames to render
static bool stopping = false;        // the threads end
static std::int64_t committed = 0;   // frames named, by the rendering thread only

std::int32_t usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::int32_t n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return n < 1 ? 1 : n > MAX_JOBS ? MAX_JOBS : n;
}

// Frame i's slot, which is also the number of its temporary file's slot.
static int temp_slot_of(std::int64_t i)
{
    return static_cast<int>(i % static_cast<std::int64_t>(frame_slots.size()));
}

static FrameSlot& slot_of(std::int64_t i)
{
    return frame_slots[static_cast<std::size_t>(temp_slot_of(i))];
}

// Frame i into its slot, and its temporary file opened (names are made on
// this thread only). A failure to open is kept in the slot, to be reported
// in frame order.
static void render_into(const CaptureOptions& o, std::int64_t i, FrameSlot& s)
{
    std::int32_t t = frame_ticks(o, i);
    render_frame(s.pixels, t);
    compute_palette(t, s.rgb);
    s.why = nullptr;
    s.fd = -1;
    if (!o.outdir)
        return;
    char name[32];
    frame_file_name(i, name, sizeof name);
    s.fd = open_temp(temp_slot_of(i), name, &s.why);
    if (s.fd < 0)
        s.failed_path = target_path(temp_slot_of(i));
}

// Compresses the frame in s and writes it to its file; buffer and row are
// the calling thread's own.
static const char* encode_into_file(const FrameSlot& s, std::int32_t scale, PngBuffer* buffer,
                                    std::uint8_t* row, char* reason)
{
    const char* why = encode_frame_png(png_settings(scale), s.pixels, s.rgb, scale, row, buffer,
                                       reason);
    if (why)
        return why;
    int error = write_fully(s.fd, buffer->bytes, buffer->size);
    return error ? std::strerror(error) : nullptr;
}

static void encoder_thread(std::int32_t scale)
{
    PngBuffer buffer;
    std::uint8_t row[SCREEN_WIDTH * MAX_SCALE];
    std::unique_lock<std::mutex> hold(pipeline_lock);
    for (;;) {
        frame_rendered.wait(hold, [] { return stopping || next_png < rendered; });
        if (stopping)
            break;
        std::int64_t i = next_png++;
        FrameSlot& s = slot_of(i);
        if (s.png_done)  // its file could not be opened
            continue;
        hold.unlock();
        char reason[160];
        const char* why = encode_into_file(s, scale, &buffer, row, reason);
        hold.lock();
        if (why) {
            std::snprintf(s.reason, sizeof s.reason, "%s", why);
            s.why = s.reason;
            s.failed_path = target_path(temp_slot_of(i));
            any_failure = true;
        }
        s.png_done = true;
        frame_finished.notify_one();
    }
    std::free(buffer.bytes);
}

static void gif_thread(std::int32_t fps)
{
    std::uint8_t row[SCREEN_WIDTH * MAX_SCALE];
    bool broken = false;
    std::unique_lock<std::mutex> hold(pipeline_lock);
    for (;;) {
        gif_frame_ready.wait(hold, [] { return stopping || next_gif < rendered; });
        if (stopping)
            break;
        std::int64_t i = next_gif++;
        FrameSlot& s = slot_of(i);
        if (s.gif_done)  // its PNG file could not be opened: the run ends there
            continue;
        hold.unlock();
        const char* why = broken ? nullptr : gif_add_frame(s.pixels, s.rgb, i, fps, row);
        hold.lock();
        if (why) {
            broken = true;
            std::snprintf(s.reason, sizeof s.reason, "%s", why);
            s.why = s.reason;
            s.failed_path = target_path(GIF_SLOT);
            any_failure = true;
        }
        s.gif_done = true;
        frame_finished.notify_one();
    }
}

// jobs 1: each frame rendered, written and named before the next.
static const char* capture_serially(const CaptureOptions& o, const char** failed)
{
    PngBuffer buffer;
    std::uint8_t row[SCREEN_WIDTH * MAX_SCALE];
    FrameSlot& s = frame_slots[0];
    const char* why = nullptr;
    for (std::int64_t i = 0; i < o.frame_count && !why; ++i) {
        render_into(o, i, s);
        if ((why = s.why)) {
            *failed = s.failed_path;
            break;
        }
        if (o.outdir) {
            *failed = target_path(0);
            why = encode_into_file(s, o.scale, &buffer, row, s.reason);
            if (why)
                discard_temp(0);
            else
                why = commit_temp(0);
        }
        if (!why && o.gif && (why = gif_add_frame(s.pixels, s.rgb, i, o.fps, row)))
            *failed = target_path(GIF_SLOT);
        if (!why)
            progress_update(i + 1);
    }
    std::free(buffer.bytes);
    return why;
}

// Renders and names in order; waits for the threads in between.
// pthread entry points; arg points to the scale or the frame rate.
static void* run_encoder(void* arg)
{
    encoder_thread(*static_cast<const std::int32_t*>(arg));
    return nullptr;
}

static void* run_gif(void* arg)
{
    gif_thread(*static_cast<const std::int32_t*>(arg));
    return nullptr;
}

static char thread_reason[160];

static const char* capture_in_parallel(const CaptureOptions& o, const char** failed)
{
    const std::int64_t in_flight = static_cast<std::int64_t>(frame_slots.size());
    std::unique_lock<std::mutex> hold(pipeline_lock);
    while (committed < o.frame_count) {
        FrameSlot& next = slot_of(committed);
        if (committed < rendered && next.png_done && next.gif_done) {
            hold.unlock();
            const char* why = next.why;
            *failed = next.failed_path;
            if (!why && o.outdir && (why = commit_temp(temp_slot_of(committed))))
                *failed = target_path(temp_slot_of(committed));
            if (why)
                return why;
            ++committed;
            progress_update(committed);
            hold.lock();
            continue;
        }
        if (!any_failure && rendered < o.frame_count && rendered - committed < in_flight) {
            FrameSlot& s = slot_of(rendered);
            hold.unlock();
            render_into(o, rendered, s);
            hold.lock();
            s.png_done = !o.outdir || s.why != nullptr;
            s.gif_done = !o.gif || s.why != nullptr;
            any_failure = any_failure || s.why != nullptr;
            ++rendered;
            if (!s.png_done)
                frame_rendered.notify_one();
            if (!s.gif_done)
                gif_frame_ready.notify_one();
            continue;
        }
        frame_finished.wait(hold);
    }
    return nullptr;
}

const char* capture_frames(const CaptureOptions& o, std::int32_t jobs, const char** failed)
{
    const char* why = nullptr;
    if (o.gif) {
        int fd = open_gif_temp(GIF_SLOT, &why);
        if (fd < 0) {
            *failed = target_path(GIF_SLOT);
            return why;
        }
        if ((why = gif_start(fd, o.scale))) {
            gif_finish();
            discard_temp(GIF_SLOT);
            *failed = target_path(GIF_SLOT);
            return why;
        }
    }
    frame_slots.resize(static_cast<std::size_t>(jobs == 1 ? 1 : 2 * jobs));
    if (jobs == 1) {
        why = capture_serially(o, failed);
    } else {
        // The threads never take SIGINT, SIGTERM or SIGHUP: the handler runs on
        // this thread, which alone makes and names files.
        sigset_t caught, old;
        sigemptyset(&caught);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&caught, sig);
        pthread_sigmask(SIG_BLOCK, &caught, &old);
        // libpng and zlib take and free some 300 kB for every frame; glibc
        // would hand that back to the kernel each time from an encoder's arena
        // and fault it in again for the next frame (a quarter of the run's
        // time on 15 threads). Kept instead, like the slots, to the end.
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        // pthread_create rather than std::thread: a thread that cannot be
        // had is a failure to report, not an exception.
        pthread_t threads[MAX_JOBS + 1];
        std::int32_t scale_arg = o.scale;
        std::int32_t fps_arg = o.fps;
        int started = 0;
        int error = 0;
        for (std::int32_t k = 0; !error && o.outdir && k < jobs; ++k)
            if ((error = pthread_create(&threads[started], nullptr, run_encoder, &scale_arg)) == 0)
                ++started;
        if (!error && o.gif && (error = pthread_create(&threads[started], nullptr, run_gif, &fps_arg)) == 0)
            ++started;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);

        if (error) {
            std::snprintf(thread_reason, sizeof thread_reason, "cannot start the encoder threads: %s",
                          std::strerror(error));
            why = thread_reason;
            *failed = o.outdir ? o.outdir : o.gif;
        } else {
            why = capture_in_parallel(o, failed);
        }
        {
            std::lock_guard<std::mutex> hold(pipeline_lock);
            stopping = true;
        }
        frame_rendered.notify_all();
        gif_frame_ready.notify_all();
        for (int k = 0; k < started; ++k)
            pthread_join(threads[k], nullptr);
        // Frames handed over but not named: only after a failure.
        for (std::int64_t i = committed; i < rendered; ++i)
            if (slot_of(i).fd >= 0)
                discard_temp(temp_slot_of(i));
    }
    if (o.gif) {
        const char* finished = gif_finish();
        if (!why && (why = finished ? finished : commit_temp(GIF_SLOT)))
            *failed = target_path(GIF_SLOT);
        if (why)
            discard_temp(GIF_SLOT);
    }
    return why;
}
