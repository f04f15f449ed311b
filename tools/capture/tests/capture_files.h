// SPDX-License-Identifier: MIT
// What the capture tests share around the real demo-capture's files: its
// PNG frames and GIF read back, the library's frames and samples to compare
// them with, and a complete run of frames.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture_run.h"
#include "effects/blur.h"
#include "effects/lens.h"
#include "effects/palette.h"
#include "main/geometry.h"
#include "music/synth.h"

namespace capture_files {

namespace fs = std::filesystem;

struct PngImage {
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, colour_type = 0, palette_entries = 0;
    bool has_transparency = false;
    png_color palette[256]{};
    std::vector<std::uint8_t> pixels;  // width * height bytes
};

inline bool read_png(const fs::path& path, PngImage* image)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    int interlace, compression, filter;
    png_get_IHDR(png, info, &image->width, &image->height, &image->bit_depth,
                 &image->colour_type, &interlace, &compression, &filter);
    png_colorp colours = nullptr;
    if (png_get_PLTE(png, info, &colours, &image->palette_entries) && image->palette_entries <= 256)
        std::copy(colours, colours + image->palette_entries, image->palette);
    image->has_transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (image->bit_depth == 8 && png_get_rowbytes(png, info) == image->width) {
        png_bytepp rows = png_get_rows(png, info);
        image->pixels.resize(static_cast<std::size_t>(image->width) * image->height);
        for (png_uint_32 y = 0; y < image->height; ++y)
            std::memcpy(&image->pixels[y * image->width], rows[y], image->width);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// Samples first .. first + count - 1, played from sample 0 as the demo does.
inline std::vector<std::int16_t> played_samples(std::int32_t first, std::int32_t count)
{
    sample_clock = last_beat = kick_counter = 0;
    std::vector<std::uint8_t> bytes(2 * static_cast<std::size_t>(first + count));
    audio_callback(nullptr, bytes.data(), static_cast<int>(bytes.size()));
    std::vector<std::int16_t> out(count);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* b = &bytes[2 * static_cast<std::size_t>(first + i)];
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | b[1] << 8));
    }
    return out;
}

// text with each "@" replaced by dir: a test's scratch directory.
inline std::string placed(std::string text, const fs::path& dir)
{
    for (std::size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, dir.string());
    return text;
}

// The frame the demo shows at ticks, and its palette.
inline void library_frame(std::int32_t at, std::vector<std::uint8_t>* pixels, std::uint8_t rgb[256][3])
{
    pixels->resize(SCREEN_PIXELS);
    ticks = at;
    render_lens(pixels->data());
    apply_angular_blur(pixels->data());
    compute_palette(at, rgb);
}

// round(100 * i / fps), halves up: when frame i starts, in hundredths.
inline std::int32_t gif_start_of(std::int64_t i, std::int32_t fps)
{
    return static_cast<std::int32_t>(std::lround(100.0 * static_cast<double>(i) / fps));
}

// Every file of a capture, name and bytes, OUTDIR's files first.
inline std::vector<std::pair<std::string, std::string>> all_files(const fs::path& outdir,
                                                           const fs::path& gif)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : entries(outdir))
        files.emplace_back(name, file_bytes(outdir / name));
    files.emplace_back(gif.filename().string(), file_bytes(gif));
    return files;
}

inline std::string frame_file(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.png", i);
    return name;
}

// After a failure in the middle of a parallel run the frames left are those
// before the first frame that failed, every one complete, and nothing else
// but audio.wav: no temporary file, unless hidden ones are allowed.
// Returns the number of frames.
inline int check_complete_run_of_frames(const fs::path& out, bool hidden_allowed = false)
{
    std::set<std::string> names;
    for (const std::string& name : entries(out))
        if (!hidden_allowed || name[0] != '.')
            names.insert(name);
    int frames = 0;
    while (names.count(frame_file(frames)))
        ++frames;
    std::set<std::string> expected{"audio.wav"};
    for (int i = 0; i < frames; ++i)
        expected.insert(frame_file(i));
    EXPECT_EQ(names, expected);
    for (int i = 0; i < frames; ++i) {
        PngImage png;
        EXPECT_TRUE(read_png(out / frame_file(i), &png)) << frame_file(i);
        EXPECT_EQ(png.pixels.size(), static_cast<std::size_t>(SCREEN_PIXELS)) << frame_file(i);
    }
    return frames;
}

// What a FIFO's reader gets while run runs.
inline std::string read_fifo(const fs::path& fifo, const std::function<void()>& run)
{
    std::string got;
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        char buf[65536];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        close(fd);
    });
    run();
    // A capture that did not open the FIFO would leave the reader waiting.
    int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0)
        close(unblock);
    reader.join();
    return got;
}

}  // namespace capture_files
