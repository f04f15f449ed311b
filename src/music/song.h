// SPDX-License-Identifier: MIT
// The built-in song: one character per step of 2048 samples, a letter for a
// note or '.' for a rest. The lead plays melody, the bass plays bass_line;
// each wraps by its own length.
#pragma once

#include <cstdint>

inline constexpr std::int32_t STEP_SHIFT = 11;  // one step = 2048 samples
inline constexpr std::int32_t MELODY_OFFSET = 12;  // the lead sounds an octave above the bass
inline constexpr std::int32_t BASS_OFFSET = 0;

extern const char melody[];     // 160 steps
extern const char bass_line[];  // 32 steps

// strlen of the two strings (160 and 32), set before main runs.
extern const std::int32_t melody_length;
extern const std::int32_t bass_length;

// Semitones above the base pitch for note character c in a voice with the
// given offset: upper case lies two octaves above the same lower-case letter.
inline std::int32_t note_number(unsigned char c, std::int32_t offset)
{
    if (c < 'a')
        return (static_cast<std::int32_t>(c) - 'A') + offset;
    return (static_cast<std::int32_t>(c) - 'a') - 24 + offset;
}

// The characters of both voices at sample t (t >= 0).
inline char melody_at(std::int32_t t) { return melody[(t >> STEP_SHIFT) % melody_length]; }
inline char bass_at(std::int32_t t) { return bass_line[(t >> STEP_SHIFT) % bass_length]; }
