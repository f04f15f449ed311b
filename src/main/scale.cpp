// SPDX-License-Identifier: MIT
#include "main/scale.h"

#include <algorithm>
#include <cstdio>

#include "main/geometry.h"

std::int32_t window_scale(std::int32_t screen_width, std::int32_t screen_height)
{
    // 10 * 320k <= 9 * width, in 64 bits so that no reported size overflows.
    auto steps = [](std::int64_t side, std::int64_t picture) { return 9 * side / (10 * picture); };
    // The tighter side decides: 1366x768 gives 12294 / 3200 = 3 across but 6912 / 2400 = 2 down,
    // so k is 2.
    std::int64_t k = std::min(steps(screen_width, SCREEN_WIDTH), steps(screen_height, SCREEN_HEIGHT));
    // A side too short for even one step gives 0, which is raised to 1 so that the window keeps a
    // usable size.
    return static_cast<std::int32_t>(std::max<std::int64_t>(k, 1));
}

std::int32_t largest_scale(std::int32_t screen_width, std::int32_t screen_height)
{
    std::int32_t k = std::min(screen_width / SCREEN_WIDTH, screen_height / SCREEN_HEIGHT);
    return std::max(k, 1);
}

// The whole number that text spells in decimal digits alone, at most
// limit + 1 (so that no length of digits overflows); -1 for any other text.
static std::int64_t whole_number(const char* text, std::int64_t limit)
{
    if (*text == '\0')
        return -1;
    std::int64_t n = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return -1;
        // Capping after every digit keeps 10 * n + 9 within 64 bits, and a capped value stays
        // capped: with limit 3, "40" goes 4, then 40, cut back to 4. The loop still reads on, so a
        // later letter gives -1.
        n = std::min(10 * n + (*c - '0'), limit + 1);
    }
    return n;
}

ScaleChoice choose_scale(const char* setting, std::int32_t screen_width, std::int32_t screen_height)
{
    static char fault[64];
    const std::int32_t chosen = window_scale(screen_width, screen_height);
    if (!setting)
        return {chosen, nullptr};
    const std::int32_t largest = largest_scale(screen_width, screen_height);
    // Passing largest as the limit makes every oversized number come back as largest + 1. At
    // 1366x768, where largest is 3, "3" is taken and "4" becomes 3 with a fault.
    const std::int64_t n = whole_number(setting, largest);
    if (n >= 1 && n <= largest)
        return {static_cast<std::int32_t>(n), nullptr};
    if (n > largest) {
        std::snprintf(fault, sizeof fault, "larger than the %dx%d screen holds", static_cast<int>(screen_width),
                      static_cast<int>(screen_height));
        return {largest, fault};
    }
    // Only 0 and -1 get here.
    std::snprintf(fault, sizeof fault, "not a whole number from 1 to %d", static_cast<int>(largest));
    return {chosen, fault};
}
