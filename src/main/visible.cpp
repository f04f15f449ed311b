// SPDX-License-Identifier: MIT
#include "main/visible.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// The length of the valid UTF-8 sequence at s (2 to 4 bytes, no overlong
// form, no surrogate, up to U+10FFFF), or 0.
static int utf8_length(const unsigned char* s)
{
    unsigned char c = s[0];
    int n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    // The second byte's range narrows for E0, ED, F0 and F4.
    unsigned char lo = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
    if (n == 0 || s[1] < lo || s[1] > hi)
        return 0;
    for (int i = 2; i < n; ++i)
        if ((s[i] & 0xc0) != 0x80)
            return 0;
    return n;
}

const char* visible(const char* text, char* buf, std::size_t size)
{
    static constexpr std::size_t WIDEST = 8;  // "\xc2\x9b"
    static constexpr char CUT[] = "...";
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t n = 0;
    while (*s) {
        if (n + WIDEST + sizeof CUT > size) {
            std::memcpy(buf + n, CUT, sizeof CUT);
            return buf;
        }
        unsigned char c = *s;
        int length = c < 0x80 ? 1 : utf8_length(s);
        bool c1 = c == 0xc2 && length == 2 && s[1] <= 0x9f;
        if (c == '\\' || c == '\n' || c == '\t' || c == '\r') {
            buf[n++] = '\\';
            buf[n++] = c == '\\' ? '\\' : c == '\n' ? 'n' : c == '\t' ? 't' : 'r';
            ++s;
        } else if (c < 0x20 || c == 0x7f || length == 0 || c1) {
            // Each byte of a control or of what is not UTF-8.
            for (int i = 0; i < (c1 ? 2 : 1); ++i, ++s, n += 4)
                std::snprintf(buf + n, 5, "\\x%02x", *s);
        } else {
            std::memcpy(buf + n, s, static_cast<std::size_t>(length));
            n += static_cast<std::size_t>(length);
            s += length;
        }
    }
    buf[n] = '\0';
    return buf;
}
