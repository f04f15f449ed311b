// SPDX-License-Identifier: MIT
#include "bytes.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
        if (n <= 0)
            return std::strerror(n < 0 ? errno : EIO);
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return nullptr;
}

const char* say(char* buf, const char* path, const char* why)
{
    char shown[MESSAGE_BYTES - 200];
    if (!why)
        return nullptr;
    std::snprintf(buf, MESSAGE_BYTES, "%s: %s", visible(path, shown, sizeof shown), why);
    return buf;
}

const char* visible(const char* s, char* buf, std::size_t size)
{
    static constexpr std::size_t WIDEST = 4;  // "\x1b"
    static constexpr char CUT[] = "...";
    std::size_t n = 0;
    for (; *s; ++s) {
        if (n + WIDEST + sizeof CUT > size) {
            std::memcpy(buf + n, CUT, sizeof CUT);
            return buf;
        }
        unsigned char c = static_cast<unsigned char>(*s);
        if (c == '\\' || c == '\n' || c == '\t' || c == '\r') {
            buf[n++] = '\\';
            buf[n++] = c == '\\' ? '\\' : c == '\n' ? 'n' : c == '\t' ? 't' : 'r';
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(buf + n, WIDEST + 1, "\\x%02x", c);
            n += WIDEST;
        } else {
            buf[n++] = *s;
        }
    }
    buf[n] = '\0';
    return buf;
}

void parent_of(const char* path, char* out)
{
    const char* slash = std::strrchr(path, '/');
    std::snprintf(out, PATH_MAX, "%.*s", slash ? static_cast<int>(slash == path ? 1 : slash - path) : 1,
                  slash ? path : ".");
}

const char* no_directory(const char* path)
{
    static char reason[MESSAGE_BYTES];
    char parent[PATH_MAX], shown[MESSAGE_BYTES / 2];
    parent_of(path, parent);
    std::snprintf(reason, sizeof reason, "no directory %s to make it in", visible(parent, shown, sizeof shown));
    return reason;
}
