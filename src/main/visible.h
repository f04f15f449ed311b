// SPDX-License-Identifier: MIT
// Text from outside (a path, an environment variable, a library's error)
// made safe for a one-line message on a terminal: every control character,
// C0, DEL and C1 (U+0080-U+009F, which terminals take as CSI and the like),
// every byte that is not part of valid UTF-8, and the backslash are
// written as escapes (\n, \t, \r, \\, \x1b; C1 as its two bytes,
// \xc2\x9b), so that it shows what it is. Printable UTF-8 stays as it is.
#pragma once

#include <cstddef>

// s escaped into buf, cut ending in "..." to fit size bytes (at least 16).
// Returns buf.
const char* visible(const char* s, char* buf, std::size_t size);
