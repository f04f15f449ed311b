// The demo's main routine and its frame, on SDL 1.2.
#pragma once

#include <SDL.h>

#include <cstdint>

// One frame: polls one event and returns false, having drawn nothing, if it
// was a key press; otherwise stores the timer in ticks, draws the lens and
// the blur, installs the palette, flips and returns true. The passes draw
// into packed (SCREEN_WIDTH x SCREEN_HEIGHT bytes) when it is not null and
// the rows are then copied into the surface, whose pitch may differ.
bool run_frame(SDL_Surface* screen, std::uint8_t* packed);

// Start-up: SDL, the window, the audio device (its absence is no failure),
// the tables, then the music starts. Returns the screen and, in packed, the
// buffer for run_frame (null unless the surface's rows are padded); or, when
// the window or a table cannot be had, null after the one-line message on
// standard error, with SDL shut down.
SDL_Surface* start_demo(std::uint8_t** packed);

// Start-up, frame loop and shutdown. Returns the process exit status: 0
// after a key press, 1 when the window or a start-up table could not be had.
int run_demo();
