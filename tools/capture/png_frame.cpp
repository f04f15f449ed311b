// SPDX-License-Identifier: MIT
// libpng reports errors by longjmp: the function that calls setjmp keeps
// only plain values, which a jump may cross without harm.
#include "png_frame.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main/geometry.h"
#include "options.h"

// Measured on the 600 frames of the first 10 s at 60 fps, each scale by
// itself on one core: encode time and the largest file, each against the
// first settings (Up at level 3 with the default strategy).
//   1: Average, Huffman codes only          0.32 x the time, every file <= 0.91 x
//   2: Sub, then Up; runs of one byte        0.57 x, <= 0.99 x
//   3: Paeth, then Up; runs                  0.67 x, <= 0.91 x
//   4-8: Up; runs (each pixel a run)         0.60-0.86 x, <= 0.85 x
// Up alone with runs gives files up to 1.4 x larger at scales 2 and 3,
// where a pixel's run is too short for zlib's minimum match of 3.
const PngSettings PNG_SETTINGS[MAX_SCALE] = {
    {PNG_FILTER_AVG, Z_HUFFMAN_ONLY, 1},
    {PNG_FILTER_SUB, Z_RLE, 1},
    {PNG_FILTER_PAETH, Z_RLE, 1},
    {PNG_FILTER_UP, Z_RLE, 1},
    {PNG_FILTER_UP, Z_RLE, 1},
    {PNG_FILTER_UP, Z_RLE, 1},
    {PNG_FILTER_UP, Z_RLE, 1},
    {PNG_FILTER_UP, Z_RLE, 1},
};

static void on_error(png_structp png, png_const_charp message)
{
    auto* reason = static_cast<char*>(png_get_error_ptr(png));
    if (reason[0] == '\0')
        std::snprintf(reason, 128, "%s", message);
    png_longjmp(png, 1);
}

static void on_warning(png_structp, png_const_charp) {}

static void append_bytes(png_structp png, png_bytep data, std::size_t length)
{
    if (!append(static_cast<Bytes*>(png_get_io_ptr(png)), data, length))
        png_error(png, "out of memory");
}

static void flush_bytes(png_structp) {}

// The memory of one encoding, libpng's and zlib's, taken from a block of
// the thread's own that is written into once when the thread first
// encodes and then reused for every frame. Fresh heap pages would be read
// first (the kernel maps its shared zero page) and then written, and each
// such copy-on-write fault flushes the TLB of every core that runs the
// process: a fifth of the kernel's time on all cores at scale 1. What does
// not fit (it all does: about 280 kB at any scale) comes from malloc.
static constexpr std::size_t ARENA_BYTES = 384 << 10;
static constexpr std::size_t ALIGNMENT = alignof(std::max_align_t);
struct Arena {
    std::uint8_t* base = nullptr;
    std::size_t used = 0;
    ~Arena() { std::free(base); }  // when the thread ends
};
static thread_local Arena arena;

static png_voidp arena_alloc(png_structp, png_alloc_size_t size)
{
    std::size_t rounded = (size + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
    if (!arena.base || rounded > ARENA_BYTES - arena.used)
        return std::malloc(size);
    png_voidp at = arena.base + arena.used;
    arena.used += rounded;
    return at;
}

// Nothing of the block is freed one by one: the next encoding starts it over.
static void arena_free(png_structp, png_voidp p)
{
    auto* at = static_cast<std::uint8_t*>(p);
    if (!arena.base || at < arena.base || at >= arena.base + ARENA_BYTES)
        std::free(p);
}

// A write into every page (4 kB, the smallest there is), through volatile:
// the compiler would turn malloc and memset to 0 into calloc, which writes
// nothing into fresh pages.
static void arena_start()
{
    if (!arena.base && (arena.base = static_cast<std::uint8_t*>(std::malloc(ARENA_BYTES))))
        for (std::size_t at = 0; at < ARENA_BYTES; at += 4096)
            static_cast<volatile std::uint8_t*>(arena.base)[at] = 0;
    arena.used = 0;
}

void scale_row(const std::uint8_t* src, std::int32_t scale, std::uint8_t* dst)
{
    for (std::int32_t x = 0; x < SCREEN_WIDTH; ++x)
        std::memset(dst + x * scale, src[x], static_cast<std::size_t>(scale));
}

const char* encode_frame_png(const PngSettings& s, const std::uint8_t* pixels, const std::uint8_t rgb[256][3],
                             std::int32_t scale, Bytes* out, char* reason)
{
    std::uint8_t row[SCREEN_WIDTH * MAX_SCALE];
    reason[0] = '\0';
    out->size = 0;
    arena_start();
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, reason, on_error, on_warning, nullptr,
                                                arena_alloc, arena_free);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return "cannot start libpng";
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return reason;
    }

    png_color colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = png_color{rgb[i][0], rgb[i][1], rgb[i][2]};

    png_set_write_fn(png, out, append_bytes, flush_bytes);
    png_set_IHDR(png, info, static_cast<png_uint_32>(SCREEN_WIDTH * scale),
                 static_cast<png_uint_32>(SCREEN_HEIGHT * scale), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours, 256);
    // Both filters from the start, so that libpng keeps the previous row that
    // Up needs; from the second block on each row gets exactly one of them.
    bool switching = scale > 1 && s.first_filter != PNG_FILTER_UP;
    png_set_filter(png, PNG_FILTER_TYPE_BASE, s.first_filter | (switching ? PNG_FILTER_UP : 0));
    if (s.strategy >= 0)
        png_set_compression_strategy(png, s.strategy);
    png_set_compression_level(png, s.level);
    png_write_info(png, info);
    for (std::int32_t y = 0; y < SCREEN_HEIGHT; ++y) {
        const std::uint8_t* src = pixels + y * SCREEN_WIDTH;
        if (scale == 1) {
            png_write_row(png, src);
            continue;
        }
        scale_row(src, scale, row);
        if (switching && y > 0)
            png_set_filter(png, PNG_FILTER_TYPE_BASE, s.first_filter);
        png_write_row(png, row);
        if (switching)
            png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
        for (std::int32_t k = 1; k < scale; ++k)
            png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return nullptr;
}
