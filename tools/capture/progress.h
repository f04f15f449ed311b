// SPDX-License-Identifier: MIT
// One line on standard error, rewritten in place, through the whole run:
// first while audio.wav is written, then while the frames are. Only when
// standard error is a terminal, and never wider than the terminal, so that
// it never wraps.
#pragma once

#include <cstdint>

// The run of frames frames, before its outputs begin.
void progress_start(std::int64_t frames);
// Then, if the sound goes into a file of its own first: its name, bytes
// and samples (a video's sound goes along with the frames).
void progress_sound(const char* name, std::int64_t bytes, std::int64_t samples);
// At most ten updates a second for both, and one for the last frame.
void progress_audio(std::int64_t samples_done);
void progress_update(std::int64_t frames_done);
// Of a video that encodes its frames well after they are made: how many
// are in the file; from its first call the line shows it, and the rate is
// of those.
void progress_encoded(std::int64_t frames_done);
// Ends the line, if one was shown.
void progress_end();
