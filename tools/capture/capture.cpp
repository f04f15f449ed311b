// demo-capture: the demo rendered offline, frame by frame, into numbered PNG
// files and its music into a WAV file, bit for bit what the demo computes.
// Frame i shows ticks = start + floor(i * 1000 / fps); the audio starts at
// sample floor(start * 11025 / 1000).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "effects/palette.h"
#include "main/core.h"
#include "main/geometry.h"
#include "options.h"
#include "outdir.h"
#include "png_frame.h"
#include "progress.h"
#include "visible.h"
#include "wav_audio.h"

static std::uint8_t frame[SCREEN_PIXELS];               // packed palette indices
static std::uint8_t scaled_row[SCREEN_WIDTH * MAX_SCALE];

static int fail(const char* what, const char* path, const char* why)
{
    static char shown[16400];  // a path of 4096 bytes, each shown as up to 4
    progress_end();
    std::fprintf(stderr, "demo-capture: %s %s: %s\n", what, visible(path, shown, sizeof shown), why);
    return 1;
}

// The one writer so far: every file goes through this temporary slot.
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

static void frame_name(std::int64_t i, char* name, std::size_t size)
{
    std::snprintf(name, size, "frame-%06lld.png", static_cast<long long>(i));
}

static const char* write_frame(const CaptureOptions& o, std::int64_t i)
{
    ticks = frame_ticks(o, i);
    render_frame(frame);
    std::uint8_t rgb[PALETTE_ENTRIES][3];
    compute_palette(ticks, rgb);

    char name[32];
    frame_name(i, name, sizeof name);
    const char* why = nullptr;
    int fd = open_temp(SLOT, name, &why);
    if (fd < 0)
        return why;
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        why = std::strerror(errno);
        close(fd);
        discard_temp(SLOT);
        return why;
    }
    why = write_frame_png(f, frame, rgb, o.scale, scaled_row);
    if (std::fclose(f) != 0 && !why)
        why = std::strerror(errno);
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
        frame_name(i, name, sizeof name);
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
    if ((why = prepare_outdir(o.outdir, o.force)))
        return fail("cannot use", o.outdir, why);

    progress_start(o.sample_count, o.frame_count);
    if ((why = write_audio(o)))
        return fail("cannot write", target_path(SLOT), why);
    for (std::int64_t i = 0; i < o.frame_count; ++i) {
        if ((why = write_frame(o, i)))
            return fail("cannot write", target_path(SLOT), why);
        progress_update(i + 1);
    }
    progress_end();
    if (o.force)
        remove_later_frames(o);
    return 0;
}
