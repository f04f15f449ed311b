// SPDX-License-Identifier: MIT
// The library against the straightforward transcription in reference.cpp:
// whole tables entry by entry, whole frames and palettes over many timer
// values, and the audio stream sample by sample, also after seek_synth.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "effects/blur.h"
#include "effects/lens.h"
#include "effects/palette.h"
#include "effects/texture.h"
#include "main/core.h"
#include "main/geometry.h"
#include "music/song.h"
#include "music/synth.h"
#include "reference.h"
#include "tables.h"

namespace {

constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();

// Timer values: the edges of the range, both signs, and a spread over all
// 2^32 values from a fixed linear congruential sequence.
std::vector<std::int32_t> timer_values(int spread)
{
    std::vector<std::int32_t> v = {0,     1,      -1,        16,          17,          999,
                                   1000,  -1000,  17453,     40000,       -40000,      123456789,
                                   I32_MIN, I32_MIN + 1, I32_MAX, I32_MAX - 1, -123456789, 1 << 30};
    for (std::int32_t t = 31400; t < 31464; ++t)  // consecutive frames
        v.push_back(t);
    std::uint32_t x = 2463534242u;
    for (int i = 0; i < spread; ++i) {
        x = x * 1664525u + 1013904223u;
        v.push_back(static_cast<std::int32_t>(x));
    }
    return v;
}

struct RefTables {
    std::vector<std::uint8_t> texture = std::vector<std::uint8_t>(65536);
    std::vector<std::int32_t> lens = std::vector<std::int32_t>(ref::PIXELS);
    std::vector<std::int32_t> to_polar = std::vector<std::int32_t>(ref::PIXELS);
    std::vector<std::int32_t> to_screen = std::vector<std::int32_t>(ref::CELLS);
    RefTables()
    {
        ref::texture(texture.data());
        ref::lens_table(lens.data());
        ref::polar_maps(to_polar.data(), to_screen.data());
    }
};

const RefTables& ref_tables()
{
    static const RefTables tables;
    return tables;
}

}  // namespace

class AgainstReference : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(tables_ready()); }
};

TEST_F(AgainstReference, TexturePerTexel)
{
    const RefTables& r = ref_tables();
    for (std::int32_t i = 0; i < 65536; ++i)
        ASSERT_EQ(texture[i], r.texture[i]) << "texel (" << i % 256 << ", " << i / 256 << ")";
}

TEST_F(AgainstReference, LensTablePerEntry)
{
    const RefTables& r = ref_tables();
    for (std::int32_t i = 0; i < ref::PIXELS; ++i)
        ASSERT_EQ(lens_table[i], r.lens[i]) << "pixel (" << i % 320 << ", " << i / 320 << ")";
}

TEST_F(AgainstReference, PolarMapsPerEntry)
{
    const RefTables& r = ref_tables();
    for (std::int32_t k = 0; k < ref::PIXELS; ++k)
        ASSERT_EQ(screen_to_polar[k], r.to_polar[k]) << "pixel (" << k % 320 << ", " << k / 320 << ")";
    for (std::int32_t k = 0; k < ref::CELLS; ++k)
        ASSERT_EQ(polar_to_screen[k], r.to_screen[k]) << "cell (row " << k / 256 << ", column " << k % 256 << ")";
}

TEST_F(AgainstReference, WholeFrames)
{
    const RefTables& r = ref_tables();
    std::vector<std::uint8_t> got(ref::PIXELS), want(ref::PIXELS), grid(ref::CELLS);
    for (std::int32_t t : timer_values(300)) {
        ticks = t;
        render_lens(got.data());
        ref::render_lens(t, r.texture.data(), r.lens.data(), want.data());
        ASSERT_EQ(got, want) << "lens pass, ticks " << t;
        apply_angular_blur(got.data());
        ref::angular_blur(want.data(), r.to_polar.data(), r.to_screen.data(), grid.data());
        ASSERT_EQ(got, want) << "blurred frame, ticks " << t;
        ASSERT_EQ(std::memcmp(polar_buffer, grid.data(), grid.size()), 0) << "filtered grid, ticks " << t;
    }
}

// render_frame takes the lens picture straight through the blur's maps; its
// bytes must be those of the two passes one after the other, for any timer
// value.
TEST_F(AgainstReference, RenderFrameIsTheLensPassThenTheBlur)
{
    const RefTables& r = ref_tables();
    std::vector<std::uint8_t> got(ref::PIXELS), want(ref::PIXELS), grid(ref::CELLS);
    std::vector<std::int32_t> values = timer_values(700);
    for (std::int32_t edge : {I32_MIN, I32_MAX})
        for (std::int32_t d = 1; d <= 8; ++d)
            values.push_back(edge == I32_MIN ? edge + d : edge - d);
    for (std::int32_t t = -2000; t < 0; t += 97)  // negative drifts
        values.push_back(t);
    for (std::int32_t t : values) {
        std::fill(got.begin(), got.end(), static_cast<std::uint8_t>(t));
        render_frame(got.data(), t);
        ref::render_lens(t, r.texture.data(), r.lens.data(), want.data());
        ref::angular_blur(want.data(), r.to_polar.data(), r.to_screen.data(), grid.data());
        ASSERT_EQ(got, want) << "ticks " << t;
    }
}

// Any screen contents, not only lens pictures: every byte value in every
// position of the filter window.
TEST_F(AgainstReference, BlurOfArbitraryScreens)
{
    const RefTables& r = ref_tables();
    std::vector<std::uint8_t> got(ref::PIXELS), want(ref::PIXELS), grid(ref::CELLS);
    std::uint32_t x = 12345u;
    for (int screen = 0; screen < 8; ++screen) {
        for (std::int32_t k = 0; k < ref::PIXELS; ++k) {
            x = x * 1664525u + 1013904223u;
            std::uint8_t v = static_cast<std::uint8_t>(x >> 24);
            got[k] = screen == 0 ? 255 : screen == 1 ? 0 : screen == 2 ? static_cast<std::uint8_t>(k) : v;
        }
        std::memcpy(want.data(), got.data(), got.size());
        apply_angular_blur(got.data());
        ref::angular_blur(want.data(), r.to_polar.data(), r.to_screen.data(), grid.data());
        ASSERT_EQ(got, want) << "screen " << screen;
    }
}

TEST_F(AgainstReference, Palettes)
{
    std::uint8_t got[256][3], want[256][3];
    for (std::int32_t t : timer_values(5000)) {
        compute_palette(t, got);
        ref::palette(t, want);
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "ticks " << t;
    }
}

class AudioAgainstReference : public ::testing::Test {
protected:
    // The state that playing samples 0 .. t - 1 from the start leaves, by
    // the reference's own rules.
    static ref::Synth played_to(std::int32_t t)
    {
        if (t == 0)
            return ref::Synth{0, 0, 0};
        return ref::Synth{t, (t - 1) >> 12, 400 * (((t - 1) & 4095) + 1)};
    }

    // seek_synth(t), which must leave that state.
    static ref::Synth seek_both(std::int32_t t)
    {
        seek_synth(t);
        ref::Synth want = played_to(t);
        EXPECT_EQ(sample_clock, want.clock) << "seek to " << t;
        EXPECT_EQ(last_beat, want.last_beat) << "seek to " << t;
        EXPECT_EQ(kick_counter, want.kick_counter) << "seek to " << t;
        return want;
    }

    // Plays len bytes with both and compares every byte and the state after.
    static void play_both(ref::Synth& want_state, int len, std::vector<std::uint8_t>& got,
                          std::vector<std::uint8_t>& want)
    {
        got.assign(static_cast<std::size_t>(len) + 1, 0xA5);
        want.assign(static_cast<std::size_t>(len) + 1, 0xA5);
        std::int32_t start = want_state.clock;
        audio_callback(nullptr, got.data(), len);
        ref::audio(want_state, want.data(), len);
        for (int i = 0; i + 1 < len; i += 2)
            ASSERT_TRUE(got[i] == want[i] && got[i + 1] == want[i + 1])
                << "sample at t = " << start + i / 2 << " of a call from t = " << start;
        ASSERT_EQ(got[len - (len & 1)], want[len - (len & 1)]) << "byte past the last sample";
        ASSERT_EQ(sample_clock, want_state.clock);
        ASSERT_EQ(last_beat, want_state.last_beat);
        ASSERT_EQ(kick_counter, want_state.kick_counter);
    }
};

// The first three minutes, in full device buffers.
TEST_F(AudioAgainstReference, FirstThreeMinutes)
{
    ref::Synth want = seek_both(0);
    std::vector<std::uint8_t> got, wanted;
    while (want.clock < 3 * 60 * 11025) {
        play_both(want, 8192, got, wanted);
        if (HasFatalFailure())
            return;
    }
}

// Calls of every size, odd ones included, which split steps, beats and
// notes at arbitrary samples.
TEST_F(AudioAgainstReference, IrregularCalls)
{
    ref::Synth want = seek_both(60000);
    const int lengths[] = {2, 1, 0, 6, 8192, 4094, 3001, 2048, 2, 9000, 4097, 16384, 3};
    std::vector<std::uint8_t> got, wanted;
    for (int round = 0; round < 6; ++round)
        for (int len : lengths) {
            play_both(want, len, got, wanted);
            if (HasFatalFailure())
                return;
        }
}

// demo-capture and the web page seek with seek_synth: wherever it lands,
// and whatever was played before, the next samples are the reference's
// from that position. Positions at step, beat and note edges, near the
// largest clock value, spread over the whole range, and back and forth
// between a few, so that anything kept from the previous call would show.
TEST_F(AudioAgainstReference, AfterSeeking)
{
    std::vector<std::int32_t> clocks = {0,      1,       2047,     2048,      4095,       4096,        65535,
                                        65536,  67583,   100000,   327679,    327680,     983817,      1000000,
                                        10000000, 123456789, 1073741824, I32_MAX - 5000, I32_MAX - 1, I32_MAX};
    std::uint32_t x = 99u;
    for (int i = 0; i < 120; ++i) {
        x = x * 1664525u + 1013904223u;
        clocks.push_back(static_cast<std::int32_t>(x >> 1));
    }
    for (int i = 0; i < 10; ++i) {
        clocks.push_back(65536 + 2048 * i - 1);
        clocks.push_back(2048 * i + 7);
    }

    std::vector<std::uint8_t> got, wanted;
    int len = 2;
    for (std::int32_t t : clocks) {
        ref::Synth want = seek_both(t);
        play_both(want, len, got, wanted);
        if (HasFatalFailure())
            return;
        play_both(want, 5000, got, wanted);
        if (HasFatalFailure())
            return;
        len = len == 2 ? 8192 : len == 8192 ? 1 : 2;
    }
}

// A kick time near the largest clock value, and the start-over after it.
TEST_F(AudioAgainstReference, ClockStartsOverLikeTheReference)
{
    ref::Synth want = seek_both(I32_MAX - 3000);
    std::vector<std::uint8_t> got, wanted;
    play_both(want, 8192 * 3, got, wanted);
    EXPECT_LT(want.clock, 10000);
}
