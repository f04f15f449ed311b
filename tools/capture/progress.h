// SPDX-License-Identifier: MIT
// One line on standard error, rewritten in place, through the whole run:
// first while audio.wav is written, then while the frames are. Only when
// standard error is a terminal, and never wider than the terminal, so that
// it never wraps.
#pragma once

#include <cstdint>

// samples_total 0: no audio.wav, frames only.
void progress_start(std::int64_t samples_total, std::int64_t frames_total);
// At most ten updates a second for both, and one for the last frame.
void progress_audio(std::int64_t samples_done);
void progress_update(std::int64_t frames_done);
// Ends the line, if one was shown.
void progress_end();
