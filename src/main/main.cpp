// SPDX-License-Identifier: MIT
// A self-running demo: a generated texture seen through a lens, smeared
// around the centre by an angular blur under a pulsing palette, with a
// three-voice chiptune synthesized at 11025 Hz. Runs until a key is pressed.
#include "main/driver.h"

int main(int, char**)
{
    return run_demo();
}
