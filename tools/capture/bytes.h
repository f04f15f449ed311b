// SPDX-License-Identifier: MIT
// Bytes in memory and whole writes.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes in memory, grown as needed and kept for reuse.
struct Bytes {
    std::uint8_t* data = nullptr;
    std::size_t size = 0, capacity = 0;
};
bool append(Bytes* b, const void* data, std::size_t size);  // false: out of memory

// Writes all of it, going on after interruptions; null or the reason.
const char* write_fully(int fd, const void* data, std::size_t size);
