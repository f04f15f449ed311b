// SPDX-License-Identifier: MIT
#include "main/standard_fds.h"

#include <fcntl.h>
#include <unistd.h>

// Notes which standard descriptors are closed, then fills them.
int open_standard_fds()
{
    int closed = 0, fd;
    for (fd = 0; fd <= 2; ++fd)
        closed |= fcntl(fd, F_GETFD) < 0 ? 1 << fd : 0;
    // open takes the lowest free number: with only 1 closed, it returns 1, then one above 2.
    while ((fd = open("/dev/null", O_RDWR)) >= 0 && fd <= 2) {
    }
    if (fd > 2)
        close(fd);
    return closed;
}
