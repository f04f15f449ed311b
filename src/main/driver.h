// SPDX-License-Identifier: MIT
// The demo's main routine and its frame, on SDL 1.2.
#pragma once

#include <SDL.h>

#include <cstdint>

// One frame: returns false, having drawn nothing, once SIGINT or SIGTERM
// has arrived (see start_demo) or if the one event it polls is a key press;
// otherwise stores the timer in ticks, draws the frame for it (render_frame),
// installs the palette, flips and returns true. The frame is drawn into
// packed (SCREEN_WIDTH x SCREEN_HEIGHT bytes) when it is not null and the
// rows are then copied into the surface, whose pitch may differ.
bool run_frame(SDL_Surface* screen, std::uint8_t* packed);

// The window's scale on a screen of this size in pixels: the largest whole
// k for which 320k x 240k takes at most nine tenths of each side, at least
// 1. Rounded down, and nine tenths exactly: the tenth left over (76 lines
// at 768) is about what a title bar and a desktop panel take, so that at
// 1366x768 the window is 2x, where 3x (720 of 768 lines) would push its
// title bar under the panel; 4x at 1920x1080, 8x at 3840x2160.
std::int32_t window_scale(std::int32_t screen_width, std::int32_t screen_height);

// Start-up: descriptors 0, 1 and 2 opened on /dev/null where they are
// closed; SIGPIPE ignored; SIGINT and SIGTERM, unless ignored, made to end
// the frame loop (during SDL_Init, and the second one at any time, they end
// the process at once); SDL, asked for nearest-pixel scaling unless the
// environment names a method, and for the window at window_scale of the
// screen unless it names a scale; the window, titled "demo"; the audio
// device (its absence is no failure); the tables, then the music starts.
// Returns the screen and, in packed, the buffer for run_frame (null unless
// the surface's rows are padded); or, when the window or a table cannot be
// had, null after the one-line message on standard error, with SDL shut
// down.
SDL_Surface* start_demo(std::uint8_t** packed);

// Start-up, frame loop and shutdown (SDL_Quit). Returns the process exit
// status: 0 after a key press, 1 when the window or a start-up table could
// not be had. After SIGINT or SIGTERM it does not return: once SDL is shut
// down the signal ends the process with its default action (status 130 or
// 143 in a shell); a second one ends it there and then, should the display
// not answer.
int run_demo();
