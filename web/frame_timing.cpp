// SPDX-License-Identifier: MIT
// Times the start-up tables and the frame through the library's own calls,
// built both natively and for WebAssembly (run in Node.js), so that make
// bench-web can set the two side by side. Prints, one per line:
//   startup_ms M   median of 9 runs of start_core
//   frame_us F     median over 15 rounds of the mean of 200 frames
//   frame_best_us B  the fastest of those rounds, the least disturbed by
//                  whatever else the machine runs
//   checksum C     of the last frame, to keep the work observable
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "effects/palette.h"
#include "main/core.h"
#include "main/geometry.h"

namespace {

constexpr std::int32_t STARTUP_RUNS = 9;
constexpr std::int32_t ROUNDS = 15;
constexpr std::int32_t FRAMES_PER_ROUND = 200;
constexpr std::int32_t FRAME_MS = 17;  // ticks move on by about one frame

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The frame is called through this pointer, so that no optimiser folds it
// into main: WebAssembly engines optimise a function once it has been
// called often, and main is called only once, so a frame folded into it
// would be timed in the engine's first, unoptimised code. The page calls
// its frame anew for every animation frame.
void (*volatile frame_call)(std::uint8_t*, std::int32_t) = render_frame;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main()
{
    // Every run builds fresh tables, as a start-up does; the earlier ones
    // are left behind (the library frees nothing).
    std::vector<double> startup;
    for (std::int32_t run = 0; run < STARTUP_RUNS; ++run) {
        auto start = std::chrono::steady_clock::now();
        if (const char* missing = start_core()) {
            std::fprintf(stderr, "frame_timing: cannot allocate %s\n", missing);
            return 1;
        }
        startup.push_back(seconds_since(start) * 1e3);
    }

    std::vector<std::uint8_t> pixels(SCREEN_PIXELS);
    std::uint8_t rgb[PALETTE_ENTRIES][3];
    std::vector<double> frame;
    std::int32_t t = 0;
    for (std::int32_t i = 0; i < FRAMES_PER_ROUND; ++i)  // warm-up, not timed
        frame_call(pixels.data(), t);
    for (std::int32_t round = 0; round < ROUNDS; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (std::int32_t i = 0; i < FRAMES_PER_ROUND; ++i) {
            frame_call(pixels.data(), t);
            compute_palette(t, rgb);
            t += FRAME_MS;
        }
        frame.push_back(seconds_since(start) * 1e6 / FRAMES_PER_ROUND);
    }

    std::uint32_t checksum = 0;
    for (std::uint8_t p : pixels)
        checksum = checksum * 31u + p;
    for (const auto& colour : rgb)
        checksum = checksum * 31u + colour[0] + colour[1] + colour[2];

    std::printf("startup_ms %.2f\nframe_us %.1f\nframe_best_us %.1f\nchecksum %08x\n", median(startup),
                median(frame), *std::min_element(frame.begin(), frame.end()), static_cast<unsigned>(checksum));
    return 0;
}
