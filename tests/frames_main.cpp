// SPDX-License-Identifier: MIT
// The demo's start-up and a given number of its real frames, then a normal
// return, so that a checker that reports at exit (valgrind) sees a whole
// run. Runs under any SDL driver; the dummy ones need no display.
// Usage: demo_frames FRAMES
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "main/driver.h"
#include "main/geometry.h"
#include "music/synth.h"

// Distinct palette indices on the screen. Every pixel's value is used as an
// address here, so memcheck reports an undefined pixel in this function.
static int colours_shown(SDL_Surface* screen)
{
    bool seen[256] = {};
    int count = 0;
    SDL_LockSurface(screen);
    const auto* rows = static_cast<const std::uint8_t*>(screen->pixels);
    for (std::int32_t y = 0; y < SCREEN_HEIGHT; ++y)
        for (std::int32_t x = 0; x < SCREEN_WIDTH; ++x) {
            std::uint8_t p = rows[y * screen->pitch + x];
            count += !seen[p];
            seen[p] = true;
        }
    SDL_UnlockSurface(screen);
    return count;
}

int main(int argc, char** argv)
{
    long frames = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: demo_frames FRAMES\n");
        return 2;
    }

    std::uint8_t* packed;
    SDL_Surface* screen = start_demo(&packed);
    if (!screen)
        return 1;
    bool sound = SDL_GetAudioStatus() != SDL_AUDIO_STOPPED;

    int fewest = 256;
    for (long n = 0; n < frames; ++n) {
        if (!run_frame(screen, packed)) {
            std::fprintf(stderr, "demo_frames: a key press in frame %ld\n", n);
            return 1;
        }
        int c = colours_shown(screen);
        fewest = c < fewest ? c : fewest;
    }
    // The first buffer may still be on its way when the frames are done:
    // give the device up to five seconds, reading the clock under its lock.
    std::int32_t played = 0;
    for (int wait = 0; sound && played == 0 && wait < 500; ++wait) {
        SDL_LockAudio();
        played = sample_clock;
        SDL_UnlockAudio();
        if (played == 0)
            SDL_Delay(10);
    }
    SDL_PauseAudio(1);  // the callback has stopped once this returns
    SDL_Quit();

    std::printf("%ld frames, at least %d colours each, %d samples played\n", frames, fewest,
                static_cast<int>(played));
    if (fewest < 200) {
        std::fprintf(stderr, "demo_frames: a frame showed only %d colours\n", fewest);
        return 1;
    }
    if (sound && played == 0) {
        std::fprintf(stderr, "demo_frames: the audio device never called back\n");
        return 1;
    }
    return 0;
}
