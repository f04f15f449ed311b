// SPDX-License-Identifier: MIT
// Bytes in memory, whole writes, and the messages that name files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "main/visible.h"  // visible(), the escapes of every message

inline constexpr int MESSAGE_BYTES = 4 * 4096 + 200;  // a path shown with escapes, and why

// Bytes in memory, grown as needed and kept for reuse.
struct Bytes {
    std::uint8_t* data = nullptr;
    std::size_t size = 0, capacity = 0;
};
bool append(Bytes* b, const void* data, std::size_t size);  // false: out of memory

// Writes all of it, going on after interruptions; null or the reason.
const char* write_fully(int fd, const void* data, std::size_t size);

// "PATH: why" into buf (MESSAGE_BYTES), the path shown with escapes; null
// if why is null.
const char* say(char* buf, const char* path, const char* why);

// The directory part of path into out (PATH_MAX), "." if none.
void parent_of(const char* path, char* out);
// "no directory PARENT to make it in", for path whose parent is missing.
const char* no_directory(const char* path);
