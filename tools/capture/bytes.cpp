// SPDX-License-Identifier: MIT
#include "bytes.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Collects bytes in a growing buffer and writes whole blocks to a descriptor. Growth at least
// doubles the capacity, and a failed one leaves the buffer as it was; data must not point into the
// buffer, which may move.
bool append(Bytes* b, const void* data, std::size_t size)
{
    if (b->size + size > b->capacity) {
        std::size_t capacity = std::max<std::size_t>({65536, 2 * b->capacity, b->size + size});
        auto* grown = static_cast<std::uint8_t*>(std::realloc(b->data, capacity));
        if (!grown)
            return false;
        b->data = grown;
        b->capacity = capacity;
    }
    std::memcpy(b->data + b->size, data, size);
    b->size += size;
    return true;
}

const char* write_fully(int fd, const void* data, std::size_t size)
{
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes written counts as EIO, as retrying could loop forever.
        if (n <= 0)
            return std::strerror(n < 0 ? errno : EIO);
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return nullptr;
}
