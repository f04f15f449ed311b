// The demo in a web page: the window's start-up and frame rule on
// Emscripten's SDL 1.2 layer, one frame per animation frame. The sound is
// played by page.js through Web Audio, from blocks that next_sound_block
// hands it; SDL's audio device is not used.
#include <SDL.h>
#include <emscripten.h>

#include <cstdint>
#include <cstdio>

#include "effects/palette_install.h"
#include "main/core.h"
#include "main/geometry.h"
#include "music/synth.h"

static SDL_Surface* screen = nullptr;

inline constexpr std::int32_t SOUND_BLOCK = 4096;  // samples, as the window's audio buffer
static std::int16_t sound_block[SOUND_BLOCK];

// The page's part of the end: the sound stops and the line under the canvas
// says that the demo has ended (page.js).
EM_JS(void, end_page, (), { Module.demoEnded(); });
EM_JS(void, show_failure, (const char* what), { Module.demoFailed(UTF8ToString(what)); });

extern "C" {

// The next SOUND_BLOCK samples of the music, 11025 Hz mono, each a signed
// 16-bit number; the first call returns the piece's first samples.
EMSCRIPTEN_KEEPALIVE const std::int16_t* next_sound_block()
{
    synth_samples(sound_block, SOUND_BLOCK);
    return sound_block;
}

EMSCRIPTEN_KEEPALIVE std::int32_t sound_block_samples()
{
    return SOUND_BLOCK;
}

EMSCRIPTEN_KEEPALIVE std::int32_t sound_sample_rate()
{
    return SAMPLE_RATE;
}

}  // extern "C"

// One frame, by the window's rule: one event is taken and a key press ends
// the demo; every other event is dropped.
static void run_frame()
{
    SDL_Event event;
    if (SDL_PollEvent(&event) && event.type == SDL_KEYDOWN) {
        emscripten_cancel_main_loop();
        end_page();
        return;
    }
    ticks = static_cast<std::int32_t>(SDL_GetTicks());

    SDL_LockSurface(screen);
    render_frame(static_cast<std::uint8_t*>(screen->pixels), ticks);
    // Here the unlock paints the canvas with the colours in force at that
    // moment (the flip does nothing), so this frame's palette goes first.
    update_palette(screen, ticks);
    SDL_UnlockSurface(screen);
    SDL_Flip(screen);
}

int main()
{
    SDL_Init(SDL_INIT_VIDEO);
    // An 8-bit screen with its own palette; its rows are packed.
    screen = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, 8, SDL_HWPALETTE);
    if (!screen || screen->pitch != SCREEN_WIDTH) {
        show_failure("cannot open the 320x240 8-bit screen");
        return 1;
    }
    if (const char* missing = start_core()) {
        char what[64];
        std::snprintf(what, sizeof what, "cannot allocate %s", missing);
        show_failure(what);
        return 1;
    }
    emscripten_set_main_loop(run_frame, 0, 0);
    return 0;
}
