// The demo's start-up and a given number of its real frames, then a normal
// return, so that a checker that reports at exit (valgrind) sees a whole
// run. Runs under any SDL driver; the dummy ones need no display.
// Usage: demo_frames FRAMES
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "effects/blur.h"
#include "effects/lens.h"
#include "effects/texture.h"
#include "main/driver.h"
#include "main/geometry.h"
#include "music/song.h"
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

    // The start-up of run_demo, in its order.
    melody_length = static_cast<std::int32_t>(std::strlen(melody));
    bass_length = static_cast<std::int32_t>(std::strlen(bass_line));
    SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO);
    SDL_Surface* screen = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, 8, 0);
    if (!screen) {
        std::fprintf(stderr, "demo_frames: no surface: %s\n", SDL_GetError());
        return 1;
    }
    SDL_AudioSpec request;
    std::memset(&request, 0, sizeof request);
    request.freq = SAMPLE_RATE;
    request.format = AUDIO_S16LSB;
    request.channels = 1;
    request.samples = 4096;
    request.callback = audio_callback;
    bool sound = SDL_OpenAudio(&request, nullptr) == 0;
    generate_texture();
    build_lens_table();
    build_polar_maps();
    if (!texture || !lens_table || !screen_to_polar || !polar_to_screen || !polar_buffer) {
        std::fprintf(stderr, "demo_frames: out of memory\n");
        return 1;
    }
    std::uint8_t* packed = nullptr;
    if (screen->pitch != SCREEN_WIDTH)
        packed = static_cast<std::uint8_t*>(std::malloc(SCREEN_PIXELS));
    SDL_PauseAudio(0);

    int fewest = 256;
    for (long n = 0; n < frames; ++n) {
        if (!run_frame(screen, packed)) {
            std::fprintf(stderr, "demo_frames: a key press in frame %ld\n", n);
            return 1;
        }
        int c = colours_shown(screen);
        fewest = c < fewest ? c : fewest;
    }
    SDL_PauseAudio(1);  // the callback has stopped once this returns
    std::int32_t played = sample_clock;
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
