// SPDX-License-Identifier: MIT
// One line on standard error, rewritten in place, through the whole run:
// first while audio.wav is written, then while the frames are. Only when
// standard error is a terminal, and never wider than the terminal, so that
// it never wraps.
#pragma once

#include <cstdint>

// name: the file the sound goes into first, of bytes bytes (0: not
// shown); samples 0: none, frames only (a video's sound goes along with them).
void progress_start(const char* name, std::int64_t bytes, std::int64_t samples, std::int64_t frames);
// At most ten updates a second for both, and one for the last frame.
void progress_audio(std::int64_t samples_done);
void progress_update(std::int64_t frames_done);
// Of a video that encodes its frames well after they are made: how many
// are in the file; from its first call the line shows it, and the rate is
// of those.
void progress_encoded(std::int64_t frames_done);
// Ends the line, if one was shown.
void progress_end();
