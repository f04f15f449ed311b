// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "main/numeric.h"

TEST(Numeric, ClampKeepsInsideAndCutsOutside)
{
    // EXPECT_EQ compares floats exactly, so a cut value must be the bound itself.
    EXPECT_EQ(clamp(-0.5f, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(clamp(0.25f, 0.0f, 1.0f), 0.25f);
    EXPECT_EQ(clamp(3.0f, -1.0f, 1.0f), 1.0f);
    EXPECT_EQ(clamp(-3.0f, -1.0f, 1.0f), -1.0f);
}

TEST(Numeric, LinearStepIsAStraightRampWithoutSmoothing)
{
    EXPECT_EQ(linear_step(-1.0f, 0.0f, 4.0f), 0.0f);
    EXPECT_EQ(linear_step(1.0f, 0.0f, 4.0f), 0.25f);  // a smoothstep would give 0.15625
    EXPECT_EQ(linear_step(9.0f, 0.0f, 4.0f), 1.0f);
    // The kick's fade range: its counter reaches 600000 after 1500 samples of 400 each, two fifths
    // of the way.
    EXPECT_EQ(linear_step(600000.0f, 0.0f, 1500000.0f), 0.4f);
    EXPECT_EQ(linear_step(1.0f, 0.0f, 3.0f), 1.0f / 3.0f);
}
