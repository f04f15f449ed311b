// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "music/song.h"

// The lead's 160 steps and the bass's 32, seen through the step selection:
// each voice repeats after exactly its length and after no shorter period,
// so a length measured wrong, or a step lost from a string, shows.
TEST(Song, VoicesRepeatAfter160And32Steps)
{
    auto period = [](char (*at)(std::int32_t)) {
        for (std::int32_t p = 1; p <= 320; ++p) {
            bool repeats = true;
            for (std::int32_t step = 0; step < 320 && repeats; ++step)
                repeats = at(step * 2048) == at((step + p) * 2048);
            if (repeats)
                return p;
        }
        return 0;
    };
    EXPECT_EQ(period(melody_at), 160);
    EXPECT_EQ(period(bass_at), 32);
    EXPECT_EQ(melody_at(159 * 2048), '.') << "the melody ends on a rest";
}

TEST(Song, NoteNumbers)
{
    struct Case {
        char c;
        std::int32_t melody, bass;  // the same letter in both voices
    } cases[] = {
        {'l', -1, -13}, {'m', 0, -12}, {'o', 2, -10}, {'q', 4, -8}, {'s', 6, -6},
        {'t', 7, -5},   {'v', 9, -3},  {'x', 11, -1}, {'A', 12, 0}, {'C', 14, 2},
        {'D', 15, 3},   {'E', 16, 4},  {'G', 18, 6},  {'H', 19, 7}, {'J', 21, 9},
        {'L', 23, 11},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(note_number(c.c, MELODY_OFFSET), c.melody) << c.c;
        EXPECT_EQ(note_number(c.c, BASS_OFFSET), c.bass) << c.c;
    }
}

TEST(Song, StepsSelectBothVoicesTogether)
{
    struct Case {
        std::int32_t step;
        char melody, bass;
    } cases[] = {
        {0, 'q', 'q'},
        {1, '.', 'q'},
        {31, '.', 's'},
        {32, 'E', 'q'},  // the bass has completed its first cycle
        {159, '.', 's'},
        {160, 'q', 'q'},  // both start over together
        {161, '.', 'q'},
    };
    for (const Case& c : cases)
        for (std::int32_t t : {c.step * 2048, c.step * 2048 + 2047}) {
            EXPECT_EQ(melody_at(t), c.melody) << "sample " << t;
            EXPECT_EQ(bass_at(t), c.bass) << "sample " << t;
        }
    for (std::int32_t step = 1; step <= 31; ++step)
        EXPECT_EQ(melody_at(step * 2048), '.') << "step " << step;
}
