// SPDX-License-Identifier: MIT
#include "main/wayland_skip.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

// libwayland-client's rule in wl_display_connect(NULL): the descriptor in
// WAYLAND_SOCKET; else the socket WAYLAND_DISPLAY names (wayland-0 if it
// is not set), as it stands if absolute, else in XDG_RUNTIME_DIR, which
// must then be an absolute path.
static bool wayland_reachable()
{
    if (std::getenv("WAYLAND_SOCKET"))
        return true;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name && name[0] == '/')
        return true;
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    return runtime_dir && runtime_dir[0] == '/';
}

void skip_unreachable_wayland()
{
    const char* named = std::getenv("SDL_VIDEODRIVER");
    if ((named && *named) || wayland_reachable())
        return;
    // sdl12-compat has loaded SDL 2 by now; a classic SDL 1.2 has none, and
    // no Wayland driver either.
    void* sdl2 = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!sdl2)
        return;
    auto count = reinterpret_cast<int (*)()>(dlsym(sdl2, "SDL_GetNumVideoDrivers"));
    auto driver = reinterpret_cast<const char* (*)(int)>(dlsym(sdl2, "SDL_GetVideoDriver"));
    char list[256] = "";
    bool skipped = false, fits = true;
    for (int i = 0; count && driver && i < count(); ++i) {
        const char* name = driver(i);
        if (!name)
            continue;
        if (std::strcmp(name, "wayland") == 0) {
            skipped = true;
            continue;
        }
        fits = fits && std::strlen(list) + std::strlen(name) + 2 <= sizeof list;
        if (!fits)
            break;  // no list is set rather than a part of one
        if (*list)
            std::strcat(list, ",");
        std::strcat(list, name);
    }
    dlclose(sdl2);
    if (skipped && fits && *list)
        setenv("SDL_VIDEODRIVER", list, 1);
}
