// SPDX-License-Identifier: MIT
// How many more threads this process can start at once (its process
// limit, ulimit -u, counts every thread of the user).
#pragma once

#include <cstdint>

// Starts up to wanted threads that wait together, then ends them: how many
// could be started at once (0 .. wanted).
std::int32_t startable_threads(std::int32_t wanted);
