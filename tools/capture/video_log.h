// SPDX-License-Identifier: MIT
// The libraries' messages while a video is written: every failure is told
// in this tool's words, so what FFmpeg's libraries and the encoders below
// them say is dropped, through their log callbacks, and no descriptor is
// touched (an output may hold descriptor 2: --gif /dev/stderr).
#pragma once

// libavutil's log (libavcodec's, libavformat's, and x264's and libvpx's,
// which libavcodec passes on) to a callback that drops it.
void video_log_start();

// From here what the libraries print on stdio's stderr by themselves
// (x264: a failed allocation, past its log callback) goes to that log too,
// unless standard error is a terminal (where the progress line is written
// through stderr). Nothing else may print through stderr meanwhile: the
// caller's messages come after video_log_end.
void video_log_hush();

// stdio's stderr as it was; harmless when it was not hushed.
void video_log_end();
