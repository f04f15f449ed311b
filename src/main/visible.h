// SPDX-License-Identifier: MIT
// Outside text (a path, an environment variable, a library's reason) made
// fit for one line of a message on a terminal: the one escaping rule of
// demo's and demo-capture's messages. Inline, so that each program that
// includes it needs no library of its own for it; SDL-free.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

// s with each control character and the backslash written as an escape:
// \n, \t, \r, \\, another C0 control or DEL as \x1b, and a C1 control
// (U+0080 to U+009F, which a terminal obeys as it does ESC and a letter) as
// its two UTF-8 bytes, \xc2\x9b. Every other byte is kept, so that names in
// any encoding show as they are. Cut, ending in "...", to fit size bytes
// (at least 4). Returns buf.
inline const char* visible(const char* s, char* buf, std::size_t size)
{
    static constexpr char CUT[] = "...";
    std::size_t n = 0;
    while (*s) {
        const auto c = static_cast<unsigned char>(s[0]);
        const auto next = static_cast<unsigned char>(s[1]);
        char step[sizeof "\\xc2\\x9b"];
        std::size_t width = 2, taken = 1;
        if (c == '\\' || c == '\n' || c == '\t' || c == '\r') {
            step[0] = '\\';
            step[1] = c == '\\' ? '\\' : c == '\n' ? 'n' : c == '\t' ? 't' : 'r';
        } else if (c < 0x20 || c == 0x7f) {
            width = static_cast<std::size_t>(std::snprintf(step, sizeof step, "\\x%02x", c));
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            width = static_cast<std::size_t>(std::snprintf(step, sizeof step, "\\xc2\\x%02x", next));
            taken = 2;
        } else {
            step[0] = s[0];
            width = 1;
        }
        if (n + width + sizeof CUT > size) {
            std::memcpy(buf + n, CUT, sizeof CUT);
            return buf;
        }
        std::memcpy(buf + n, step, width);
        n += width;
        s += taken;
    }
    buf[n] = '\0';
    return buf;
}
