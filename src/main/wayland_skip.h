// SPDX-License-Identifier: MIT
// SDL 2 under sdl12-compat tries its Wayland driver whenever X11 fails, or
// first when SDL_VIDEODRIVER names it. Two Wayland displays it cannot use:
// - none that can be reached at all: libwayland then says so on standard
//   error ("error: XDG_RUNTIME_DIR is invalid or not set in the
//   environment.", as after su or sudo), a line beside the demo's own;
// - a compositor that offers no seat (no keyboard or pointer, as Weston's
//   headless backend): SDL 2.26's Wayland driver then dereferences the
//   seat it never got and the process dies of SIGSEGV inside SDL_Init.
#pragma once

// Before SDL starts, while the process has one thread. Where SDL_VIDEODRIVER
// is unset or empty and SDL 2 is loaded (sdl12-compat): for either display,
// sets SDL_VIDEODRIVER to SDL 2's video drivers but wayland, in SDL's own
// order, so that SDL tries all the others as before. Where SDL_VIDEODRIVER
// names wayland first and the compositor offers no seat: returns why the
// window cannot open. Otherwise changes nothing. Null but in that case.
const char* skip_unusable_wayland();

// Whether the Wayland display that SDL would take was found without a seat
// (by skip_unusable_wayland), for the message when no display is left.
bool wayland_without_seat();
