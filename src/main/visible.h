// SPDX-License-Identifier: MIT
// Outside text (a path, an environment variable, a library's reason) made
// fit for one line of a message on a terminal: the one escaping rule of
// demo's and demo-capture's messages. Inline, so that each program that
// includes it needs no library of its own for it; SDL-free.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

// The length of the valid UTF-8 character at s (2 to 4 bytes, no overlong
// form, no surrogate, up to U+10FFFF), or 0 where s holds none.
inline int utf8_length(const unsigned char* s)
{
    const unsigned char c = s[0];
    const int n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    // The second byte's range narrows after E0, ED, F0 and F4.
    const unsigned char lo = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
    if (n == 0 || s[1] < lo || s[1] > hi)
        return 0;
    for (int i = 2; i < n; ++i)
        if ((s[i] & 0xc0) != 0x80)
            return 0;
    return n;
}

// s with each control character and the backslash written as an escape:
// \n, \t, \r, \\, another C0 control or DEL as \x1b, a C1 control (U+0080
// to U+009F, which a terminal obeys as it does ESC and a letter) as its two
// UTF-8 bytes, \xc2\x9b, and each byte that is no part of a UTF-8
// character as \xff (a lone 0x9b is CSI on an 8-bit terminal). Text in
// UTF-8 is kept. Cut, ending in "...", to fit size bytes (at least 4).
// Returns buf.
inline const char* visible(const char* text, char* buf, std::size_t size)
{
    static constexpr char CUT[] = "...";
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t n = 0;
    while (*s) {
        const unsigned char c = s[0];
        const int length = c < 0x80 ? 1 : utf8_length(s);
        char step[sizeof "\\xc2\\x9b"];
        std::size_t width = 2, taken = 1;
        if (c == '\\' || c == '\n' || c == '\t' || c == '\r') {
            step[0] = '\\';
            step[1] = c == '\\' ? '\\' : c == '\n' ? 'n' : c == '\t' ? 't' : 'r';
        } else if (c == 0xc2 && length == 2 && s[1] <= 0x9f) {
            width = static_cast<std::size_t>(std::snprintf(step, sizeof step, "\\xc2\\x%02x", s[1]));
            taken = 2;
        } else if (c < 0x20 || c == 0x7f || length == 0) {
            width = static_cast<std::size_t>(std::snprintf(step, sizeof step, "\\x%02x", c));
        } else {
            std::memcpy(step, s, static_cast<std::size_t>(length));
            width = taken = static_cast<std::size_t>(length);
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
