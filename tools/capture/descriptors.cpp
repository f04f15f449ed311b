// SPDX-License-Identifier: MIT
#include "descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

// Counted one by one where /proc is not mounted, up to this limit; above it
// the limit is taken as no limit.
static constexpr std::int64_t PROBED = 1 << 16;

// Open descriptors below limit: the entries of /proc/self/fd but the one
// that lists them, else -1.
static std::int64_t listed_below(std::int64_t limit)
{
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    std::int64_t open = 0;
    int own = dirfd(d);
    while (struct dirent* e = readdir(d)) {
        char* end;
        long fd = std::strtol(e->d_name, &end, 10);
        open += e->d_name[0] >= '0' && e->d_name[0] <= '9' && *end == '\0' && fd != own && fd < limit;
    }
    closedir(d);
    return open;
}

std::int64_t free_descriptors(std::int64_t* limit)
{
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return *limit = PROBED * PROBED;
    *limit = static_cast<std::int64_t>(r.rlim_cur);
    std::int64_t open = listed_below(*limit);
    if (open >= 0)
        return *limit - open;
    if (*limit > PROBED)
        return *limit;
    open = 0;
    for (int fd = 0; fd < *limit; ++fd)
        open += fcntl(fd, F_GETFD) >= 0;
    return *limit - open;
}
