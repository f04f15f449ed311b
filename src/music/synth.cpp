// Every floating-point step is written out on its own, in the precision
// noted, so that the stream is identical sample for sample on every
// processor (the build uses -ffp-contract=off: no fused multiply-add).
#include "music/synth.h"

#include <cmath>
#include <limits>

#include "main/numeric.h"
#include "music/song.h"

std::int32_t sample_clock = 0;
std::int32_t last_beat = 0;
std::int32_t kick_counter = 0;

static constexpr std::int32_t BEAT_SHIFT = 12;     // one beat = 4096 samples, two steps
static constexpr std::int32_t KICK_STEP = 400;     // kick_counter growth per sample
static constexpr float OUTPUT_SCALE = 10813.0f;    // mix of -1.8..2.8 to -19463..30276

// sin of note n's phase at sample t: 2^(n/12) * 0.1 radians per sample, in
// double, rounded to single.
static float voice_sine(std::int32_t n, std::int32_t t)
{
    double theta = std::pow(2.0, static_cast<double>(n) / 12.0) * 0.1 * static_cast<double>(t);
    return static_cast<float>(std::sin(theta));
}

// Lead: the squared sine below one half, a flat 1.0 above it; 0..1.
static float lead_voice(char m, std::int32_t t)
{
    float s = voice_sine(note_number(static_cast<unsigned char>(m), MELODY_OFFSET), t);
    return s < 0.5f ? s * s : 1.0f;
}

// Bass: the sine amplified, folded by 4 and limited to -1..1, before the
// step's envelope.
static float bass_voice(char b, std::int32_t t)
{
    float x = voice_sine(note_number(static_cast<unsigned char>(b), BASS_OFFSET), t) * 10.0f;
    float r = static_cast<float>(std::fmod(static_cast<double>(x), 4.0));
    return clamp(r, -1.0f, 1.0f);
}

// Kick: +-0.8 following the sign of a falling chirp; updates the kick state.
float kick_voice(std::int32_t t)
{
    std::int32_t beat = t >> BEAT_SHIFT;
    if (beat != last_beat)
        kick_counter = 0;
    kick_counter = kick_counter + KICK_STEP;
    float counter = static_cast<float>(kick_counter);
    float fade = linear_step(counter, 0.0f, 1500000.0f);
    float chirp = (10000.0f - static_cast<float>(t & 4095)) * counter;
    double phi = static_cast<double>(chirp) * 1e-8;
    float y = static_cast<float>(std::sin(phi) * static_cast<double>(1.0f - fade));
    last_beat = beat;
    return y < 0.0f ? -0.8f : 0.8f;  // -0.0 counts as not negative
}

static std::int16_t synth_sample(std::int32_t t)
{
    char m = melody_at(t);
    char b = bass_at(t);
    float mix = 0.0f;
    float env = static_cast<float>(2048 - (t & 2047)) / 2048.0f;  // 1 .. 1/2048 over a step

    if (m != '.')
        mix = mix + lead_voice(m, t);
    if (b != '.')
        mix = mix + bass_voice(b, t) * env;
    mix = mix + kick_voice(t);
    return static_cast<std::int16_t>(static_cast<std::int32_t>(mix * OUTPUT_SCALE));
}

void audio_callback(void* /*userdata*/, std::uint8_t* stream, int len)
{
    for (int i = 0; i + 1 < len; i += 2) {
        // Low byte first whatever the processor's byte order.
        std::uint16_t bits = static_cast<std::uint16_t>(synth_sample(sample_clock));
        stream[i] = static_cast<std::uint8_t>(bits & 0xFFu);
        stream[i + 1] = static_cast<std::uint8_t>(bits >> 8);
        // The clock is signed: rather than overflow, the piece starts over.
        if (sample_clock == std::numeric_limits<std::int32_t>::max())
            sample_clock = 0;
        else
            sample_clock = sample_clock + 1;
    }
}

void seek_synth(std::int32_t t)
{
    sample_clock = t;
    if (t == 0) {
        last_beat = 0;  // as at launch: sample 0 starts beat 0 without a reset
        kick_counter = 0;
        return;
    }
    std::int32_t previous = t - 1;
    last_beat = previous >> 12;                    // beat of 4096 samples
    kick_counter = 400 * ((previous & 4095) + 1);  // 400 per sample into the beat
}
