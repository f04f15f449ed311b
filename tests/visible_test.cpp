// SPDX-License-Identifier: MIT
// The escapes of the programs' messages: every byte that a terminal obeys,
// and every byte that is no part of UTF-8, is shown as text, UTF-8 text is
// kept, and a cut keeps within the buffer.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "main/visible.h"

TEST(Visible, EscapesWhatATerminalObeysAndKeepsTheRest)
{
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {":9\x1b[31m\nX", ":9\\x1b[31m\\nX"},                    // ESC, newline
        {"a\tb\rc\\d", "a\\tb\\rc\\\\d"},                         // tab, return, the backslash itself
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},                      // C0 and DEL
        {":9\xc2\x9b" "31m", ":9\\xc2\\x9b31m"},                  // C1 CSI, U+009B
        {"\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},             // the first and the last C1
        {"\xc2\xa0\xc3\xa9\xe2\x80\x9b", "\xc2\xa0\xc3\xa9\xe2\x80\x9b"},  // U+00A0, é, U+201B: text
        {"\x9b\x80\xff", "\\x9b\\x80\\xff"},                   // bytes that are not UTF-8
        {"end\xc2", "end\\xc2"},                                 // a lead byte at the end
        {"\xe0\x80\xaf\xed\xa0\x80", "\\xe0\\x80\\xaf\\xed\\xa0\\x80"},  // overlong, surrogate
        {"\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},                   // U+1F3B5: text
        {"", ""},
    };
    for (const Case& c : cases) {
        char buf[64];
        EXPECT_STREQ(visible(c.text, buf, sizeof buf), c.shown) << "for \"" << c.shown << '"';
    }
}

TEST(Visible, ACutEndsInDotsWithinTheBuffer)
{
    // text repeated | the bytes that one of it is shown as; the cut never
    // splits an escape.
    const std::pair<std::string, std::size_t> units[] = {{"a", 1}, {"\x01", 4}, {"\xc2\x9b", 8}};
    for (const auto& [unit, width] : units) {
        std::string text;
        for (int i = 0; i < 50; ++i)
            text += unit;
        for (std::size_t size = 4; size <= 40; ++size) {
            std::string buf(size + 8, '#');
            std::string shown = visible(text.c_str(), buf.data(), size);
            EXPECT_LT(shown.size(), size) << "size " << size;
            EXPECT_EQ(buf.substr(size), std::string(8, '#')) << "size " << size;
            ASSERT_GE(shown.size(), 3u);
            EXPECT_EQ(shown.substr(shown.size() - 3), "...") << "size " << size;
            EXPECT_EQ((shown.size() - 3) % width, 0u) << shown;
        }
    }
}
