// SPDX-License-Identifier: MIT
// Three-voice synthesizer: lead, bass and kick, each sample computed from the
// absolute sample count, with no phase accumulators. The kick depends only
// on the position in its 4096-sample beat: its values come from a table of
// the formula built before main runs.
//
//   synth_samples(out, n);             // the next n samples as numbers
//   audio_callback(nullptr, bytes, len);  // the same as bytes, for an audio device
//
// audio_callback has the signature of an SDL 1.2 audio callback, so the
// driver can hand it to the device, but nothing here needs SDL. Format:
// signed 16-bit little-endian mono at 11025 Hz.
#pragma once

#include <cstdint>

inline constexpr std::int32_t SAMPLE_RATE = 11025;

// Samples produced so far; after 2147483647 the piece starts over at 0.
extern std::int32_t sample_clock;
// Beat (4096 samples) of the previous sample.
extern std::int32_t last_beat;
// 400 * (samples into the current beat), the kick's time base.
extern std::int32_t kick_counter;

// One sample of the kick at t, +0.8 or -0.8; resets kick_counter when t
// starts a new beat and advances it, and records the beat in last_beat.
float kick_voice(std::int32_t t);

// Writes the next count samples (count >= 0) and advances sample_clock by
// as many.
void synth_samples(std::int16_t* out, std::int32_t count);

// The SDL audio callback over synth_samples: fills len / 2 samples, low byte
// first, and advances sample_clock by as many.
void audio_callback(void* userdata, std::uint8_t* stream, int len);

// Puts the state where playing samples 0 .. t - 1 from the start leaves it,
// so the next callback continues at sample t (t >= 0).
void seek_synth(std::int32_t t);
