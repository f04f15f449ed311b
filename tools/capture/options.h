// SPDX-License-Identifier: MIT
// The command line of demo-capture and the frames and samples it asks for.
#pragma once

#include <cstdint>

inline constexpr std::int32_t MIN_FPS = 1;
inline constexpr std::int32_t MAX_FPS = 1000;
inline constexpr std::int32_t MIN_SCALE = 1;
inline constexpr std::int32_t MAX_SCALE = 8;
// Worker threads: more gain nothing on this work.
inline constexpr std::int32_t MAX_JOBS = 64;
// Frames in flight per worker: enough that the workers seldom wait for the
// one thread that names the files.
inline constexpr std::int32_t FRAMES_PER_JOB = 4;
// One day: 1.9 GB of WAV, well inside the format's 4 GiB.
inline constexpr std::int64_t MAX_SECONDS = 86400;

struct CaptureOptions {
    std::int64_t start_ms;     // ticks of frame 0, 0 .. 2147483647; with audio 0 .. 194783096 (with
                               // --video less, by the samples of one frame), so that 1 ms of it
                               // still ends on a signed 32-bit sample position
    std::int64_t seconds_ms;   // length in milliseconds, 1 .. MAX_SECONDS * 1000
    std::int32_t fps;          // MIN_FPS .. MAX_FPS
    std::int32_t scale;        // each pixel becomes scale x scale, MIN_SCALE .. MAX_SCALE
    std::int32_t jobs;         // worker threads, 1 .. MAX_JOBS; 0: one per usable core
    bool force;                // write into an OUTDIR that already has entries
    const char* outdir;        // null: only the GIF
    const char* gif;           // --gif FILE, or null
    const char* video;         // --video FILE (ending .mkv, .mp4 or .webm), or null
    bool av1;                  // --codec av1: AV1 in the .mp4 or .webm
    // Derived by parse_options, all within a signed 32-bit value:
    bool audio;                 // the samples are needed (OUTDIR's audio.wav, the video)
    std::int64_t frame_count;   // ceil(seconds * fps): every frame starts before the end
    std::int32_t first_sample;  // floor(start_ms * 11025 / 1000)
    std::int32_t sample_count;  // floor(seconds * 11025), audio.wav's
    std::int32_t made_samples;  // sample_count, or with --video the frames' length,
                                // floor(frame_count * 11025 / fps), which is never less
};

inline constexpr const char* USAGE =
    "usage: demo-capture [--start MS] [--seconds S] [--fps F] [--scale N] [--jobs N] [--force]\n"
    "                    [--gif FILE] [--video FILE [--codec av1]]\n"
    "                    OUTDIR | --gif FILE | --video FILE [--codec av1]\n"
    "       demo-capture --help | --version";

// What --help prints: %s the usage, then what each option means; %d: the
// default --jobs.
inline constexpr const char* HELP =
    "%s\n\n"
    "Renders the demo offline: PNG frames and audio.wav into OUTDIR (made if missing),\n"
    "with --gif an animated GIF, exactly the bytes and samples the demo computes, and\n"
    "with --video a video file of the same frames and the sound.\n"
    "\n"
    "  --start MS    time of the first frame in milliseconds (default 0)\n"
    "  --seconds S   length, 0.001 to 86400, up to 3 decimals (default 10)\n"
    "  --fps F       frames per second, 1 to 1000 (default 60)\n"
    "  --scale N     each pixel as N x N, 1 to 8 (default 1: 320 x 240)\n"
    "  --jobs N      worker threads, 1 to 64 (default: the usable cores, here %d)\n"
    "  --gif FILE    also an animated GIF; - is standard output. Browsers stretch a\n"
    "                delay under 2/100 s, so it keeps every frame up to 50 fps and\n"
    "                every k-th above, k = ceil(F / 50): 30 frames a second at 60\n"
    "  --video FILE  also a video, its kind from FILE's ending: .mkv (FFV1 and FLAC,\n"
    "                lossless), .mp4 (H.264 and AAC), .webm (VP9 and Opus); .mkv\n"
    "                and .webm can also go to a pipe (FIFO) or device, .mp4 only\n"
    "                to a regular file\n"
    "  --codec av1   the .mp4's or .webm's video in AV1 (SVT-AV1): smaller, and\n"
    "                faster to make than VP9, but older Safari and devices\n"
    "                without AV1 decoding do not play it\n"
    "  --force       write into an OUTDIR that has entries, replace a read-only\n"
    "                FILE, and remove what a killed capture left there and\n"
    "                beside FILE\n"
    "  --help, -h    this text;  --version  the version\n"
    "\n"
    "Status: 0 done, 1 a file could not be written, 2 a bad command line.\n"
    "See demo-capture(1).\n";

// Fills opts from argv. On a bad option or a value out of range returns false
// with a one-line reason in *why (a static string or a buffer of this module).
// --help sets *help and returns true; --version does too, with the version
// line to print in *why.
bool parse_options(int argc, char** argv, CaptureOptions* opts, bool* help, const char** why);

// ticks of frame i: start_ms + floor(i * 1000 / fps), 0 <= i < frame_count.
std::int32_t frame_ticks(const CaptureOptions& opts, std::int64_t i);
