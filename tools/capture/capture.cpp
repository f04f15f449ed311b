// SPDX-License-Identifier: MIT
// demo-capture: the demo rendered offline, frame by frame, into numbered PNG
// files and its music into a WAV file, bit for bit what the demo computes,
// with --gif, the same frames into an animated GIF, and with --video, the
// frames and the sound into one video file.
// Frame i shows ticks = start + floor(i * 1000 / fps); the audio starts at
// sample floor(start * 11025 / 1000).

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "files.h"
#include "gif_anim.h"
#include "main/core.h"
#include "main/standard_fds.h"
#include "options.h"
#include "pipeline.h"
#include "png_frame.h"
#include "progress.h"
#include "video_out.h"
#include "wav_audio.h"

static CaptureOptions o;
static char message[MESSAGE_BYTES];  // a failure on the committing thread
static OutFile gif, video;           // the table's files, for their sinks below

// "demo-capture: WHAT PATH: why", status 1.
static int fail(const char* what, const char* path, const char* why)
{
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
static const char* write_audio()
{
    const char* why = nullptr;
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

// Its encoders were started before anything was opened (video_start in main).
static const char* video_begin(std::int32_t)
{
    return say(message, out_file_shown(video), video_open(video.fd, progress_encoded));
}

// What a video cannot be written into: MP4 seeks back, and a regular file
// reached through a descriptor would be opened again, from its start.
static const char* video_refuses(const OutFile& f)
{
    VideoKind kind;
    video_kind(o.video, &kind);
    if (f.dir_fd < 0 && !video_streamable(kind))
        return VIDEO_NEEDS_A_FILE;
    return f.descriptor && f.regular ? "is open as a regular file: a video goes to a file by its own name, or to a "
                                       "pipe or device"
                                     : nullptr;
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

// ---- The outputs, one row each. OUTDIR, if given, comes first and is
// made and locked before the files are checked (a FILE may be inside it);
// a FILE is checked against OUTDIR and against every row before it.
struct Output {
    const char* option;                  // "--gif"; null: OUTDIR
    const char* CaptureOptions::*path;   // its name, null when not asked for
    OutFile* file;                       // a FILE's, or null
    bool video;                          // needs the video writer loaded
    const char* (*refuses)(const OutFile& f);  // what its kind cannot write into: null or why
    const char* (*begin)(std::int32_t jobs);   // once every output is open, given the workers
    Sink sink;
    std::int64_t (*frame_bytes)(std::int32_t scale);  // about what its work keeps of a frame, when large
    const char* (*finish)();             // after the last frame, in the opposite order of the rows
};

static const Output OUTPUTS[] = {
    {nullptr, &CaptureOptions::outdir, nullptr, false, nullptr, nullptr, {png_work, png_commit}, nullptr,
     outdir_finish},
    {"--gif", &CaptureOptions::gif, &gif, false, nullptr, nullptr, {gif_work, gif_commit}, nullptr, gif_finish},
    {"--video", &CaptureOptions::video, &video, true, video_refuses, video_begin, {video_work, video_commit},
     video_frame_bytes, video_end},
};
static_assert(std::size(OUTPUTS) - 1 <= MAX_FILE_OUTPUTS, "a temporary file slot for each FILE");

static const Output* asked[std::size(OUTPUTS)];  // the rows given, in order
static int asked_count = 0;

// "demo-capture: --gif FILE: why" and the usage, status 2.
static int refuse(const char* option, const OutFile& f, const char* why)
{
    char shown[MESSAGE_BYTES / 2];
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
        f.slot = FILE_TEMPS + k;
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

// What a failure before the first frame leaves: nothing of this run's.
static int undo(int status)
{
    pipeline_stop();
    video_abort();
    temp_discard_all();
    return status;
}

// The plan: parse; start the workers and load what is needed (the video
// writer); check every output against every other; open what cannot wait,
// then what can; begin each output; and only then write: audio.wav, then
// the frames.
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
        if ((why ? std::printf("%s\n", why) : std::printf(HELP, USAGE, usable_cores())) < 0 || std::fflush(stdout))
            return fail(why ? "cannot write the version:" : "cannot write the help:", nullptr, std::strerror(errno));
        return 0;
    }
    Sink sinks[std::size(OUTPUTS)];
    bool needs_video = false;
    for (const Output& out : OUTPUTS)
        if (o.*out.path) {
            sinks[asked_count] = out.sink;
            sinks[asked_count].frame_bytes = out.frame_bytes ? out.frame_bytes(o.scale) : 0;
            asked[asked_count++] = &out;
            needs_video = needs_video || out.video;
        }
    // What a failure of the whole run names.
    const char* first = std::strcmp(o.*asked[0]->path, "-") == 0 ? "standard output" : o.*asked[0]->path;
    if (const char* missing = start_core())
        return fail("cannot allocate", missing, "out of memory");
    std::int32_t wanted = o.jobs ? o.jobs : usable_cores();
    std::int32_t jobs = pipeline_start(o, sinks, asked_count, wanted, &why);
    if (jobs == 0)
        return undo(fail("cannot write", first, why));
    // Fewer threads than asked for could be had (a process limit): half of
    // them are left to the video's encoders, which start theirs later.
    if (needs_video && jobs < wanted)
        jobs = pipeline_keep(jobs / 2);
    // The video writer loaded and its encoders started (fewer where the
    // process limit allows no more), before anything is made or opened.
    char shown[MESSAGE_BYTES / 2];
    VideoKind kind;
    if (needs_video && video_kind(o.video, &kind) &&
        (why = video_start(kind, o.av1 ? CODEC_AV1 : CODEC_OWN, o.fps, o.scale, jobs, o.frame_count)))
        return undo(fail("cannot write", o.video, visible(why, shown, sizeof shown)));
    if (int status = check_outputs())
        return undo(status);
    if (int status = open_outputs())
        return undo(status);

    // audio.wav is written first; a video's sound goes along with its frames.
    std::int32_t wav_samples = o.outdir ? o.sample_count : 0;
    progress_start("audio.wav", 44 + 2 * std::int64_t{wav_samples}, wav_samples, o.frame_count);
    const char* failed = nullptr;
    for (int k = 0; k < asked_count && !failed; ++k)
        failed = asked[k]->begin ? asked[k]->begin(jobs) : nullptr;
    if (!failed && o.outdir)
        failed = write_audio();
    failed = failed ? failed : run_pipeline();
    pipeline_stop();
    for (int k = asked_count; k-- > 0 && !failed;)
        failed = asked[k]->finish();
    if (failed) {
        video_abort();
        temp_discard_all();
        return fail("cannot write", nullptr, failed);
    }
    progress_end();
    return 0;
}
