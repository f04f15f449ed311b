// SPDX-License-Identifier: MIT
#include "visible.h"

#include <cstdio>
#include <cstring>

// Copies s into buf, which needs at least 4 bytes, escaping backslashes and control characters;
// bytes from 0x80 up pass unchanged.
const char* visible(const char* s, char* buf, std::size_t size)
{
    static constexpr std::size_t WIDEST = 4;  // "\x1b"
    static constexpr char CUT[] = "...";
    std::size_t n = 0;
    for (; *s; ++s) {
        // Reserves 4 bytes for the widest escape and 4 for the dots with their terminator: at size
        // 16, a character met at n = 9 is cut.
        if (n + WIDEST + sizeof CUT > size) {
            std::memcpy(buf + n, CUT, sizeof CUT);
            return buf;
        }
        unsigned char c = static_cast<unsigned char>(*s);
        if (c == '\\' || c == '\n' || c == '\t' || c == '\r') {
            buf[n++] = '\\';
            buf[n++] = c == '\\' ? '\\' : c == '\n' ? 'n' : c == '\t' ? 't' : 'r';
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(buf + n, WIDEST + 1, "\\x%02x", c);
            n += WIDEST;
        } else {
            buf[n++] = *s;
        }
    }
    buf[n] = '\0';
    return buf;
}
