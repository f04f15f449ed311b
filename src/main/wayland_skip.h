// SPDX-License-Identifier: MIT
// SDL 2 under sdl12-compat tries its Wayland driver whenever X11 fails.
// Where no Wayland display can be reached at all, libwayland says so on
// standard error ("error: XDG_RUNTIME_DIR is invalid or not set in the
// environment.", as after su or sudo), a line beside the demo's own.
#pragma once

// Where the environment names no video driver (SDL_VIDEODRIVER unset or
// empty), libwayland could reach no display (no WAYLAND_SOCKET, no absolute
// WAYLAND_DISPLAY, no absolute XDG_RUNTIME_DIR), and the SDL 1.2 in use is
// sdl12-compat over a loaded SDL 2: sets SDL_VIDEODRIVER to SDL 2's video
// drivers but wayland, in SDL's own order, so that SDL tries all the others
// as before. Otherwise changes nothing. Before SDL starts, while the
// process has one thread.
void skip_unreachable_wayland();
