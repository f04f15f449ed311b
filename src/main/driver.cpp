// SPDX-License-Identifier: MIT
#include "main/driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "effects/palette_install.h"
#include "main/core.h"
#include "main/geometry.h"
#include "main/scale.h"
#include "main/standard_fds.h"
#include "main/visible.h"
#include "main/wayland_skip.h"
#include "music/synth.h"

// The failure message: what failed, then exit status 1.
// The reason may hold outside text (DISPLAY, or SDL_VIDEODRIVER in SDL's
// own reason): shown with escapes, so that it stays one line and sends the
// terminal no control sequence.
static int fail(const char* what, const char* why)
{
    char shown[512];
    std::fprintf(stderr, "demo: %s: %s\n", what, visible(why, shown, sizeof shown));
    SDL_Quit();
    return 1;
}

static const char* const NO_WINDOW = "cannot open the 320x240 8-bit window";

// With no display at all, SDL quietly falls back to its offscreen driver: a
// surface that nobody sees, in a process that only a key press could end.
static bool has_no_display()
{
    char name[32];
    return SDL_VideoDriverName(name, sizeof name) && std::strcmp(name, "offscreen") == 0;
}

// Why there is no window then, naming the X display that SDL tried first,
// and a Wayland display that SDL was kept from for want of a seat.
static const char* no_display_reason()
{
    static char text[512];
    const char* display = std::getenv("DISPLAY");
    const char* wayland = wayland_without_seat() ? "; the Wayland display offers no seat" : "";
    if (!display)
        std::snprintf(text, sizeof text, "no display to show it on (DISPLAY is not set%s)", wayland);
    else
        std::snprintf(text, sizeof text, "no display to show it on (DISPLAY=\"%s\"%s)", display, wayland);
    return text;
}

// SIGINT or SIGTERM once one has arrived, else 0. SDL would turn both into
// its quit event, the one that the window's close request sends and the
// frame drops; the handler below keeps them from SDL. Atomic, since the
// handler may run on any thread of the process (the sound libraries'
// threads do not block signals), and lock-free, so that it may touch them.
static std::atomic<int> stop_signal{0};
static std::atomic<bool> sdl_started{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "used from a signal handler");

static void on_stop_signal(int signo)
{
    // Inside SDL_Init, which may wait long for the display, there is nothing
    // to shut down yet; after a first signal, the display may not answer
    // (a stopped X server holds the frame or SDL_Quit for ever). Either way
    // the signal ends the process at once.
    if (!sdl_started || stop_signal.exchange(signo) != 0) {
        std::signal(signo, SIG_DFL);
        std::raise(signo);
    }
}

// Called before SDL_Init, which installs SDL's own handlers only where it
// finds the default action. A signal that the process was started with
// ignored (a background job of a script ignores SIGINT) stays ignored.
static void catch_stop_signals()
{
    for (int signo : {SIGINT, SIGTERM}) {
        struct sigaction current;
        if (sigaction(signo, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = on_stop_signal;
        action.sa_flags = SA_RESTART;  // the handler returns: calls it interrupts go on
        sigemptyset(&action.sa_mask);
        sigaction(signo, &action, nullptr);
    }
}

// Ends the process by the signal itself, its default action, so that a
// shell sees a death by SIGINT (status 130, and a script that ran the demo
// stops too) and a service manager the SIGTERM it sent (a clean stop).
// Should the signal not end it, the shell's 128 + signal number.
static int end_by_signal(int signo)
{
    std::signal(signo, SIG_DFL);
    std::raise(signo);
    return 128 + signo;
}

static void copy_to_surface(const std::uint8_t* packed, SDL_Surface* screen)
{
    auto* dst = static_cast<std::uint8_t*>(screen->pixels);
    for (std::int32_t y = 0; y < SCREEN_HEIGHT; ++y)
        std::memcpy(dst + y * screen->pitch, packed + y * SCREEN_WIDTH, SCREEN_WIDTH);
}

bool run_frame(SDL_Surface* screen, std::uint8_t* packed)
{
    if (stop_signal)
        return false;
    SDL_Event event;
    if (SDL_PollEvent(&event) && event.type == SDL_KEYDOWN)
        return false;  // every other event is dropped, the close request too

    ticks = static_cast<std::int32_t>(SDL_GetTicks());  // 2^31 ms and later read as negative

    // A surface that cannot be locked has no valid pixel pointer: the frame
    // keeps its last picture and only the palette moves on.
    if (SDL_LockSurface(screen) == 0) {
        std::uint8_t* pixels = packed ? packed : static_cast<std::uint8_t*>(screen->pixels);
        render_frame(pixels, ticks);
        if (packed)
            copy_to_surface(packed, screen);
        SDL_UnlockSurface(screen);
    }
    update_palette(screen, ticks);
    SDL_Flip(screen);
    return true;
}

static void open_audio()
{
    SDL_AudioSpec request;
    std::memset(&request, 0, sizeof request);
    request.freq = SAMPLE_RATE;
    request.format = AUDIO_S16LSB;
    request.channels = 1;
    request.samples = 4096;
    request.callback = audio_callback;
    request.userdata = nullptr;
    // No device means no sound; the picture runs all the same.
    SDL_OpenAudio(&request, nullptr);
}

// Null after the failure line, with SDL shut down.
static SDL_Surface* fail_start(const char* what, const char* why)
{
    fail(what, why);
    return nullptr;
}

// The window of a scaled-up SDL 1.2 (SDL12COMPAT_WINDOW_SCALING) shows
// each pixel as a sharp block, as the picture is meant to be seen, unless
// the user chose a method of their own. Only SDL reads it.
static void ask_for_sharp_scaling()
{
    setenv("SDL12COMPAT_SCALE_METHOD", "nearest", 0);
}

// The size of the screen that SDL opens the window on, as SDL_GetVideoInfo
// reports it before the first video mode. SDL's video is started for it and
// shut down again, so that the start-up proper finds SDL as it was. False
// without a display.
static bool probe_screen(std::int32_t* width, std::int32_t* height)
{
    bool found = false;
    if (SDL_Init(SDL_INIT_VIDEO) == 0 && !has_no_display()) {
        const SDL_VideoInfo* info = SDL_GetVideoInfo();
        if (info) {
            *width = info->current_w;
            *height = info->current_h;
            found = true;
        }
    }
    SDL_Quit();
    return found;
}

static const char* const SCALING = "SDL12COMPAT_WINDOW_SCALING";

// sdl12-compat reads SDL12COMPAT_WINDOW_SCALING when the mode is set and
// enlarges the window alone: the surface stays 320x240 at 8 bits. A
// classic SDL 1.2 ignores it. The variable is set to the scale chosen for
// the probed screen (choose_scale), with one line when the user's value is
// not used as it stands. Before SDL starts, while the process has one
// thread: the sound libraries' threads read the environment, which setenv
// must not change under them.
static void choose_window_scale()
{
    std::int32_t width, height;
    if (!probe_screen(&width, &height))
        return;  // SDL_SetVideoMode will say why
    const char* setting = std::getenv(SCALING);
    ScaleChoice choice = choose_scale(setting, width, height);
    if (choice.fault) {
        char shown[128];
        std::fprintf(stderr, "demo: %s=\"%s\" is %s; the window is shown at scale %d\n", SCALING,
                     visible(setting, shown, sizeof shown), choice.fault, static_cast<int>(choice.scale));
    }
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(choice.scale));
    setenv(SCALING, text, 1);
}

SDL_Surface* start_demo(std::uint8_t** packed)
{
    open_standard_fds();  // else the X connection could take one
    // A line that a library writes to a standard error whose reader has
    // gone must not end the demo; the write just fails.
    std::signal(SIGPIPE, SIG_IGN);
    catch_stop_signals();
    // What SDL reads from the environment is set before it starts.
    ask_for_sharp_scaling();
    if (const char* why = skip_unusable_wayland())
        return fail_start(NO_WINDOW, why);
    choose_window_scale();
    // Audio and video at once, the video first: where it fails SDL starts
    // no sound, SDL_SetVideoMode says why, and no sound library adds lines
    // of its own.
    SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO);
    sdl_started = true;
    SDL_WM_SetCaption("demo", "demo");  // the window class stays the program's name
    SDL_Surface* screen = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, 8, 0);
    if (!screen)
        return fail_start(NO_WINDOW, SDL_GetError());
    if (has_no_display())
        return fail_start(NO_WINDOW, no_display_reason());
    open_audio();  // paused until every table exists

    const char* no_memory = "out of memory";
    if (const char* missing = start_core()) {
        char what[64];
        std::snprintf(what, sizeof what, "cannot allocate %s", missing);
        return fail_start(what, no_memory);
    }

    // The passes write packed rows; a surface with padded rows gets them
    // through a buffer of its own.
    *packed = nullptr;
    if (screen->pitch != SCREEN_WIDTH) {
        *packed = static_cast<std::uint8_t*>(std::malloc(SCREEN_PIXELS));
        if (!*packed)
            return fail_start("cannot allocate the frame buffer", no_memory);
    }

    SDL_PauseAudio(0);
    return screen;
}

int run_demo()
{
    std::uint8_t* packed;
    SDL_Surface* screen = start_demo(&packed);
    if (!screen)
        return 1;
    while (run_frame(screen, packed)) {
    }
    SDL_Quit();  // the window and the audio device go before any signal ends the process
    if (stop_signal)
        return end_by_signal(stop_signal);
    return 0;
}
