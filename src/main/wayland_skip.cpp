// SPDX-License-Identifier: MIT
#include "main/wayland_skip.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

static bool no_seat = false;

bool wayland_without_seat()
{
    return no_seat;
}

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

// The part of libwayland-client's interface that asks a compositor for its
// globals, loaded at run time as SDL 2 loads it (the demo does not link it).
struct Wayland {
    void* (*connect)(const char*);
    void (*disconnect)(void*);
    int (*roundtrip)(void*);
    void* (*marshal_flags)(void*, std::uint32_t, const void*, std::uint32_t, std::uint32_t, ...);
    int (*add_listener)(void*, void (**)(void), void*);
    std::uint32_t (*get_version)(void*);
    void (*destroy)(void*);
    const void* registry_interface;
};

static bool load_wayland(void* library, Wayland* w)
{
    auto symbol = [library](const char* name) { return dlsym(library, name); };
    w->connect = reinterpret_cast<void* (*)(const char*)>(symbol("wl_display_connect"));
    w->disconnect = reinterpret_cast<void (*)(void*)>(symbol("wl_display_disconnect"));
    w->roundtrip = reinterpret_cast<int (*)(void*)>(symbol("wl_display_roundtrip"));
    w->marshal_flags = reinterpret_cast<void* (*)(void*, std::uint32_t, const void*, std::uint32_t, std::uint32_t,
                                                  ...)>(symbol("wl_proxy_marshal_flags"));
    w->add_listener = reinterpret_cast<int (*)(void*, void (**)(void), void*)>(symbol("wl_proxy_add_listener"));
    w->get_version = reinterpret_cast<std::uint32_t (*)(void*)>(symbol("wl_proxy_get_version"));
    w->destroy = reinterpret_cast<void (*)(void*)>(symbol("wl_proxy_destroy"));
    w->registry_interface = symbol("wl_registry_interface");
    return w->connect && w->disconnect && w->roundtrip && w->marshal_flags && w->add_listener && w->get_version &&
           w->destroy && w->registry_interface;
}

static void on_global(void* data, void*, std::uint32_t, const char* interface, std::uint32_t)
{
    if (std::strcmp(interface, "wl_seat") == 0)
        *static_cast<bool*>(data) = true;
}

static void on_global_remove(void*, void*, std::uint32_t) {}

// 1 when the compositor that wl_display_connect(NULL) reaches offers a
// seat, 0 when it offers none, -1 when that cannot be told (no compositor
// answers, no libwayland-client 1.20 or later).
static int compositor_has_seat()
{
    void* library = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (!library)
        return -1;
    Wayland w;
    int answer = -1;
    void* display = load_wayland(library, &w) ? w.connect(nullptr) : nullptr;
    if (display) {
        constexpr std::uint32_t GET_REGISTRY = 1;  // wl_display.get_registry
        void* registry = w.marshal_flags(display, GET_REGISTRY, w.registry_interface, w.get_version(display), 0,
                                         nullptr);
        // The registry's events in protocol order: global, global_remove.
        static void (*listener[2])(void) = {reinterpret_cast<void (*)(void)>(on_global),
                                            reinterpret_cast<void (*)(void)>(on_global_remove)};
        bool seat = false;
        if (registry && w.add_listener(registry, listener, &seat) == 0 && w.roundtrip(display) >= 0)
            answer = seat ? 1 : 0;
        if (registry)
            w.destroy(registry);
        w.disconnect(display);
    }
    dlclose(library);
    return answer;
}

// SDL 2's video drivers but wayland, in its order, into SDL_VIDEODRIVER;
// nothing where SDL 2 is not loaded (a classic SDL 1.2 has no Wayland
// driver) or the list would not fit.
static void name_drivers_but_wayland()
{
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

const char* skip_unusable_wayland()
{
    const char* named = std::getenv("SDL_VIDEODRIVER");
    if (named && *named) {
        // SDL tries the named drivers in order, case aside.
        const char* end = std::strchr(named, ',');
        std::size_t first = end ? static_cast<std::size_t>(end - named) : std::strlen(named);
        if (first != 7 || strncasecmp(named, "wayland", 7) != 0 || !wayland_reachable())
            return nullptr;
        no_seat = compositor_has_seat() == 0;
        return no_seat ? "the Wayland display offers no seat (no keyboard), which SDL's Wayland driver needs"
                       : nullptr;
    }
    if (!wayland_reachable()) {
        name_drivers_but_wayland();
        return nullptr;
    }
    no_seat = compositor_has_seat() == 0;
    if (no_seat)
        name_drivers_but_wayland();
    return nullptr;
}
