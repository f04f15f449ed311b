// SPDX-License-Identifier: MIT
// Every floating-point step is written out on its own, in the precision
// noted, so that the stream is identical sample for sample on every
// processor (the build uses -ffp-contract=off: no fused multiply-add).
#include "music/synth.h"

#include <algorithm>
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

// The sample loop keeps what depends only on the step (the two characters)
// and only on the note (its pitch) until they change. It lives for one call
// and is keyed by what it depends on, never by what an earlier call did, so
// any state set from outside gives the same samples as playing up to it.
struct Voices {
    std::int32_t step;        // step of the characters below; -1 before the first
    char m, b;                // melody and bass characters of that step
    char lead_note, bass_note;  // characters of the two pitches below
    double lead_pitch, bass_pitch;  // 2^(n/12) * 0.1 radians per sample
};

// fmod(x, 4.0) for |x| <= 10, exactly: the quotient is truncated toward
// zero and the remainder, always representable, takes the sign of x (so
// -4.0 gives -0.0, as fmod does).
static double fold_by_4(double x)
{
    double q = static_cast<double>(static_cast<std::int32_t>(x * 0.25));
    return std::copysign(x - q * 4.0, x);
}

// The kick's sign term at position j of the beat, by the plain formula:
// +-0.8 as sin(phi) * (1 - fade) is negative or not, with the counter at
// 400 * (j + 1), which it holds after its increment whenever samples are
// played in order (from 0, or after seek_synth). One entry per position.
struct KickTable {
    float level[4096];
};

static KickTable build_kick_table()
{
    KickTable table{};
    for (std::int32_t j = 0; j < 4096; ++j) {
        float counter = static_cast<float>(KICK_STEP * (j + 1));
        float fade = linear_step(counter, 0.0f, 1500000.0f);
        float chirp = (10000.0f - static_cast<float>(j)) * counter;
        double phi = static_cast<double>(chirp) * 1e-8;
        float y = static_cast<float>(std::sin(phi) * static_cast<double>(1.0f - fade));
        table.level[j] = y < 0.0f ? -0.8f : 0.8f;  // -0.0 counts as not negative
    }
    return table;
}

// Built while the program starts, before main and so before the audio
// thread exists; only read afterwards, so the callback takes no lock.
static const KickTable kick_table = build_kick_table();

// Kick at t. beat_before and counter_now are the kick state (last_beat and
// kick_counter, or copies), updated here as the counter would run.
static float kick_step(std::int32_t t, std::int32_t& beat_before, std::int32_t& counter_now)
{
    std::int32_t beat = t >> BEAT_SHIFT;
    if (beat != beat_before)
        counter_now = 0;
    counter_now = counter_now + KICK_STEP;
    beat_before = beat;
    return kick_table.level[t & 4095];
}

float kick_voice(std::int32_t t)
{
    return kick_step(t, last_beat, kick_counter);
}

// 2^(n/12) * 0.1 for note character c: the power first, then the product,
// as the phase is computed.
static double pitch_of(char c, std::int32_t offset)
{
    std::int32_t n = note_number(static_cast<unsigned char>(c), offset);
    return std::pow(2.0, static_cast<double>(n) / 12.0) * 0.1;
}

static std::int16_t synth_sample(std::int32_t t, Voices& v, std::int32_t& beat_before, std::int32_t& counter_now)
{
    std::int32_t step = t >> STEP_SHIFT;
    if (step != v.step) {
        v.step = step;
        v.m = melody_at(t);
        v.b = bass_at(t);
        if (v.m != '.' && v.m != v.lead_note) {
            v.lead_note = v.m;
            v.lead_pitch = pitch_of(v.m, MELODY_OFFSET);
        }
        if (v.b != '.' && v.b != v.bass_note) {
            v.bass_note = v.b;
            v.bass_pitch = pitch_of(v.b, BASS_OFFSET);
        }
    }
    float mix = 0.0f;
    float env = static_cast<float>(2048 - (t & 2047)) / 2048.0f;  // 1 .. 1/2048 over a step
    double time = static_cast<double>(t);

    if (v.m != '.') {
        float s = static_cast<float>(std::sin(v.lead_pitch * time));
        mix = mix + (s < 0.5f ? s * s : 1.0f);
    }
    if (v.b != '.') {
        float x = static_cast<float>(std::sin(v.bass_pitch * time)) * 10.0f;  // -10..10
        float r = static_cast<float>(fold_by_4(static_cast<double>(x)));
        mix = mix + clamp(r, -1.0f, 1.0f) * env;
    }

    float kick = kick_step(t, beat_before, counter_now);
    mix = mix + kick;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(mix * OUTPUT_SCALE));
}

void synth_samples(std::int16_t* out, std::int32_t count)
{
    // The state lives in locals while the loop runs: stores to the output
    // could otherwise alias it.
    Voices v{-1, '.', '.', '.', '.', 0.0, 0.0};
    std::int32_t t = sample_clock;
    std::int32_t beat_before = last_beat;
    std::int32_t counter_now = kick_counter;
    for (std::int32_t i = 0; i < count; ++i) {
        out[i] = synth_sample(t, v, beat_before, counter_now);
        // The clock is signed: rather than overflow, the piece starts over.
        if (t == std::numeric_limits<std::int32_t>::max())
            t = 0;
        else
            t = t + 1;
    }
    sample_clock = t;
    last_beat = beat_before;
    kick_counter = counter_now;
}

void audio_callback(void* /*userdata*/, std::uint8_t* stream, int len)
{
    constexpr std::int32_t CHUNK = 1024;
    std::int16_t samples[CHUNK];
    for (int i = 0; i + 1 < len;) {
        std::int32_t n = std::min<std::int32_t>(CHUNK, (len - i) / 2);
        synth_samples(samples, n);
        // Low byte first whatever the processor's byte order.
        for (std::int32_t k = 0; k < n; ++k, i += 2) {
            auto bits = static_cast<std::uint16_t>(samples[k]);
            stream[i] = static_cast<std::uint8_t>(bits & 0xFFu);
            stream[i + 1] = static_cast<std::uint8_t>(bits >> 8);
        }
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
    last_beat = previous >> BEAT_SHIFT;
    kick_counter = KICK_STEP * ((previous & 4095) + 1);
}
