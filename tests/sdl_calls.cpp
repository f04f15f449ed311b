// SPDX-License-Identifier: MIT
// A library for LD_PRELOAD that writes the demo's start-up and end as the
// real SDL 1.2 sees them: each call of the sequence with its arguments,
// setenv with the number of the process's threads at that moment, the
// first frame's flip and the first audio callback, one line each, to the
// file named by DEMO_SDL_CALLS. Every call goes on to SDL unchanged.
#include <SDL.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

__attribute__((format(printf, 1, 2))) void note(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    const char* path = std::getenv("DEMO_SDL_CALLS");
    if (!path || n < 0)
        return;
    n = n < static_cast<int>(sizeof line) - 2 ? n : static_cast<int>(sizeof line) - 2;
    line[n] = '\n';
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    (void)!write(fd, line, static_cast<std::size_t>(n) + 1);  // one write per line: whole lines
    close(fd);
}

int threads()
{
    int n = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            n += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return n;
}

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const char* scaling()
{
    const char* value = std::getenv("SDL12COMPAT_WINDOW_SCALING");
    return value ? value : "(not set)";
}

void (*demo_callback)(void*, Uint8*, int) = nullptr;
std::atomic<bool> called_back{false};

void callback(void* userdata, Uint8* stream, int len)
{
    if (!called_back.exchange(true))
        note("audio callback, %d bytes", len);
    demo_callback(userdata, stream, len);
}

std::atomic<bool> flipped{false};

}  // namespace

extern "C" {

int setenv(const char* name, const char* value, int overwrite)
{
    note("setenv %s=%s, %d thread(s)", name, value, threads());
    return next<int (*)(const char*, const char*, int)>("setenv")(name, value, overwrite);
}

int SDL_Init(Uint32 flags)
{
    note("SDL_Init 0x%x, %d thread(s)", static_cast<unsigned>(flags), threads());
    return next<int (*)(Uint32)>("SDL_Init")(flags);
}

int SDL_InitSubSystem(Uint32 flags)
{
    note("SDL_InitSubSystem 0x%x", static_cast<unsigned>(flags));
    return next<int (*)(Uint32)>("SDL_InitSubSystem")(flags);
}

void SDL_Quit(void)
{
    note("SDL_Quit");
    next<void (*)()>("SDL_Quit")();
}

const SDL_VideoInfo* SDL_GetVideoInfo(void)
{
    const SDL_VideoInfo* info = next<const SDL_VideoInfo* (*)()>("SDL_GetVideoInfo")();
    note("SDL_GetVideoInfo %dx%d", info ? info->current_w : -1, info ? info->current_h : -1);
    return info;
}

SDL_Surface* SDL_SetVideoMode(int width, int height, int bpp, Uint32 flags)
{
    note("SDL_SetVideoMode %d %d %d 0x%x, SDL12COMPAT_WINDOW_SCALING %s", width, height, bpp,
         static_cast<unsigned>(flags), scaling());
    return next<SDL_Surface* (*)(int, int, int, Uint32)>("SDL_SetVideoMode")(width, height, bpp, flags);
}

int SDL_OpenAudio(SDL_AudioSpec* desired, SDL_AudioSpec* obtained)
{
    note("SDL_OpenAudio %d Hz, format 0x%x, %d channel(s), %d samples, userdata %s, obtained %s", desired->freq,
         desired->format, desired->channels, desired->samples, desired->userdata ? "set" : "null",
         obtained ? "asked" : "null");
    demo_callback = desired->callback;
    desired->callback = callback;
    return next<int (*)(SDL_AudioSpec*, SDL_AudioSpec*)>("SDL_OpenAudio")(desired, obtained);
}

void SDL_PauseAudio(int pause_on)
{
    note("SDL_PauseAudio %d", pause_on);
    next<void (*)(int)>("SDL_PauseAudio")(pause_on);
}

int SDL_Flip(SDL_Surface* screen)
{
    if (!flipped.exchange(true))
        note("first SDL_Flip");
    return next<int (*)(SDL_Surface*)>("SDL_Flip")(screen);
}

}  // extern "C"
