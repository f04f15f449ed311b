// SPDX-License-Identifier: MIT
// Every floating-point step on its own, in the precision noted; no tables,
// no caching, no reuse between pixels, cells or samples.
#include "reference.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "music/song.h"

namespace ref {
namespace {

// Nearest floats to pi and two pi. An atan2 result narrowed to float cannot go below -PI, so angle
// + PI in polar_maps is never negative.
constexpr float PI = 3.1415927f;
constexpr float TWO_PI = 6.2831855f;

float clamp(float x, float lo, float hi)
{
    if (x < lo)
        return lo;
    if (x > hi)
        return hi;
    return x;
}

// Ramp from 0 at a to 1 at b, flat outside: linear_step(64, 0, 128) is 0.5. Needs a != b, since
// the difference is the divisor.
float linear_step(float x, float a, float b)
{
    float num = x - a;
    float den = b - a;
    return clamp(num / den, 0.0f, 1.0f);
}

// Semitone number of a letter; lower case lies two octaves below upper case. With offset 12, 'E'
// gives 4 + 12 = 16 and 'q' gives 16 - 24 + 12 = 4. Rests must be filtered out by the caller,
// since '.' would yield a number too.
std::int32_t note(unsigned char c, std::int32_t offset)
{
    if (c < 'a')
        return (static_cast<std::int32_t>(c) - 'A') + offset;
    return (static_cast<std::int32_t>(c) - 'a') - 24 + offset;
}

// The phase comes from the absolute sample number, so voices carry no state between samples;
// adding 12 to n doubles the frequency.
float voice_sine(std::int32_t n, std::int32_t t)
{
    double theta = std::pow(2.0, static_cast<double>(n) / 12.0) * 0.1 * static_cast<double>(t);
    return static_cast<float>(std::sin(theta));
}

// Reads the clock without advancing it, but updates the kick state, so it must run exactly once
// per clock value, in order.
std::int16_t sample(Synth& s)
{
    std::int32_t t = s.clock;
    std::int32_t step = t >> 11;
    char m = melody[step % static_cast<std::int32_t>(std::strlen(melody))];
    char b = bass_line[step % static_cast<std::int32_t>(std::strlen(bass_line))];
    float mix = 0.0f;
    // Falls from 1 at the start of a step to 1/2048 at its last sample, so the bass is struck anew
    // every 2048 samples.
    float env = static_cast<float>(2048 - (t & 2047)) / 2048.0f;
    if (m != '.') {
        float v = voice_sine(note(static_cast<unsigned char>(m), 12), t);
        // Squaring folds negative values upward (-1 gives 1), while anything from 0.5 up jumps
        // straight to 1.
        float lead = v < 0.5f ? v * v : 1.0f;
        mix = mix + lead;
    }
    if (b != '.') {
        float x = voice_sine(note(static_cast<unsigned char>(b), 0), t) * 10.0f;
        // fmod keeps the sign of x, so 10 leaves 2, clamped to 1, and -9.5 leaves -1.5, clamped to
        // -1.
        float r = static_cast<float>(std::fmod(static_cast<double>(x), 4.0));
        float c = clamp(r, -1.0f, 1.0f);
        mix = mix + c * env;
    }
    std::int32_t beat = t >> 12;
    // The reset precedes the increment, so the first sample of a new beat sees 400.
    if (beat != s.last_beat)
        s.kick_counter = 0;
    s.kick_counter = s.kick_counter + 400;
    float fade = linear_step(static_cast<float>(s.kick_counter), 0.0f, 1500000.0f);
    // The phase grows ever more slowly within a beat, which makes the pitch fall.
    float chirp = (10000.0f - static_cast<float>(t & 4095)) * static_cast<float>(s.kick_counter);
    double phi = static_cast<double>(chirp) * 1e-8;
    float y = static_cast<float>(std::sin(phi) * static_cast<double>(1.0f - fade));
    // Only the sign of y counts. Once the counter reaches 1500000, at the 3750th sample of a beat,
    // y is zero and the kick rests at +0.8.
    mix = y < 0.0f ? mix + -0.8f : mix + 0.8f;
    s.last_beat = beat;
    // The mix lies between -1.8 and 2.8, and 2.8 * 10813 is about 30276, so the result fits 16
    // bits.
    return static_cast<std::int16_t>(static_cast<std::int32_t>(mix * 10813.0f));
}

}  // namespace

void texture(std::uint8_t* out)
{
    std::int32_t i = 0;
    for (std::int32_t y = 0; y < 256; ++y)
        for (std::int32_t x = 0; x < 256; ++x) {
            float dx = static_cast<float>(x) - 128.0f;
            float dy = static_cast<float>(y) - 128.0f;
            float d2 = dx * dx + dy * dy;
            float r = static_cast<float>(std::sqrt(static_cast<double>(d2)));
            float fade = 1.0f - linear_step(r, 0.0f, 128.0f);
            float core = 1.0f - linear_step(r, 0.0f, 25.0f);
            double theta = std::atan2(static_cast<double>(dx), static_cast<double>(dy));
            double star = std::fabs(std::sin(theta * 6.0));
            float value = static_cast<float>(static_cast<double>(fade) * star + static_cast<double>(core));
            float level = value * 255.0f;
            std::uint32_t ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
            // Unsigned because the product can reach 255^4, which fits 32 bits only without a
            // sign.
            std::uint32_t noise = (ux * ux * ux * uy) & 31u;
            float sum = level + static_cast<float>(noise);
            out[i++] = static_cast<std::uint8_t>(static_cast<std::int32_t>(clamp(sum, 0.0f, 255.0f)));
        }
}

void lens_table(std::int32_t* out)
{
    std::int32_t i = 0;
    for (std::int32_t y = 0; y < 240; ++y)
        for (std::int32_t x = 0; x < 320; ++x) {
            float dx = static_cast<float>(x) - 160.0f;
            float dy = static_cast<float>(y) - 120.0f;
            float d2 = dx * dx + dy * dy;
            // Inside radius 75 the surface is a sphere of radius 80. Outside, 4900 minus the
            // squared distance is negative, hence the fabs below.
            float depth = d2 <= 5625.0f ? 6400.0f : 4900.0f;
            float h = (depth - dx * dx) - dy * dy;
            float z = static_cast<float>(std::sqrt(static_cast<double>(std::fabs(h))));
            if (z == 0.0f)
                z = 1e-9f;
            // Adding 256 keeps s positive so the cast rounds down: at dx = 1, dy = -75 it is about
            // 153.3 instead of -102.7. The mask then removes the extra 256.
            float s = ((dy * 80.0f) / z + 120.0f) + 256.0f;
            std::int32_t rowbase = (static_cast<std::int32_t>(s) & 255) << 8;
            // The column is not wrapped, so a value above 255 carries into the next row.
            float e = (static_cast<float>(rowbase) + (dx * 80.0f) / z) + 160.0f;
            out[i++] = static_cast<std::int32_t>(e);
        }
}

void polar_maps(std::int32_t* screen_to_polar, std::int32_t* polar_to_screen)
{
    // The centre falls between pixels, so no pixel has radius 0 or an undefined angle.
    float cx = static_cast<float>(320 - 1) / 2.0f;
    float cy = static_cast<float>(240 - 1) / 2.0f;
    float max_radius = static_cast<float>(std::sqrt(static_cast<double>(cx * cx + cy * cy)));

    std::int32_t k = 0;
    for (std::int32_t y = 0; y < 240; ++y)
        for (std::int32_t x = 0; x < 320; ++x) {
            float dx = static_cast<float>(x) - cx;
            float dy = static_cast<float>(y) - cy;
            float angle = static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx)));
            float r = static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
            std::int32_t row = static_cast<std::int32_t>((256.0f * r) / max_radius);
            if (row > 255)
                row = 255;
            float fraction = (angle + PI) / TWO_PI;
            screen_to_polar[k++] = static_cast<std::int32_t>(256.0f * (fraction + static_cast<float>(row)));
        }

    k = 0;
    for (std::int32_t i = 0; i < 256; ++i)
        for (std::int32_t j = 0; j < 256; ++j) {
            float angle = (static_cast<float>(j) * TWO_PI) / 256.0f - PI;
            float radius = (static_cast<float>(i) * max_radius) / 256.0f;
            float x = static_cast<float>(std::cos(static_cast<double>(angle)) * static_cast<double>(radius) +
                                         static_cast<double>(cx));
            float y = static_cast<float>(std::sin(static_cast<double>(angle)) * static_cast<double>(radius) +
                                         static_cast<double>(cy));
            // Cells beyond the screen walk inward along their ray until they hit it, repeating
            // edge pixels. Row 255, column 0 starts near x = -39 and stops after 40 steps. The
            // centre is on screen, so the loop ends.
            while (x < 0.0f || y < 0.0f || x >= 320.0f || y >= 240.0f) {
                radius = radius - 1.0f;
                x = static_cast<float>(std::cos(static_cast<double>(angle)) * static_cast<double>(radius) +
                                       static_cast<double>(cx));
                y = static_cast<float>(std::sin(static_cast<double>(angle)) * static_cast<double>(radius) +
                                       static_cast<double>(cy));
            }
            polar_to_screen[k++] = static_cast<std::int32_t>(y) * 320 + static_cast<std::int32_t>(x);
        }
}

void render_lens(std::int32_t time_ms, const std::uint8_t* texture, const std::int32_t* lens_table,
                 std::uint8_t* pixels)
{
    double t = static_cast<double>(time_ms);
    // Both drifts are cut to whole texels before they are combined: at 1000 ms, 995 and 89 give 89
    // * 256 + 995 = 23779.
    std::int32_t cs = static_cast<std::int32_t>(std::cos(t * 0.0001) * 1000.0);
    std::int32_t rs = static_cast<std::int32_t>(std::sin(t * 0.00009) * 1000.0);
    std::int32_t offset = rs * 256 + cs;
    // Converting to unsigned before masking wraps negative sums as well: -1 reads texel 65535.
    for (std::int32_t i = 0; i < PIXELS; ++i)
        pixels[i] = texture[static_cast<std::uint32_t>(offset + lens_table[i]) & 0xFFFFu];
}

// Works in place: the whole grid is sampled before any pixel is overwritten. The grid is left
// holding the filtered rows.
void angular_blur(std::uint8_t* pixels, const std::int32_t* screen_to_polar, const std::int32_t* polar_to_screen,
                  std::uint8_t* grid)
{
    for (std::int32_t k = 0; k < CELLS; ++k)
        grid[k] = pixels[polar_to_screen[k]];
    std::uint8_t filtered[256];
    for (std::int32_t n = 0; n < 256; ++n) {
        std::uint8_t* row = grid + n * 256;
        // Priming with the last 16 columns closes the circle. At j = 0 the loop adds column 0 and
        // drops column 240, leaving the window 241 to 255 plus 0.
        std::int32_t sum = 0;
        for (std::int32_t j = 256 - 16; j < 256; ++j)
            sum += row[j];
        for (std::int32_t j = 0; j < 256; ++j) {
            sum += row[j];
            sum -= row[(j - 16) & 255];
            filtered[j] = static_cast<std::uint8_t>(sum / 16);
        }
        // Copied back only after the row is done, because the running sum must subtract the
        // unfiltered values it added earlier.
        std::memcpy(row, filtered, 256);
    }
    for (std::int32_t k = 0; k < PIXELS; ++k)
        pixels[k] = grid[screen_to_polar[k]];
}

void palette(std::int32_t time_ms, std::uint8_t rgb[256][3])
{
    const double rate[3] = {0.001, 0.0008, 0.0009};
    for (std::int32_t i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) {
            // Stays within 0.6 to 1, so entry 255 cannot exceed a byte.
            double factor = std::sin(static_cast<double>(time_ms) * rate[c]) * 0.2 + 0.8;
            rgb[i][c] = static_cast<std::uint8_t>(static_cast<std::int32_t>(static_cast<double>(i) * factor));
        }
}

void audio(Synth& s, std::uint8_t* stream, int len)
{
    // An odd last byte is left untouched, and a length of 0 or 1 plays nothing.
    for (int i = 0; i + 1 < len; i += 2) {
        std::uint16_t bits = static_cast<std::uint16_t>(sample(s));
        stream[i] = static_cast<std::uint8_t>(bits & 0xFFu);
        stream[i + 1] = static_cast<std::uint8_t>(bits >> 8);
        // Starting over avoids signed overflow. Beat 0 then differs from the stored last beat, so
        // the kick restarts too.
        s.clock = s.clock == std::numeric_limits<std::int32_t>::max() ? 0 : s.clock + 1;
    }
}

}  // namespace ref
