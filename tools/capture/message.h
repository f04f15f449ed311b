// SPDX-License-Identifier: MIT
// The messages that name files: every path, and every text from outside,
// shown with escapes (main/visible.h).
#pragma once

#include "main/visible.h"

inline constexpr int MESSAGE_BYTES = 4 * 4096 + 200;  // a path shown with escapes, and why

// "PATH: why" into buf (MESSAGE_BYTES), the path shown with escapes; null
// if why is null.
const char* say(char* buf, const char* path, const char* why);

// The directory part of path into out (PATH_MAX), "." if none.
void parent_of(const char* path, char* out);
// "no directory PARENT to make it in", for path whose parent is missing.
const char* no_directory(const char* path);
