// SPDX-License-Identifier: MIT
// The window's scale: how many screen pixels wide and high each of the
// picture's pixels is shown. SDL-free.
#pragma once

#include <cstdint>

// The scale on a screen of this size in pixels when the user sets none:
// the largest whole k for which 320k x 240k takes at most nine tenths of
// each side, at least 1. Rounded down, and nine tenths exactly: the tenth
// left over (76 lines at 768) is about what a title bar and a desktop
// panel take, so that at 1366x768 the window is 2x, where 3x (720 of 768
// lines) would push its title bar under the panel; 4x at 1920x1080, 8x at
// 3840x2160.
std::int32_t window_scale(std::int32_t screen_width, std::int32_t screen_height);

// The largest whole k for which 320k x 240k fits within the screen, at
// least 1: the most that a scale of the user's may be (9 at 3840x2160).
std::int32_t largest_scale(std::int32_t screen_width, std::int32_t screen_height);

// What a scale setting of the user's comes to on a screen of this size.
struct ScaleChoice {
    std::int32_t scale;  // the scale to use, 1 to largest_scale
    const char* fault;   // why the setting was not used as it stands, else null
};

// setting null (not set): window_scale, no fault. A whole number from 1 to
// largest_scale (decimal digits alone, leading zeros allowed): that number.
// A larger whole number: largest_scale, fault "larger than the WxH screen
// holds". Anything else (empty, 0, a sign, a fraction, an exponent,
// spaces, letters): window_scale, fault "not a whole number from 1 to n".
// The fault's text lives until the next call.
ScaleChoice choose_scale(const char* setting, std::int32_t screen_width, std::int32_t screen_height);
