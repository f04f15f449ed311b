// demo-capture's PNG encoding of one frame, per scale, with its settings
// against the ones it had first. Each iteration encodes the next of 60
// frames rendered once beforehand, every tenth of the 600 frames of the
// capture benchmark (10 s at 60 fps), into memory; the counter gives the
// mean file size.
//
//   build/bench/png_encode_bench --benchmark_filter=/2/   # scale 2 only
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "effects/palette.h"
#include "main/core.h"
#include "main/geometry.h"
#include "first_png_settings.h"
#include "png_frame.h"

namespace {

constexpr int FRAMES = 60;

struct Frame {
    std::vector<std::uint8_t> pixels;
    std::uint8_t rgb[PALETTE_ENTRIES][3];
};

const std::vector<Frame>& frames()
{
    static std::vector<Frame> all;
    if (all.empty()) {
        if (start_core())
            std::abort();
        all.resize(FRAMES);
        for (int i = 0; i < FRAMES; ++i) {
            std::int32_t t = 10 * i * 1000 / 60;
            all[i].pixels.resize(SCREEN_PIXELS);
            render_frame(all[i].pixels.data(), t);
            compute_palette(t, all[i].rgb);
        }
    }
    return all;
}

// range(0): scale; range(1): 1 for the first settings, 0 for today's.
void BM_encode_png(benchmark::State& state)
{
    const std::int32_t scale = static_cast<std::int32_t>(state.range(0));
    const PngSettings& settings =
        state.range(1) ? FIRST_PNG_SETTINGS[scale - 1] : PNG_SETTINGS[scale - 1];
    const std::vector<Frame>& all = frames();
    Bytes out;
    char reason[128];
    std::size_t bytes = 0;
    int i = 0;
    for (auto _ : state) {
        const Frame& f = all[i];
        if (encode_frame_png(settings, f.pixels.data(), f.rgb, scale, &out, reason))
            std::abort();
        bytes += out.size;
        i = (i + 1) % FRAMES;
    }
    state.counters["bytes"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    std::free(out.data);
}
BENCHMARK(BM_encode_png)
    ->ArgNames({"scale", "first"})
    ->ArgsProduct({{1, 2, 3, 4, 8}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
