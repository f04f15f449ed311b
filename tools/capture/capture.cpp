// SPDX-License-Identifier: MIT
// demo-capture: the demo rendered offline, frame by frame, into numbered PNG
// files and its music into a WAV file, bit for bit what the demo computes,
// with --gif, the same frames into an animated GIF, and with --video, the
// frames and the sound into one video file.
// Frame i shows ticks = start + floor(i * 1000 / fps); the audio starts at
// sample floor(start * 11025 / 1000).

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "descriptors.h"
#include "files.h"
#include "gif_anim.h"
#include "main/core.h"
#include "main/standard_fds.h"
#include "options.h"
#include "pipeline.h"
#include "png_frame.h"
#include "progress.h"
#include "threads_free.h"
#include "video_out.h"
#include "wav_audio.h"

static CaptureOptions o;
static char message[MESSAGE_BYTES];  // a failure on the committing thread
static OutFile gif, video;           // the table's files, for their sinks below

static void undo();

// "demo-capture: WHAT PATH: why", status 1, once nothing of this run's is
// left in flight.
static int fail(const char* what, const char* path, const char* why)
{
    undo();
    progress_end();
    std::fprintf(stderr, "demo-capture: %s %s\n", what, path ? say(message, path, why) : why);
    return 1;
}

// ---- OUTDIR: audio.wav first, then the PNG frames, compressed and written
// by the workers, named in order.

// "OUTDIR/name: why" into buf; null without why.
static const char* in_outdir(char* buf, const char* name, const char* why)
{
    char path[4200];
    std::snprintf(path, sizeof path, "%s/%s", o.outdir, name);
    return say(buf, path, why);
}

static const char* frame_name(std::int64_t i, char* name)
{
    std::snprintf(name, 32, "frame-%06lld.png", static_cast<long long>(i));
    return name;
}

// audio.wav, once every output is open and begun, before the first frame.
static const char* outdir_audio()
{
    const char* why = nullptr;
    progress_sound("audio.wav", 44 + 2 * std::int64_t{o.sample_count}, o.sample_count);
    int fd = temp_create(AUDIO_TEMP, outdir_fd, "audio.wav", &why);
    if (fd >= 0 && !(why = write_wav(fd, o.first_sample, o.sample_count)))
        why = temp_commit(AUDIO_TEMP);
    return in_outdir(message, "audio.wav", why);
}

static const char* png_work(Frame& f, std::int32_t, Bytes* out)
{
    char reason[160], name[32];
    int slot = static_cast<int>(f.index % FRAME_TEMPS);
    const char* why = encode_frame_png(PNG_SETTINGS[o.scale - 1], f.pixels, f.rgb, o.scale, out, reason);
    int fd = why ? -1 : temp_create(slot, outdir_fd, frame_name(f.index, name), &why);
    if (fd >= 0 && !(why = write_fully(fd, out->data, out->size)))
        why = temp_close(slot);
    return in_outdir(f.message, frame_name(f.index, name), why);
}

static const char* png_commit(const Frame& f, const Bytes&)
{
    char name[32];
    return in_outdir(message, frame_name(f.index, name), temp_commit(static_cast<int>(f.index % FRAME_TEMPS)));
}

// After --force: the frames of an earlier, longer capture past the new last.
static const char* outdir_finish()
{
    if (o.force)
        outdir_remove_frames_from(o.frame_count);
    return nullptr;
}

// ---- The GIF: each frame's block compressed by the workers, appended in order.

static const char* gif_work(Frame& f, std::int32_t, Bytes* out)
{
    const char* why = gif_frame(f.pixels, f.rgb, f.index, o.frame_count, o.fps, o.scale, out);
    return say(f.message, out_file_shown(gif), why);
}

static const char* gif_commit(const Frame&, const Bytes& block)
{
    return say(message, out_file_shown(gif), write_fully(gif.fd, block.data, block.size));
}

static const char* gif_finish()
{
    return say(message, out_file_shown(gif), out_file_commit(&gif));
}

// ---- The video: each frame's colours (and FFV1 coding) made by the workers,
// encoded in order after the sound up to its end.

// The writer loaded and its encoders started, before anything is made or
// opened: the one place where the workers give threads up to the
// encoders, which the writer's plan then fits to what is left. Where fewer
// workers could be had than asked for (a process limit), half of them are
// ended, their threads left to the encoders; and as many more as leave
// one encoder the threads it needs at least, so that any limit that holds
// one worker and one encoder makes the video. The encoders start theirs
// here (fewer at once where no more can be had).
static const char* video_load(std::int32_t wanted, std::int32_t* jobs)
{
    char shown[MESSAGE_BYTES / 2];
    VideoKind kind;
    video_kind(o.video, &kind);
    VideoCodec codec = o.av1 ? CODEC_AV1 : CODEC_OWN;
    std::int32_t least = 0;
    const char* why = video_least_threads(kind, codec, &least);
    if (!why) {
        std::int32_t keep = *jobs < wanted ? *jobs / 2 : *jobs;
        keep = std::min(keep, *jobs - std::max(least - startable_threads(least), 0));
        if (keep < *jobs)
            *jobs = pipeline_keep(keep);
        why = video_start(kind, codec, o.fps, o.scale, *jobs, o.frame_count);
    }
    return why ? say(message, o.video, visible(why, shown, sizeof shown)) : nullptr;
}

static const char* video_begin()
{
    return say(message, out_file_shown(video), video_open(video.fd, progress_encoded));
}

// What a video cannot be written into: MP4 seeks back, and a regular file
// reached through a descriptor would be opened again, from its start.
static const char* video_refuses(const OutFile& f)
{
    VideoKind kind;
    video_kind(o.video, &kind);
    if (f.descriptor && f.regular)
        return "is open as a regular file: a video goes to a file by its own name, or to a pipe or device";
    return f.dir_fd < 0 && !video_streamable(kind) ? VIDEO_NEEDS_A_FILE : nullptr;
}

static const char* video_work(Frame& f, std::int32_t worker, Bytes* out)
{
    return say(f.message, out_file_shown(video), video_prepare(worker, f.pixels, f.rgb, out));
}

static const char* video_commit(const Frame& f, const Bytes& prepared)
{
    if (f.index == 0)
        sound_from(o.first_sample);  // after audio.wav, which the synthesizer made first
    std::int64_t from = video_samples_before(f.index, o.fps);
    std::int64_t to = video_samples_before(f.index + 1, o.fps);
    auto count = static_cast<std::int32_t>(to - from);
    const char* why = video_add_samples(sound_next(count), count);
    return say(message, out_file_shown(video), why ? why : video_add_frame(prepared));
}

static const char* video_end()
{
    const char* why = video_finish();
    return say(message, out_file_shown(video), why ? why : out_file_commit(&video));
}

// ---- The outputs, one row each, each step of the plan a field (null:
// nothing to do). OUTDIR, if given, comes first and is made and locked
// before the files are checked (a FILE may be inside it); a FILE is
// checked against OUTDIR and against every row before it.
struct Output {
    const char* option = nullptr;                 // "--gif"; null: OUTDIR
    const char* CaptureOptions::*path = nullptr;  // its name, null when not asked for
    OutFile* file = nullptr;                      // a FILE's, or null
    // Before anything is made or opened, once the workers are started
    // (jobs of the wanted): what else it needs had. May end workers.
    const char* (*start)(std::int32_t wanted, std::int32_t* jobs) = nullptr;
    const char* (*refuses)(const OutFile& f) = nullptr;  // what its kind cannot write into: null or why
    std::int32_t worker_fds = 0;                  // descriptors each worker holds for it at once
    std::int32_t (*fds)(bool at_end) = nullptr;   // those it opens after the opens and holds during the
                                                  // frames, besides the workers'; or at its end
    const char* (*begin)() = nullptr;             // once every output is open; writes no file of its own
    const char* (*lead)() = nullptr;              // after every begin, before the frames: its first file
    Sink sink;
    std::int64_t (*frame_bytes)(std::int32_t scale) = nullptr;  // about what its work keeps of a frame, when large
    const char* (*finish)() = nullptr;            // after the last frame, in the opposite order of the rows
    void (*abort)() = nullptr;                    // after any failure: what start and begin left open
};

// OUTDIR's at the end: with --force, its listing for the frames past the last.
static std::int32_t outdir_fds(bool at_end)
{
    return at_end && o.force ? 1 : 0;
}

// The video writer's own descriptors: the file opened again by its name in
// /proc/self/fd; for an MP4 the file opened once more at its end to read
// it back (the muxer moves its index to the front).
static std::int32_t video_fds(bool at_end)
{
    VideoKind kind;
    bool mp4 = video_kind(o.video, &kind) && kind == VIDEO_MP4;
    return mp4 ? (at_end ? 2 : 1) : 1;
}

static constexpr Output OUTPUTS[] = {
    // OUTDIR: audio.wav first; each worker writes a frame into a temporary file of its own.
    {.path = &CaptureOptions::outdir, .worker_fds = 1, .fds = outdir_fds, .lead = outdir_audio,
     .sink = {png_work, png_commit}, .finish = outdir_finish},
    {.option = "--gif", .path = &CaptureOptions::gif, .file = &gif, .sink = {gif_work, gif_commit},
     .finish = gif_finish},
    {.option = "--video", .path = &CaptureOptions::video, .file = &video, .start = video_load,
     .refuses = video_refuses, .fds = video_fds, .begin = video_begin, .sink = {video_work, video_commit},
     .frame_bytes = video_frame_bytes, .finish = video_end, .abort = video_abort},
};

// The FILE rows before row: the number of its temporary file slot past FILE_TEMPS.
static constexpr int files_before(std::size_t row)
{
    int n = 0;
    for (std::size_t r = 0; r < row; ++r)
        n += OUTPUTS[r].file != nullptr;
    return n;
}
static_assert(std::size(OUTPUTS) <= MAX_SINKS, "a sink of the pipeline, and a Frame::out, for each row");
static_assert(files_before(std::size(OUTPUTS)) <= MAX_FILE_OUTPUTS, "a temporary file slot for each FILE");

static const Output* asked[std::size(OUTPUTS)];  // the rows given, in order
static int asked_count = 0;

// "demo-capture: --gif FILE: why" and the usage, status 2, as fail.
static int refuse(const char* option, const OutFile& f, const char* why)
{
    char shown[MESSAGE_BYTES / 2];
    undo();
    std::fprintf(stderr, "demo-capture: %s %s: %s\n%s\n", option, visible(out_file_shown(f), shown, sizeof shown),
                 why, USAGE);
    return 2;
}

// Every check that may refuse, with no open that could wait: OUTDIR made
// and locked, each FILE looked at and compared with OUTDIR and with the
// other FILEs, the kinds' own refusals. Returns the exit status of a
// failure, or 0.
static int check_outputs()
{
    for (int k = 0; k < asked_count; ++k) {
        const Output& out = *asked[k];
        const char* why;
        if (!out.file) {
            if ((why = open_outdir(o.outdir, o.force)))
                return fail("cannot use", o.outdir, why);
            continue;
        }
        OutFile& f = *out.file;
        f.path = o.*out.path;
        f.slot = FILE_TEMPS + files_before(static_cast<std::size_t>(asked[k] - OUTPUTS));
        why = out_file_check(&f, o.force);
        if (const char* clash = out_file_clash(f))
            return refuse(out.option, f, clash);
        for (int j = 0; j < k; ++j) {
            char same[40];
            std::snprintf(same, sizeof same, "the same file as %s", asked[j]->option);
            if (asked[j]->file && out_files_clash(*asked[j]->file, f))
                return refuse(out.option, f, same);
        }
        if (why || (out.refuses && (why = out.refuses(f))))
            return fail("cannot write", out_file_shown(f), why);
    }
    return 0;
}

// The opens: first every one that cannot wait (a temporary file; a device
// and a descriptor are open since the check), then the FIFOs, which wait
// for their readers. Returns the exit status of a failure, or 0.
static int open_outputs()
{
    for (bool waiting : {false, true})
        for (int k = 0; k < asked_count; ++k) {
            OutFile* f = asked[k]->file;
            const char* why = f && f->waits == waiting ? out_file_open(f, o.force) : nullptr;
            if (why)
                return fail("cannot write", out_file_shown(*f), why);
        }
    return 0;
}

// The workers that the free descriptors leave room for, each holding its
// rows' worker_fds at once besides the rows' own during the frames, and
// those of the rows' ends after them: jobs, fewer, or 0 with why. After
// the opens, before anything is written.
static std::int32_t fit_descriptors(std::int32_t jobs, const char** why)
{
    static char reason[200];
    std::int64_t limit, spare = free_descriptors(&limit), during = 0, each = 0, end = 0;
    for (int k = 0; k < asked_count; ++k) {
        during += asked[k]->fds ? asked[k]->fds(false) : 0;
        end += asked[k]->fds ? asked[k]->fds(true) : 0;
        each += asked[k]->worker_fds;
    }
    std::int64_t least = std::max(during + each, end);
    if (spare >= least)
        return each == 0 || spare >= during + each * jobs
                   ? jobs
                   : pipeline_keep(static_cast<std::int32_t>((spare - during) / each));
    std::snprintf(reason, sizeof reason,
                  "too few file descriptors: %lld of the %lld that ulimit -n allows are free, and the run needs %lld",
                  static_cast<long long>(spare), static_cast<long long>(limit), static_cast<long long>(least));
    *why = reason;
    return 0;
}

// Runs step of every row given that has one, in order, or with backwards
// in the opposite order, until one fails. Returns null or that failure.
static const char* each_step(const char* (*const Output::*step)(), bool backwards)
{
    const char* failed = nullptr;
    for (int n = 0; n < asked_count && !failed; ++n) {
        const Output& out = *asked[backwards ? asked_count - 1 - n : n];
        failed = out.*step ? (out.*step)() : nullptr;
    }
    return failed;
}

// What a failure leaves: nothing of this run's in flight. The rows' aborts
// come before any message (the video writer may have set standard error aside).
static void undo()
{
    pipeline_stop();
    for (int k = asked_count; k-- > 0;)
        if (asked[k]->abort)
            asked[k]->abort();
    temp_discard_all();
}

// The plan: parse; start the workers and what the rows need (the video
// writer); check every output against every other; open what cannot wait,
// then what can; fit the workers to the descriptors left; begin each
// output; and only then write: each row's lead (audio.wav), then the frames.
int main(int argc, char** argv)
{
    closed_standard_fds = open_standard_fds();
    catch_signals();
    bool help;
    const char* why = nullptr;
    if (!parse_options(argc, argv, &o, &help, &why)) {
        std::fprintf(stderr, "demo-capture: %s\n%s\n", why, USAGE);
        return 2;
    }
    if (help) {
        // Standard output closed at the start is /dev/null now: nowhere to write.
        const char* what = why ? "cannot write the version:" : "cannot write the help:";
        if (closed_standard_fds & 1 << STDOUT_FILENO)
            return fail(what, nullptr, "standard output is closed");
        if ((why ? std::printf("%s\n", why) : std::printf(HELP, USAGE, usable_cores())) < 0 || std::fflush(stdout))
            return fail(what, nullptr, std::strerror(errno));
        return 0;
    }
    Sink sinks[std::size(OUTPUTS)];
    for (const Output& out : OUTPUTS)
        if (o.*out.path) {
            sinks[asked_count] = out.sink;
            sinks[asked_count].frame_bytes = out.frame_bytes ? out.frame_bytes(o.scale) : 0;
            asked[asked_count++] = &out;
        }
    // What a failure of the whole run names.
    const char* first = std::strcmp(o.*asked[0]->path, "-") == 0 ? "standard output" : o.*asked[0]->path;
    if (const char* missing = start_core())
        return fail("cannot allocate", missing, "out of memory");
    std::int32_t wanted = o.jobs ? o.jobs : usable_cores();
    std::int32_t jobs = pipeline_start(o, sinks, asked_count, wanted, &why);
    if (jobs == 0)
        return fail("cannot write", first, why);
    for (int k = 0; k < asked_count; ++k)
        if (asked[k]->start && (why = asked[k]->start(wanted, &jobs)))
            return fail("cannot write", nullptr, why);
    if (int status = check_outputs())
        return status;
    if (int status = open_outputs())
        return status;
    if ((jobs = fit_descriptors(jobs, &why)) == 0)
        return fail("cannot write", first, why);

    progress_start(o.frame_count);
    const char* failed = each_step(&Output::begin, false);
    failed = failed ? failed : each_step(&Output::lead, false);
    failed = failed ? failed : run_pipeline();
    pipeline_stop();
    failed = failed ? failed : each_step(&Output::finish, true);
    if (failed)
        return fail("cannot write", nullptr, failed);
    progress_end();
    return 0;
}
