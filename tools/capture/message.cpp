// SPDX-License-Identifier: MIT
#include "message.h"

#include <limits.h>

#include <cstdio>
#include <cstring>

// Formats error texts into fixed-size buffers, where snprintf cuts off what does not fit; paths go
// through visible first.
const char* say(char* buf, const char* path, const char* why)
{
    char shown[MESSAGE_BYTES - 200];
    if (!why)
        return nullptr;
    std::snprintf(buf, MESSAGE_BYTES, "%s: %s", visible(path, shown, sizeof shown), why);
    return buf;
}

void parent_of(const char* path, char* out)
{
    const char* slash = std::strrchr(path, '/');
    // The precision is the length kept: "/x" keeps 1, the root itself, "a/b" keeps "a".
    std::snprintf(out, PATH_MAX, "%.*s", slash ? static_cast<int>(slash == path ? 1 : slash - path) : 1,
                  slash ? path : ".");
}

const char* no_directory(const char* path)
{
    // Static so the returned pointer outlives the call; the next call overwrites it.
    static char reason[MESSAGE_BYTES];
    char parent[PATH_MAX], shown[MESSAGE_BYTES / 2];
    parent_of(path, parent);
    std::snprintf(reason, sizeof reason, "no directory %s to make it in", visible(parent, shown, sizeof shown));
    return reason;
}
