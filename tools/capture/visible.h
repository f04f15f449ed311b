// SPDX-License-Identifier: MIT
// Names as they can be shown on one line of a terminal.
#pragma once

#include <cstddef>

// s with each control character and the backslash written as an escape
// (\n, \t, \r, \x1b, \\), so that a path with a newline or a terminal
// sequence in it shows what it is. Cut, ending in "...", to fit size bytes.
// Returns buf.
const char* visible(const char* s, char* buf, std::size_t size);
