#include "main/numeric.h"

float clamp(float x, float lo, float hi)
{
    if (x < lo)
        return lo;
    if (x > hi)
        return hi;
    return x;
}

float linear_step(float x, float a, float b)
{
    float num = x - a;
    float den = b - a;
    return clamp(num / den, 0.0f, 1.0f);
}
