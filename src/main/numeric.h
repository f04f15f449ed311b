// SPDX-License-Identifier: MIT
// The two small single-precision helpers used by the texture and the synth.
// Inline: the synthesizer calls them for every sample.
#pragma once

// lo if x < lo, else hi if x > hi, else x.
inline float clamp(float x, float lo, float hi)
{
    if (x < lo)
        return lo;
    if (x > hi)
        return hi;
    return x;
}

// (x - a) / (b - a) clamped to 0..1; every step in single precision and
// without smoothing.
inline float linear_step(float x, float a, float b)
{
    float num = x - a;
    float den = b - a;
    return clamp(num / den, 0.0f, 1.0f);
}
