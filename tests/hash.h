// SPDX-License-Identifier: MIT
// FNV-1a over bytes and over 32-bit values taken low byte first, so a pinned
// hash means the same on every processor.
#pragma once

#include <cstddef>
#include <cstdint>

inline std::uint64_t fnv1a(const std::uint8_t* bytes, std::size_t count)
{
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < count; ++i) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}

inline std::uint64_t fnv1a(const std::int32_t* values, std::size_t count)
{
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t v = static_cast<std::uint32_t>(values[i]);
        for (int b = 0; b < 32; b += 8) {
            h ^= (v >> b) & 0xFFu;
            h *= 1099511628211ull;
        }
    }
    return h;
}
