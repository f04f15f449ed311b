// SPDX-License-Identifier: MIT
// Speed of every hot path of the demo, on the library's own functions:
// the frame and the two passes it stands for, the palette, the four parts
// of the start-up and the whole of it, and one audio buffer.
//
//   make bench                       # Release build, five repetitions
//   build-test/bench/demo_bench --benchmark_filter=BM_frame  # after make test-build
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects/blur.h"
#include "effects/lens.h"
#include "effects/lens_blur.h"
#include "effects/palette.h"
#include "effects/texture.h"
#include "main/core.h"
#include "main/geometry.h"
#include "music/song.h"
#include "music/synth.h"

namespace {

constexpr std::int32_t FRAME_MS = 17;  // the time moves on by about one frame per iteration

void need_tables()
{
    static const bool built = start_core() == nullptr;
    if (!built)
        std::abort();
}

void free_polar_maps()
{
    std::free(screen_to_polar);
    std::free(polar_to_screen);
    std::free(polar_buffer);
    screen_to_polar = nullptr;
    polar_to_screen = nullptr;
    polar_buffer = nullptr;
}

void BM_render_lens(benchmark::State& state)
{
    need_tables();
    std::vector<std::uint8_t> pixels(SCREEN_PIXELS);
    ticks = 0;
    for (auto _ : state) {
        render_lens(pixels.data());
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
        ticks += FRAME_MS;
    }
}
BENCHMARK(BM_render_lens);

void BM_apply_angular_blur(benchmark::State& state)
{
    need_tables();
    std::vector<std::uint8_t> pixels(SCREEN_PIXELS);
    ticks = 1000;
    render_lens(pixels.data());
    for (auto _ : state) {
        apply_angular_blur(pixels.data());
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_apply_angular_blur);

void BM_update_palette_values(benchmark::State& state)
{
    std::uint8_t rgb[PALETTE_ENTRIES][3];
    std::int32_t t = 0;
    for (auto _ : state) {
        compute_palette(t, rgb);
        benchmark::DoNotOptimize(rgb);
        benchmark::ClobberMemory();
        t += FRAME_MS;
    }
}
BENCHMARK(BM_update_palette_values);

// One frame as every front end computes it: the picture and its colours.
void BM_frame(benchmark::State& state)
{
    need_tables();
    std::vector<std::uint8_t> pixels(SCREEN_PIXELS);
    std::uint8_t rgb[PALETTE_ENTRIES][3];
    std::int32_t t = 0;
    for (auto _ : state) {
        render_frame(pixels.data(), t);
        compute_palette(t, rgb);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::DoNotOptimize(rgb);
        benchmark::ClobberMemory();
        t += FRAME_MS;
    }
}
BENCHMARK(BM_frame);

// The builders allocate their blocks as start-up does; each iteration frees
// the previous ones first.
void BM_generate_texture(benchmark::State& state)
{
    for (auto _ : state) {
        std::free(texture);
        generate_texture();
        benchmark::DoNotOptimize(texture);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_generate_texture)->Unit(benchmark::kMillisecond);

void BM_build_lens_table(benchmark::State& state)
{
    for (auto _ : state) {
        std::free(lens_table);
        build_lens_table();
        benchmark::DoNotOptimize(lens_table);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_build_lens_table)->Unit(benchmark::kMillisecond);

void BM_build_polar_maps(benchmark::State& state)
{
    for (auto _ : state) {
        free_polar_maps();
        build_polar_maps();
        benchmark::DoNotOptimize(polar_to_screen);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_build_polar_maps)->Unit(benchmark::kMillisecond);

// It allocates nothing: each iteration rewrites the same two tables from
// the lens table and the polar maps that need_tables built.
void BM_build_lens_blur(benchmark::State& state)
{
    need_tables();
    for (auto _ : state) {
        build_lens_blur();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_build_lens_blur)->Unit(benchmark::kMillisecond);

// The whole start-up, as every front end runs it.
void BM_build_tables(benchmark::State& state)
{
    for (auto _ : state) {
        std::free(texture);
        std::free(lens_table);
        free_polar_maps();
        if (start_core())
            std::abort();
        benchmark::DoNotOptimize(texture);
        benchmark::DoNotOptimize(lens_table);
        benchmark::DoNotOptimize(polar_to_screen);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_build_tables)->Unit(benchmark::kMillisecond);

// One device buffer of 4096 samples; the clock runs on from call to call.
void BM_audio_buffer(benchmark::State& state)
{
    sample_clock = 0;
    last_beat = 0;
    kick_counter = 0;
    std::vector<std::uint8_t> buffer(8192);
    for (auto _ : state) {
        audio_callback(nullptr, buffer.data(), static_cast<int>(buffer.size()));
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_audio_buffer);

}  // namespace

BENCHMARK_MAIN();
