// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "music/song.h"
#include "music/synth.h"
#include "pins.h"

namespace {

// Plays the synthesizer through its audio callback and compares samples, clock, beat and kick
// counter with pinned values. The position lives in globals shared by all tests, so each test
// starts from a seek and then plays on, every callback continuing where the last one stopped.
// Samples travel as two bytes each and are decoded before comparison.
constexpr std::int32_t CLOCK_MAX = std::numeric_limits<std::int32_t>::max();

std::int32_t decode(const std::uint8_t* bytes)
{
    // The 16-bit casts restore the sign: bytes CA FF join to 0xFFCA, which becomes -54 rather than
    // 65482.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8));
}

}  // namespace

class Synth : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Puts the shared state back to sample 0, whatever the previous test left.
        seek_synth(0);
    }

    // Plays on from the current clock without seeking, so successive calls give consecutive
    // samples.
    static std::vector<std::int32_t> play(int samples)
    {
        std::vector<std::uint8_t> bytes(samples * 2);
        audio_callback(nullptr, bytes.data(), static_cast<int>(bytes.size()));
        std::vector<std::int32_t> out(samples);
        for (int i = 0; i < samples; ++i)
            out[i] = decode(&bytes[2 * i]);
        return out;
    }
};

TEST_F(Synth, FirstSampleIsStoredLowByteFirst)
{
    std::uint8_t bytes[2];
    audio_callback(nullptr, bytes, 2);
    EXPECT_EQ(bytes[0], 0xCA);  // 8650: only the kick's +0.8 sounds at t = 0
    EXPECT_EQ(bytes[1], 0x21);
    EXPECT_EQ(sample_clock, 1);
}

// Pinned from the independent transcription (pins.py).
TEST_F(Synth, SamplesAtKeyTimes)
{
    for (const SamplePin& pin : SAMPLE_PINS) {
        seek_synth(pin.t);
        EXPECT_EQ(play(1)[0], pin.sample) << "t = " << pin.t;
    }
}

TEST_F(Synth, KickSignPatternWithinABeat)
{
    // Beats 0, 1 and 10, since a beat is 4096 samples.
    for (std::int32_t beat_start : {0, 4096, 40960}) {
        seek_synth(beat_start);
        for (std::int32_t j = 0; j < 4096; ++j) {
            float kick = kick_voice(beat_start + j);
            ASSERT_TRUE(kick == 0.8f || kick == -0.8f);
            if (j <= 78 || j >= 3749) {
                ASSERT_EQ(kick, 0.8f) << "j = " << j;
            }
            // The first and last negative samples; between them only the magnitude is checked.
            if (j == 79 || j == 3748) {
                ASSERT_EQ(kick, -0.8f) << "j = " << j;
            }
        }
    }
}

TEST_F(Synth, KickCounterRestartsOnEveryBeatButNotAtZero)
{
    std::uint8_t bytes[2];
    for (std::int32_t t = 0; t < 3 * 4096 + 10; ++t) {
        audio_callback(nullptr, bytes, 2);
        // At t = 4095 the counter is 400 * 4096 = 1638400, and at t = 4096 it is 400 again.
        ASSERT_EQ(kick_counter, 400 * ((t & 4095) + 1)) << "t = " << t;
        ASSERT_EQ(last_beat, t >> 12);
    }
}

TEST_F(Synth, EmptyCallChangesNothing)
{
    // 57 samples into beat 3 (12345 = 3 * 4096 + 57), so a reset to zero would show in all three
    // values.
    seek_synth(12345);
    std::int32_t clock = sample_clock, beat = last_beat, counter = kick_counter;
    std::uint8_t guard = 0x5A;
    audio_callback(nullptr, &guard, 0);
    EXPECT_EQ(guard, 0x5A);
    EXPECT_EQ(sample_clock, clock);
    EXPECT_EQ(last_beat, beat);
    EXPECT_EQ(kick_counter, counter);
}

// One melody cycle of 80 full device buffers: the range, and the sum over
// the whole cycle against the independent transcription (pins.py).
TEST_F(Synth, FullMelodyCycle)
{
    std::vector<std::uint8_t> buffer(8192);
    // 64 bits, because 327680 samples of up to 30276 could pass the 32-bit range.
    std::int64_t sum = 0;
    std::int32_t lowest = 0, highest = 0;
    for (int call = 0; call < 80; ++call) {
        audio_callback(nullptr, buffer.data(), 8192);
        ASSERT_EQ(sample_clock, (call + 1) * 4096);
        for (int i = 0; i < 8192; i += 2) {
            std::int32_t s = decode(&buffer[i]);
            ASSERT_GE(s, -19463);
            ASSERT_LE(s, 30276);
            sum += s;
            lowest = std::min(lowest, s);
            highest = std::max(highest, s);
        }
    }
    EXPECT_EQ(sum, CYCLE_SUM);
    EXPECT_EQ(lowest, CYCLE_LOWEST);
    EXPECT_EQ(highest, CYCLE_HIGHEST);
}

// The clock would overflow after 2147483647; the piece starts over exactly
// as at launch instead, the kick resetting as at any new beat.
TEST_F(Synth, ClockStartsOverAfterItsLargestValue)
{
    // The four samples are at clocks 2147483646, 2147483647, 0 and 1, which leaves the clock at 2
    // and the counter at 2 * 400.
    seek_synth(CLOCK_MAX - 1);
    std::vector<std::int32_t> samples = play(4);
    EXPECT_EQ(samples[0], 19473);
    EXPECT_EQ(samples[1], 19466);
    EXPECT_EQ(samples[2], 8650);
    EXPECT_EQ(samples[3], 15625);
    EXPECT_EQ(sample_clock, 2);
    EXPECT_EQ(last_beat, 0);
    EXPECT_EQ(kick_counter, 800);
}
