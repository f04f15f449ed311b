// SPDX-License-Identifier: MIT
// Descriptors 0, 1 and 2 open, on /dev/null where they were closed: else
// the next file or socket that the program opens would take the number,
// and what it or a library writes to standard output or error would go
// into that file.
#pragma once

// First in main. Returns which were closed: bit fd set for each.
int open_standard_fds();
