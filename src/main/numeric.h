// The two small single-precision helpers used by the texture and the synth.
#pragma once

// lo if x < lo, else hi if x > hi, else x.
float clamp(float x, float lo, float hi);

// (x - a) / (b - a) clamped to 0..1; every step in single precision and
// without smoothing.
float linear_step(float x, float a, float b);
