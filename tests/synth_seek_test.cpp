// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "music/song.h"
#include "music/synth.h"

// Seeking to t must leave the synthesizer exactly as playing samples 0 .. t - 1
// does: the same state, and the same bytes from there on.
TEST(SynthSeek, ContinuesAsIfPlayedFromTheStart)
{
    constexpr int FOLLOW = 5000;  // samples compared after each seek, across a beat
    const std::int32_t targets[] = {0, 1, 2047, 4095, 4096, 4097, 5000, 70000};
    const std::int32_t last = 70000;

    // The reference: one run from sample 0, with the state recorded at each target.
    struct State {
        std::int32_t clock, beat, counter;
    };
    std::vector<State> states;
    std::vector<std::uint8_t> played(2 * (last + FOLLOW));
    seek_synth(0);
    std::int32_t done = 0;
    for (std::int32_t t : targets) {
        audio_callback(nullptr, played.data() + 2 * done, 2 * (t - done));
        done = t;
        states.push_back({sample_clock, last_beat, kick_counter});
    }
    audio_callback(nullptr, played.data() + 2 * done, 2 * FOLLOW);

    std::vector<std::uint8_t> resumed(2 * FOLLOW);
    for (std::size_t k = 0; k < std::size(targets); ++k) {
        std::int32_t t = targets[k];
        seek_synth(t);
        EXPECT_EQ(sample_clock, states[k].clock) << "t = " << t;
        EXPECT_EQ(last_beat, states[k].beat) << "t = " << t;
        EXPECT_EQ(kick_counter, states[k].counter) << "t = " << t;
        audio_callback(nullptr, resumed.data(), 2 * FOLLOW);
        EXPECT_EQ(std::memcmp(resumed.data(), played.data() + 2 * t, resumed.size()), 0)
            << "t = " << t;
    }
}
