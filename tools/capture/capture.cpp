// demo-capture: the demo rendered offline, frame by frame, into numbered PNG
// files and its music into a WAV file, bit for bit what the demo computes,
// and, with --gif, the same frames into an animated GIF.
// Frame i shows ticks = start + floor(i * 1000 / fps); the audio starts at
// sample floor(start * 11025 / 1000).

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame_pipeline.h"
#include "main/core.h"
#include "options.h"
#include "outdir.h"
#include "progress.h"
#include "visible.h"
#include "wav_audio.h"

static int fail(const char* what, const char* path, const char* why)
{
    static char shown[16400];  // a path of 4096 bytes, each shown as up to 4
    progress_end();
    std::fprintf(stderr, "demo-capture: %s %s: %s\n", what, visible(path, shown, sizeof shown), why);
    return 1;
}

// The WAV file is written before any frame, in the first frame's slot.
static constexpr int SLOT = 0;

static const char* write_audio(const CaptureOptions& o)
{
    const char* why = nullptr;
    int fd = open_temp(SLOT, "audio.wav", &why);
    if (fd < 0)
        return why;
    why = write_audio_wav(fd, o.first_sample, o.sample_count);
    if (why) {
        discard_temp(SLOT);
        return why;
    }
    return commit_temp(SLOT);
}

// After --force: the frames of an earlier, longer capture that follow the
// new last frame, which a numbered-input reader such as ffmpeg would take in.
static void remove_later_frames(const CaptureOptions& o)
{
    char name[32];
    for (std::int64_t i = o.frame_count;; ++i) {
        frame_file_name(i, name, sizeof name);
        if (!remove_file(name))
            return;
    }
}

int main(int argc, char** argv)
{
    catch_signals();
    CaptureOptions o;
    bool help;
    const char* why = nullptr;
    if (!parse_options(argc, argv, &o, &help, &why)) {
        std::fprintf(stderr, "demo-capture: %s\n%s\n", why, USAGE);
        return 2;
    }
    if (help) {
        if (std::printf("%s\n", why ? why : USAGE) < 0 || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "demo-capture: cannot write the help: %s\n", std::strerror(errno));
            return 1;
        }
        return 0;
    }
    if (const char* missing = start_core())
        return fail("cannot allocate", missing, "out of memory");
    // The GIF's directory first: it makes nothing, OUTDIR may be made.
    if (o.gif && (why = prepare_gif(o.gif)))
        return fail("cannot write", o.gif, why);
    if (o.outdir && (why = prepare_outdir(o.outdir, o.force)))
        return fail("cannot use", o.outdir, why);

    progress_start(o.outdir ? o.sample_count : 0, o.frame_count);
    if (o.outdir && (why = write_audio(o)))
        return fail("cannot write", target_path(SLOT), why);
    const char* failed = nullptr;
    if ((why = capture_frames(o, o.jobs ? o.jobs : usable_cores(), &failed)))
        return fail("cannot write", failed, why);
    progress_end();
    if (o.outdir && o.force)
        remove_later_frames(o);
    return 0;
}
