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
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "gif_anim.h"
#include "main/core.h"
#include "options.h"
#include "pipeline.h"
#include "png_frame.h"
#include "progress.h"
#include "video_out.h"
#include "visible.h"
#include "wav_audio.h"

static CaptureOptions o;
static OutFile gif;
static OutFile video;
static char commit_message[MESSAGE_BYTES];

// "demo-capture: WHAT PATH: why", status 1.
static int fail(const char* what, const char* path, const char* why)
{
    char message[MESSAGE_BYTES];
    progress_end();
    std::fprintf(stderr, "demo-capture: %s %s\n", what, path ? say(message, path, why) : why);
    return 1;
}

// ---- PNG frames: compressed and written by the workers, named in order.

// OUTDIR/frame-NNNNNN.png of frame i into message, or "PATH: why" if why.
static const char* frame_path(std::int64_t i, char* message, const char* why = nullptr)
{
    char path[4200];
    std::snprintf(path, sizeof path, "%s/frame-%06lld.png", o.outdir, static_cast<long long>(i));
    return why ? say(message, path, why) : std::strcpy(message, path);
}

static const char* png_work(Frame& f, Bytes* out)
{
    char reason[160], path[MESSAGE_BYTES];
    int slot = static_cast<int>(f.index % FRAME_TEMPS);
    const char* why = encode_frame_png(PNG_SETTINGS[o.scale - 1], f.pixels, f.rgb, o.scale, out, reason);
    int fd = why ? -1 : temp_create(slot, outdir_fd, std::strrchr(frame_path(f.index, path), '/') + 1, &why);
    if (fd >= 0 && !(why = write_fully(fd, out->data, out->size)))
        why = temp_close(slot);
    return why ? frame_path(f.index, f.message, why) : nullptr;
}

static const char* png_commit(const Frame& f, const Bytes&)
{
    const char* why = temp_commit(static_cast<int>(f.index % FRAME_TEMPS));
    return why ? frame_path(f.index, commit_message, why) : nullptr;
}

// ---- The GIF: each frame's block compressed by the workers, appended in order.

static const char* gif_work(Frame& f, Bytes* out)
{
    const char* why = gif_frame(f.pixels, f.rgb, f.index, o.fps, o.scale, out);
    return why ? say(f.message, out_file_shown(gif), why) : nullptr;
}

static const char* gif_commit(const Frame&, const Bytes& block)
{
    const char* why = write_fully(gif.fd, block.data, block.size);
    return why ? say(commit_message, out_file_shown(gif), why) : nullptr;
}

static const char* gif_begin()
{
    Bytes header;
    const char* why = out_file_open(&gif);
    if (!why && !(why = gif_header(o.scale, &header)))
        why = write_fully(gif.fd, header.data, header.size);
    std::free(header.data);
    return why;
}

// ---- The video: each frame's colours (and FFV1 coding) made by the workers,
// encoded in order after the sound up to its end.

static const char* video_work(Frame& f, Bytes* out)
{
    const char* why = video_prepare(f.pixels, f.rgb, out);
    return why ? say(f.message, out_file_shown(video), why) : nullptr;
}

static const char* video_commit(const Frame& f, const Bytes& prepared)
{
    std::int64_t from = video_samples_before(f.index, o.fps);
    std::int64_t to = video_samples_before(f.index + 1, o.fps);
    const char* why = video_add_samples(capture_samples + from, static_cast<std::int32_t>(to - from));
    if (!why)
        why = video_add_frame(prepared);
    return why ? say(commit_message, out_file_shown(video), why) : nullptr;
}

static const char* video_begin(std::int32_t jobs)
{
    VideoKind kind;
    video_kind(o.video, &kind);  // known good since parse_options
    const char* why = out_file_open(&video);
    return why ? why : video_open(video.fd, kind, o.fps, o.scale, jobs);
}

// audio.wav, before the frames, from the samples made once for every output.
static const char* write_audio()
{
    const char* why = nullptr;
    int fd = temp_create(AUDIO_TEMP, outdir_fd, "audio.wav", &why);
    if (fd >= 0 && !(why = write_wav(fd, o.sample_count)))
        why = temp_commit(AUDIO_TEMP);
    return why;
}

// After --force: the frames of an earlier, longer capture that follow the
// new last frame, which a numbered-input reader such as ffmpeg would take in.
static void remove_later_frames()
{
    char path[MESSAGE_BYTES];
    for (std::int64_t i = o.frame_count; unlinkat(outdir_fd, std::strrchr(frame_path(i, path), '/') + 1, 0) == 0;)
        ++i;
}

// Every check before anything is rendered: OUTDIR made and locked, the GIF
// allowed. Returns the exit status of a failure, or 0.
static int check_outputs()
{
    const char* why;
    if (o.outdir && (why = open_outdir(o.outdir, o.force)))
        return fail("cannot use", o.outdir, why);
    gif.path = o.gif;
    why = o.gif ? out_file_check(&gif, o.force) : nullptr;
    if (const char* clash = o.gif ? out_file_clash(gif) : nullptr) {
        if (outdir_made)
            rmdir(o.outdir);
        std::fprintf(stderr, "demo-capture: --gif %s: %s\n%s\n", out_file_shown(gif), clash, USAGE);
        return 2;
    }
    if (why)
        return fail("cannot write", out_file_shown(gif), why);
    video.path = o.video;
    why = o.video ? out_file_check(&video, o.force) : nullptr;
    const char* clash = o.video ? out_file_clash(video) : nullptr;
    if (!clash && o.video && o.gif && out_files_clash(gif, video))
        clash = "the same file as --gif";
    if (clash) {
        if (outdir_made)
            rmdir(o.outdir);
        std::fprintf(stderr, "demo-capture: --video %s: %s\n%s\n", out_file_shown(video), clash, USAGE);
        return 2;
    }
    if (why)
        return fail("cannot write", out_file_shown(video), why);
    VideoKind kind;
    if (o.video && video_kind(o.video, &kind) && !video_streamable(kind) && video.dir_fd < 0)
        return fail("cannot write", out_file_shown(video), VIDEO_NEEDS_A_FILE);
    return 0;
}

int main(int argc, char** argv)
{
    catch_signals();
    bool help;
    const char* why = nullptr;
    if (!parse_options(argc, argv, &o, &help, &why)) {
        std::fprintf(stderr, "demo-capture: %s\n%s\n", why, USAGE);
        return 2;
    }
    if (help) {
        int shown = why ? std::printf("%s\n", why) : std::printf("%s\n\n", USAGE);
        if (!why && shown >= 0)
            shown = std::printf(HELP, usable_cores());
        if (shown < 0 || std::fflush(stdout) != 0)
            return fail(why ? "cannot write the version:" : "cannot write the help:", nullptr, std::strerror(errno));
        return 0;
    }
    if (const char* missing = start_core())
        return fail("cannot allocate", missing, "out of memory");
    if (int status = check_outputs())
        return status;

    progress_start(o.made_samples, o.frame_count);
    if (o.audio && (why = make_samples(o.first_sample, o.made_samples)))
        return fail("cannot allocate", "the samples", why);
    char wav_path[4200];
    std::snprintf(wav_path, sizeof wav_path, "%s/audio.wav", o.outdir);
    const char* message = nullptr;
    if (o.outdir && (why = write_audio()))
        message = say(commit_message, wav_path, why);
    else if (o.gif && (why = gif_begin()))
        message = say(commit_message, out_file_shown(gif), why);
    std::int32_t jobs = o.jobs ? o.jobs : usable_cores();
    if (!message && o.video && (why = video_begin(jobs)))
        message = say(commit_message, out_file_shown(video), why);
    Sink sinks[MAX_SINKS];
    int count = 0;
    if (o.outdir)
        sinks[count++] = Sink{png_work, png_commit};
    if (o.gif)
        sinks[count++] = Sink{gif_work, gif_commit};
    if (o.video)
        sinks[count++] = Sink{video_work, video_commit};
    if (!message)
        message = run_pipeline(o, sinks, count, jobs);
    if (!message && o.gif) {
        static constexpr std::uint8_t TRAILER = GIF_TRAILER;
        if ((why = write_fully(gif.fd, &TRAILER, 1)) || (why = out_file_commit(&gif)))
            message = say(commit_message, out_file_shown(gif), why);
    }
    if (!message && o.video && ((why = video_finish()) || (why = out_file_commit(&video))))
        message = say(commit_message, out_file_shown(video), why);
    if (message) {
        video_abort();
        temp_discard_all();
        return fail("cannot write", nullptr, message);
    }
    progress_end();
    if (o.outdir && o.force)
        remove_later_frames();
    return 0;
}
