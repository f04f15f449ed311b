#include <gtest/gtest.h>

#include <cstring>

#include "music/song.h"

class Song : public ::testing::Test {
protected:
    void SetUp() override
    {
    }
};

TEST_F(Song, Lengths)
{
    EXPECT_EQ(melody_length, 160);
    EXPECT_EQ(bass_length, 32);
}

TEST_F(Song, NoteNumbers)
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

TEST_F(Song, StepsSelectBothVoicesTogether)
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
