// SPDX-License-Identifier: MIT
// The frame rule on the real SDL, with its dummy video and audio drivers.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/blur.h"
#include "effects/lens.h"
#include "effects/palette.h"
#include "main/driver.h"
#include "main/geometry.h"
#include "tables.h"

namespace {

constexpr std::uint8_t UNDRAWN = 0xEE;
// Stands in ticks until run_frame stores a timer value there, so a test can tell whether a frame
// was timed at all.
constexpr std::int32_t UNSET_TICKS = -12345;

SDL_Event event_of_type(Uint8 type)
{
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    if (type == SDL_KEYDOWN || type == SDL_KEYUP)
        e.key.keysym.sym = SDLK_SPACE;
    return e;
}

// The picture that the library gives for a timer value.
std::vector<std::uint8_t> expected_frame(std::int32_t t)
{
    std::vector<std::uint8_t> pixels(SCREEN_PIXELS);
    // render_lens takes its time from the global ticks, so the value is swapped in and put back;
    // expect_drawn still needs the old one for the palette.
    std::int32_t saved = ticks;
    ticks = t;
    render_lens(pixels.data());
    apply_angular_blur(pixels.data());
    ticks = saved;
    return pixels;
}

}  // namespace

class Driver : public ::testing::Test {
protected:
    // Belongs to SDL and goes away with SDL_Quit. The tests share it, so each fills it before
    // relying on its contents.
    static inline SDL_Surface* screen = nullptr;

    static void SetUpTestSuite()
    {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        screen = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, 8, 0);
        ASSERT_NE(screen, nullptr) << SDL_GetError();
        ASSERT_TRUE(tables_ready());
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override
    {
        SDL_Event e;
        // run_frame takes one event per call, so one left over from start-up or an earlier test
        // would be taken in place of the event a test pushes.
        while (SDL_PollEvent(&e)) {
        }
        ticks = UNSET_TICKS;
    }

    static void fill(SDL_Surface* s, std::uint8_t value)
    {
        SDL_LockSurface(s);
        // Pitch times height covers the padding of each row as well as its pixels.
        std::memset(s->pixels, value, static_cast<std::size_t>(s->pitch) * s->h);
        SDL_UnlockSurface(s);
    }

    static std::vector<std::uint8_t> rows(SDL_Surface* s)
    {
        std::vector<std::uint8_t> out(SCREEN_PIXELS);
        SDL_LockSurface(s);
        // Rows start pitch bytes apart, which may be more than the width; copying them singly
        // gives the packed layout of expected_frame.
        for (int y = 0; y < SCREEN_HEIGHT; ++y)
            std::memcpy(&out[y * SCREEN_WIDTH], static_cast<std::uint8_t*>(s->pixels) + y * s->pitch,
                        SCREEN_WIDTH);
        SDL_UnlockSurface(s);
        return out;
    }

    // Takes the time from the ticks that run_frame left and recomputes picture and palette for it,
    // so the result doesn't depend on the real clock.
    static void expect_drawn(SDL_Surface* s)
    {
        ASSERT_NE(ticks, UNSET_TICKS);
        EXPECT_EQ(rows(s), expected_frame(ticks)) << "ticks " << ticks;
        std::uint8_t rgb[256][3];
        compute_palette(ticks, rgb);
        const SDL_Color* installed = s->format->palette->colors;
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(installed[i].r, rgb[i][0]) << "entry " << i;
            ASSERT_EQ(installed[i].g, rgb[i][1]) << "entry " << i;
            ASSERT_EQ(installed[i].b, rgb[i][2]) << "entry " << i;
        }
    }
};

TEST_F(Driver, AKeyPressEndsTheLoopWithoutDrawing)
{
    fill(screen, UNDRAWN);
    SDL_Event e = event_of_type(SDL_KEYDOWN);
    ASSERT_EQ(SDL_PushEvent(&e), 0);
    EXPECT_FALSE(run_frame(screen, nullptr));
    EXPECT_EQ(ticks, UNSET_TICKS);
    EXPECT_EQ(rows(screen), std::vector<std::uint8_t>(SCREEN_PIXELS, UNDRAWN));
}

TEST_F(Driver, EveryOtherEventIsDroppedAndTheFrameDrawn)
{
    for (Uint8 type : {SDL_KEYUP, SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP,
                       SDL_ACTIVEEVENT, SDL_QUIT}) {
        fill(screen, UNDRAWN);
        // SetUp runs once per test, not per event type, so the marker is set again here.
        ticks = UNSET_TICKS;
        SDL_Event e = event_of_type(type);
        ASSERT_EQ(SDL_PushEvent(&e), 0);
        EXPECT_TRUE(run_frame(screen, nullptr)) << "event type " << int(type);
        expect_drawn(screen);
    }
}

TEST_F(Driver, AFrameWithoutEventsIsDrawn)
{
    fill(screen, UNDRAWN);
    EXPECT_TRUE(run_frame(screen, nullptr));
    expect_drawn(screen);
}

TEST_F(Driver, OneEventIsTakenPerFrame)
{
    // The key press is queued last: three calls drop one event each and draw, and the fourth
    // returns false. Emptying the queue in one call would give 0 frames.
    for (Uint8 type : {SDL_KEYUP, SDL_QUIT, SDL_MOUSEMOTION, SDL_KEYDOWN}) {
        SDL_Event e = event_of_type(type);
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }
    int frames = 0;
    // The limit ends the test if the key press never arrives.
    while (run_frame(screen, nullptr))
        ASSERT_LT(++frames, 100);
    EXPECT_EQ(frames, 3);
}

// A surface whose rows are padded: the passes draw packed and the rows are
// copied in, leaving the padding alone.
TEST_F(Driver, PaddedSurfaceGetsThePackedRows)
{
    constexpr int pitch = SCREEN_WIDTH + 16;
    std::vector<std::uint8_t> memory(pitch * SCREEN_HEIGHT, UNDRAWN);
    // SDL only borrows this memory, so the vector must outlive the surface, and SDL_FreeSurface
    // leaves the pixels alone.
    SDL_Surface* padded =
        SDL_CreateRGBSurfaceFrom(memory.data(), SCREEN_WIDTH, SCREEN_HEIGHT, 8, pitch, 0, 0, 0, 0);
    ASSERT_NE(padded, nullptr) << SDL_GetError();
    ASSERT_EQ(padded->pitch, pitch);
    std::vector<std::uint8_t> packed(SCREEN_PIXELS);

    EXPECT_TRUE(run_frame(padded, packed.data()));
    expect_drawn(padded);
    // With a width of 320 the pitch is 336, so bytes 320 to 335 of each row must keep the fill
    // value.
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = SCREEN_WIDTH; x < pitch; ++x)
            ASSERT_EQ(memory[y * pitch + x], UNDRAWN) << "padding of row " << y;
    SDL_FreeSurface(padded);
}
