// SPDX-License-Identifier: MIT
// Descriptors 0, 1 and 2 open, on /dev/null where they were closed: else
// the next file or socket that the program opens (the X connection, an
// output file) would take the number, and what it or a library writes to
// standard output or error would go into that file. Inline and SDL-free,
// for the window and demo-capture alike.
#pragma once

#include <fcntl.h>
#include <unistd.h>

// First in main. Returns which were closed: bit fd set for each.
inline int open_standard_fds()
{
    int closed = 0, fd;
    for (fd = 0; fd <= 2; ++fd)
        closed |= fcntl(fd, F_GETFD) < 0 ? 1 << fd : 0;
    while ((fd = open("/dev/null", O_RDWR)) >= 0 && fd <= 2) {
    }
    if (fd > 2)
        close(fd);
    return closed;
}
