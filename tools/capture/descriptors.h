// SPDX-License-Identifier: MIT
// The file descriptors a run may still open: the soft RLIMIT_NOFILE (ulimit
// -n) against those open now. Counted once the outputs are open, so that the
// workers are as many as their files leave room for, or the run is refused
// before it writes, rather than failing part-way with "Too many open files".
//
//   std::int64_t limit, free = free_descriptors(&limit);
#pragma once

#include <cstdint>

// The descriptor numbers below the limit that are not open (the kernel
// gives out only those), and the limit in *limit; with no limit, a large
// number for both.
std::int64_t free_descriptors(std::int64_t* limit);
