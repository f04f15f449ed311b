// The command line of demo-capture and the frames and samples it asks for.
#pragma once

#include <cstdint>

inline constexpr std::int32_t MIN_FPS = 1;
inline constexpr std::int32_t MAX_FPS = 1000;
inline constexpr std::int32_t MIN_SCALE = 1;
inline constexpr std::int32_t MAX_SCALE = 8;
// Encoder threads: more gain nothing on this work (rendering alone, on one
// thread, is about 1/20 of it).
inline constexpr std::int32_t MAX_JOBS = 64;
// One day: 1.9 GB of WAV, well inside the format's 4 GiB.
inline constexpr std::int64_t MAX_SECONDS = 86400;

struct CaptureOptions {
    std::int64_t start_ms;     // ticks of frame 0, 0 .. 194783096: 1 ms of audio from there
                               // still ends on a signed 32-bit sample position
    std::int64_t seconds_ms;   // length in milliseconds, 1 .. MAX_SECONDS * 1000
    std::int32_t fps;          // MIN_FPS .. MAX_FPS
    std::int32_t scale;        // each pixel becomes scale x scale, MIN_SCALE .. MAX_SCALE
    std::int32_t jobs;         // encoder threads, 1 .. MAX_JOBS; 0: one per usable core
    bool force;                // write into an OUTDIR that already has entries
    const char* outdir;        // null: only the GIF
    const char* gif;           // --gif FILE, or null
    // Derived by parse_options, all within a signed 32-bit value:
    std::int64_t frame_count;   // ceil(seconds * fps): every frame starts before the end
    std::int32_t first_sample;  // floor(start_ms * 11025 / 1000)
    std::int32_t sample_count;  // floor(seconds * 11025)
};

inline constexpr const char* USAGE =
    "usage: demo-capture [--start MS] [--seconds S] [--fps F] [--scale N] [--jobs N] [--force]\n"
    "                    [--gif FILE] OUTDIR | --gif FILE\n"
    "       demo-capture --help | --version";

// Fills opts from argv. On a bad option or a value out of range returns false
// with a one-line reason in *why (a static string or a buffer of this module).
// --help sets *help and returns true; --version does too, with the version
// line to print in *why.
bool parse_options(int argc, char** argv, CaptureOptions* opts, bool* help, const char** why);

// ticks of frame i: start_ms + floor(i * 1000 / fps), 0 <= i < frame_count.
std::int32_t frame_ticks(const CaptureOptions& opts, std::int64_t i);
