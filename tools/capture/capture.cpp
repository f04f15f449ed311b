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

#include "files.h"
#include "gif_anim.h"
#include "main/core.h"
#include "options.h"
#include "pipeline.h"
#include "png_frame.h"
#include "progress.h"
#include "video_out.h"
#include "wav_audio.h"

static CaptureOptions o;
static OutFile gif, video;
static char message[MESSAGE_BYTES];  // a failure on the committing thread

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

static const char* outdir_begin(std::int32_t)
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

// After --force: the frames of an earlier, longer capture that follow the
// new last frame, which a numbered-input reader such as ffmpeg would take in.
static const char* outdir_finish()
{
    char name[32];
    for (std::int64_t i = o.frame_count; o.force && unlinkat(outdir_fd, frame_name(i, name), 0) == 0;)
        ++i;
    return nullptr;
}

// ---- The GIF: each frame's block compressed by the workers, appended in order.

// The file is open since check_outputs; the header comes with frame 0.
static const char* gif_begin(std::int32_t)
{
    return nullptr;
}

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

static const char* video_begin(std::int32_t jobs)
{
    VideoKind kind;
    video_kind(o.video, &kind);  // known good since parse_options
    sound_from(o.first_sample);
    const char* why = video_start(kind, o.fps, o.scale, jobs, o.frame_count);
    return say(message, out_file_shown(video), why ? why : video_open(video.fd));
}

static const char* video_work(Frame& f, std::int32_t worker, Bytes* out)
{
    return say(f.message, out_file_shown(video), video_prepare(worker, f.pixels, f.rgb, out));
}

static const char* video_commit(const Frame& f, const Bytes& prepared)
{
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

// "demo-capture: --gif FILE: why" and the usage, status 2.
static int refuse(const char* option, const OutFile& f, const char* why)
{
    char shown[MESSAGE_BYTES / 2];
    std::fprintf(stderr, "demo-capture: %s %s: %s\n%s\n", option, visible(out_file_shown(f), shown, sizeof shown),
                 why, USAGE);
    return 2;
}

// Every check that may refuse, then the opens, which may wait (a FIFO for
// its reader), all before anything is rendered: OUTDIR made and locked, the
// GIF and the video allowed and open. Returns the exit status of a
// failure, or 0.
static int check_outputs()
{
    const char* why;
    if (o.outdir && (why = open_outdir(o.outdir, o.force)))
        return fail("cannot use", o.outdir, why);
    OutFile* files[] = {&gif, &video};
    const char* paths[] = {o.gif, o.video};
    const char* options[] = {"--gif", "--video"};
    for (int k = 0; k < 2; ++k) {
        OutFile& f = *files[k];
        if (!(f.path = paths[k]))
            continue;
        why = out_file_check(&f);
        if (const char* clash = out_file_clash(f))
            return refuse(options[k], f, clash);
        if (k == 1 && o.gif && out_files_clash(gif, video))
            return refuse(options[k], f, "the same file as --gif");
        if (why)
            return fail("cannot write", out_file_shown(f), why);
    }
    VideoKind kind;
    if (o.video && video_kind(o.video, &kind) && !video_streamable(kind) && video.dir_fd < 0)
        return fail("cannot write", out_file_shown(video), VIDEO_NEEDS_A_FILE);
    for (int k = 0; k < 2; ++k)
        if (paths[k] && (why = out_file_open(files[k], o.force)))
            return fail("cannot write", out_file_shown(*files[k]), why);
    return 0;
}

int main(int argc, char** argv)
{
    open_standard_fds();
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
    if (const char* missing = start_core())
        return fail("cannot allocate", missing, "out of memory");
    if (int status = check_outputs()) {
        temp_discard_all();
        return status;
    }

    // audio.wav is written first; a video's sound goes along with its frames.
    std::int32_t wav_samples = o.outdir ? o.sample_count : 0;
    progress_start("audio.wav", 44 + 2 * std::int64_t{wav_samples}, wav_samples, o.frame_count);
    Sink sinks[MAX_SINKS];
    int count = 0;
    if (o.outdir)
        sinks[count++] = Sink{outdir_begin, png_work, png_commit, outdir_finish};
    if (o.gif)
        sinks[count++] = Sink{gif_begin, gif_work, gif_commit, gif_finish};
    if (o.video)
        sinks[count++] = Sink{video_begin, video_work, video_commit, video_end, video_frame_bytes(o.scale)};
    if (const char* failed = run_pipeline(o, sinks, count, o.jobs ? o.jobs : usable_cores())) {
        video_abort();
        temp_discard_all();
        return fail("cannot write", nullptr, failed);
    }
    progress_end();
    return 0;
}
