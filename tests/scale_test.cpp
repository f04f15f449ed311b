// SPDX-License-Identifier: MIT
// The window's scale for sizes and settings that the window tests cannot
// set up under Xvfb; the screens themselves are in window_scaled.sh.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "main/geometry.h"
#include "main/scale.h"

// No size known (SDL reports 0) and sizes no display has.
TEST(WindowScale, AtLeastOneAndNoOverflow)
{
    EXPECT_EQ(window_scale(0, 0), 1);
    EXPECT_EQ(window_scale(-1920, 1080), 1);
    EXPECT_EQ(window_scale(INT32_MAX, INT32_MAX), 9 * std::int64_t{INT32_MAX} / (10 * SCREEN_WIDTH));
}

TEST(LargestScale, WholeScreenAtLeastOne)
{
    struct Case {
        std::int32_t width, height, largest;
    };
    const Case cases[] = {
        {3840, 2160, 9},          // 2880x2160: the height exactly
        {1920, 1080, 4},          // 1080 / 240 = 4.5
        {1080, 1920, 3},          // upright: the width sets it
        {640, 480, 2},            // exactly 2x
        {639, 480, 1},            // one column short of 2x
        {640, 200, 1},            // too small for 1x: still 1
        {0, 0, 1},                // no size known
        {-3840, 2160, 1},         // no such screen
        {INT32_MAX, INT32_MAX, INT32_MAX / SCREEN_WIDTH},
    };
    for (const Case& c : cases)
        EXPECT_EQ(largest_scale(c.width, c.height), c.largest) << c.width << "x" << c.height;
}

TEST(ChooseScale, SettingsOnScreens)
{
    struct Case {
        const char* setting;  // null: not set
        std::int32_t width, height, scale;
        const char* fault;  // null: the setting, if any, is used as it stands
    };
    const Case cases[] = {
        {nullptr, 1920, 1080, 4, nullptr},  // the automatic scale
        {nullptr, 3840, 2160, 8, nullptr},
        {"1", 3840, 2160, 1, nullptr},  // the user's, 1 too
        {"9", 3840, 2160, 9, nullptr},  // beyond the automatic one, within the screen
        {"0004", 1920, 1080, 4, nullptr},  // leading zeros
        {"5", 1920, 1080, 4, "larger than the 1920x1080 screen holds"},
        {"10", 3840, 2160, 9, "larger than the 3840x2160 screen holds"},
        {"99999999999999999999999999", 1920, 1080, 4, "larger than the 1920x1080 screen holds"},  // no overflow
        {"2", 640, 200, 1, "larger than the 640x200 screen holds"},
        {"3", 0, 0, 1, "larger than the 0x0 screen holds"},  // no size known: 1
        {"", 1920, 1080, 4, "not a whole number from 1 to 4"},
        {"0", 1920, 1080, 4, "not a whole number from 1 to 4"},
        {"000", 3840, 2160, 8, "not a whole number from 1 to 9"},
        {"-1", 1920, 1080, 4, "not a whole number from 1 to 4"},
        {"+2", 1920, 1080, 4, "not a whole number from 1 to 4"},
        {"1.5", 1920, 1080, 4, "not a whole number from 1 to 4"},
        {"2.0", 1920, 1080, 4, "not a whole number from 1 to 4"},
        {"1e9", 1920, 1080, 4, "not a whole number from 1 to 4"},
        {"0x3", 1920, 1080, 4, "not a whole number from 1 to 4"},
        {" 3", 1920, 1080, 4, "not a whole number from 1 to 4"},
        {"3 ", 1920, 1080, 4, "not a whole number from 1 to 4"},
        {"abc", 1920, 1080, 4, "not a whole number from 1 to 4"},
        {"\xd9\xa3", 1920, 1080, 4, "not a whole number from 1 to 4"},  // ARABIC-INDIC DIGIT THREE
        {"abc", 640, 200, 1, "not a whole number from 1 to 1"},
    };
    for (const Case& c : cases) {
        const char* shown = c.setting ? c.setting : "(not set)";
        ScaleChoice choice = choose_scale(c.setting, c.width, c.height);
        EXPECT_EQ(choice.scale, c.scale) << shown << " on " << c.width << "x" << c.height;
        if (c.fault)
            EXPECT_STREQ(choice.fault, c.fault) << shown << " on " << c.width << "x" << c.height;
        else
            EXPECT_EQ(choice.fault, nullptr) << shown << " on " << c.width << "x" << c.height << ": " << choice.fault;
    }
}
