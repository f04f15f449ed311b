// SPDX-License-Identifier: MIT
// The video writer's failures in this tool's words.
#pragma once

#include <cstddef>

inline constexpr const char* OUT_OF_MEMORY = "out of memory";
inline constexpr std::size_t REASON_BYTES = 256;  // each thread's buffer for a reason

// "what: why" into reason (REASON_BYTES) for a library's failed status,
// where a memory or thread limit is named as such (the libraries say
// "Invalid argument" or "Generic error in an external library" for them;
// errno is cleared before each call that can meet one); the file's failures
// ("the file") in the system's words alone. Returns reason.
const char* video_say(const char* what, int status, char* reason);
