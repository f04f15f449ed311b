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

// Start-up: descriptors 0, 1 and 2 opened on /dev/null where they are
// closed; SIGPIPE ignored; SIGINT and SIGTERM, unless ignored, made to end
// the frame loop (during SDL_Init, and the second one at any time, they end
// the process at once, as during the probe); before SDL starts, SDL asked
// for nearest-pixel scaling unless the environment names a method, kept
// from a Wayland display it cannot use (skip_unusable_wayland: one that
// cannot be reached, or a compositor without a seat), and
// the screen probed (SDL's video started, read and shut down) for the
// window's scale (choose_scale: one line on standard error when a scale of
// the user's is not used as it stands); then SDL started for audio and
// video; the window, titled "demo"; the audio device (its absence is no
// failure); the tables, then the music starts.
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
