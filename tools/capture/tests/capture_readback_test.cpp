// SPDX-License-Identifier: MIT
// The files read back against the library: frames, palettes, samples and
// the GIF, and the same bytes whatever the workers, the outputs asked for
// or the release.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "capture_files.h"
#include "effects/palette.h"
#include "hash.h"
#include "main/geometry.h"
#include "pins.h"
#include "tables.h"

namespace fs = std::filesystem;
using namespace capture_files;

namespace {

// Captures that the read-back tests check, each made once.
struct Capture {
    std::int32_t start;
    const char* seconds;
    std::int32_t fps, scale;
    std::int32_t frames;                 // ceil(seconds * fps)
    std::int32_t first_sample, samples;  // floor(start * 11.025), floor(seconds * 11025)
};

constexpr Capture CAPTURES[] = {
    {1000, "1", 4, 1, 4, 11025, 11025},
    {17453, "0.25", 8, 2, 2, 192419, 2756},
    {0, "0.3", 7, 1, 3, 0, 3307},  // frames at 0, 142 and 285 ms
    // The other PNG settings: Paeth then Up at scale 3, Up from scale 4 on.
    {2500, "0.1", 20, 3, 2, 27562, 1102},
    {40000, "0.05", 40, 5, 2, 441000, 551},
};

class CapturedFiles : public ::testing::Test {
protected:
    static inline ScratchDir* scratch = nullptr;
    static inline Outcome outcomes[std::size(CAPTURES)];

    static void SetUpTestSuite()
    {
        scratch = new ScratchDir;
        for (std::size_t k = 0; k < std::size(CAPTURES); ++k) {
            const Capture& c = CAPTURES[k];
            outcomes[k] = run_capture({"--start", std::to_string(c.start), "--seconds", c.seconds,
                                       "--fps", std::to_string(c.fps), "--scale",
                                       std::to_string(c.scale), "--gif", gif(k).string(),
                                       dir(k).string()});
        }
    }
    static void TearDownTestSuite()
    {
        delete scratch;
        scratch = nullptr;
    }
    static fs::path dir(std::size_t k) { return scratch->path / ("out" + std::to_string(k)); }
    static fs::path gif(std::size_t k) { return scratch->path / ("out" + std::to_string(k) + ".gif"); }
};

// ---- The files read back: frames, palettes, samples and the GIF, against the library.

TEST_F(CapturedFiles, FramesAreTheLibrarysFramesAndPalettes)
{
    ASSERT_TRUE(tables_ready());
    std::vector<std::uint8_t> expected(SCREEN_PIXELS);
    for (std::size_t k = 0; k < std::size(CAPTURES); ++k) {
        const Capture& c = CAPTURES[k];
        ASSERT_EQ(outcomes[k].status, 0) << outcomes[k].stderr_text;
        EXPECT_EQ(outcomes[k].stderr_text, "");  // no progress line off a terminal
        for (std::int32_t i = 0; i < c.frames; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%06d.png", i);
            SCOPED_TRACE(dir(k) / name);
            PngImage png;
            ASSERT_TRUE(read_png(dir(k) / name, &png));
            ASSERT_EQ(png.width, static_cast<png_uint_32>(SCREEN_WIDTH * c.scale));
            ASSERT_EQ(png.height, static_cast<png_uint_32>(SCREEN_HEIGHT * c.scale));
            ASSERT_EQ(png.bit_depth, 8);
            ASSERT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE);
            ASSERT_EQ(png.palette_entries, 256);
            EXPECT_FALSE(png.has_transparency);

            ticks = c.start + i * 1000 / c.fps;
            render_lens(expected.data());
            apply_angular_blur(expected.data());
            std::uint8_t rgb[256][3];
            compute_palette(ticks, rgb);
            for (int e = 0; e < 256; ++e) {
                ASSERT_EQ(png.palette[e].red, rgb[e][0]) << "entry " << e;
                ASSERT_EQ(png.palette[e].green, rgb[e][1]) << "entry " << e;
                ASSERT_EQ(png.palette[e].blue, rgb[e][2]) << "entry " << e;
            }
            // Every screen pixel is a scale x scale block of its own index.
            for (std::int32_t y = 0; y < SCREEN_HEIGHT * c.scale; ++y)
                for (std::int32_t x = 0; x < SCREEN_WIDTH * c.scale; ++x) {
                    std::uint8_t v = png.pixels[y * SCREEN_WIDTH * c.scale + x];
                    ASSERT_EQ(v, expected[(y / c.scale) * SCREEN_WIDTH + x / c.scale])
                        << "x " << x << " y " << y;
                }
            for (const FramePin& pin : FRAME_PINS) {
                if (pin.ticks == ticks) {
                    EXPECT_EQ(fnv1a(expected.data(), expected.size()), pin.frame_hash);
                }
            }
        }
        char after[32];
        std::snprintf(after, sizeof after, "frame-%06d.png", c.frames);
        EXPECT_FALSE(fs::exists(dir(k) / after));
        EXPECT_EQ(entries(dir(k)).size(), static_cast<std::size_t>(c.frames) + 1);  // + audio.wav
    }
}

TEST_F(CapturedFiles, AudioIsTheSynthesizersOutputFromTheStartSample)
{
    for (std::size_t k = 0; k < std::size(CAPTURES); ++k) {
        const Capture& c = CAPTURES[k];
        ASSERT_EQ(outcomes[k].status, 0) << outcomes[k].stderr_text;
        SF_INFO format{};
        SNDFILE* file = sf_open((dir(k) / "audio.wav").c_str(), SFM_READ, &format);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(format.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        EXPECT_EQ(format.samplerate, 11025);
        EXPECT_EQ(format.channels, 1);
        ASSERT_EQ(format.frames, c.samples);
        std::vector<short> samples(c.samples + 1);
        EXPECT_EQ(sf_read_short(file, samples.data(), c.samples + 1), c.samples);
        sf_close(file);
        samples.resize(c.samples);
        std::vector<std::int16_t> expected = played_samples(c.first_sample, c.samples);
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), expected.begin()))
            << "capture " << k;
    }
}

// The GIF of each capture, made in the same run as its PNG files: one full
// picture per frame with the frame's palette as its local colour table, the
// delays keeping to the frame rate, looping forever.
TEST_F(CapturedFiles, GifHoldsTheFramesWithTheirPalettesDelaysAndLoop)
{
    ASSERT_TRUE(tables_ready());
    for (std::size_t k = 0; k < std::size(CAPTURES); ++k) {
        const Capture& c = CAPTURES[k];
        SCOPED_TRACE(gif(k));
        ASSERT_EQ(outcomes[k].status, 0) << outcomes[k].stderr_text;
        int error = 0;
        GifFileType* file = DGifOpenFileName(gif(k).c_str(), &error);
        ASSERT_NE(file, nullptr) << GifErrorString(error);
        ASSERT_EQ(DGifSlurp(file), GIF_OK) << GifErrorString(file->Error);
        const int width = SCREEN_WIDTH * c.scale, height = SCREEN_HEIGHT * c.scale;
        EXPECT_EQ(file->SWidth, width);
        EXPECT_EQ(file->SHeight, height);
        EXPECT_EQ(file->SColorMap, nullptr);  // no global table: each frame has its own
        ASSERT_EQ(file->ImageCount, c.frames);

        // NETSCAPE2.0 with loop count 0, before the first frame.
        const SavedImage& first = file->SavedImages[0];
        bool loops = false;
        for (int b = 0; b + 1 < first.ExtensionBlockCount; ++b) {
            const ExtensionBlock& app = first.ExtensionBlocks[b];
            const ExtensionBlock& data = first.ExtensionBlocks[b + 1];
            loops = loops || (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
                              std::memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0 &&
                              data.Function == CONTINUE_EXT_FUNC_CODE && data.ByteCount == 3 &&
                              data.Bytes[0] == 1 && data.Bytes[1] == 0 && data.Bytes[2] == 0);
        }
        EXPECT_TRUE(loops);

        std::vector<std::uint8_t> expected;
        std::uint8_t rgb[256][3];
        for (int i = 0; i < c.frames; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            const SavedImage& image = file->SavedImages[i];
            GraphicsControlBlock control;
            ASSERT_EQ(DGifSavedExtensionToGCB(file, i, &control), GIF_OK);
            EXPECT_EQ(control.DelayTime, gif_start_of(i + 1, c.fps) - gif_start_of(i, c.fps));
            EXPECT_EQ(control.TransparentColor, NO_TRANSPARENT_COLOR);
            EXPECT_EQ(image.ImageDesc.Left, 0);
            EXPECT_EQ(image.ImageDesc.Top, 0);
            ASSERT_EQ(image.ImageDesc.Width, width);
            ASSERT_EQ(image.ImageDesc.Height, height);
            EXPECT_FALSE(image.ImageDesc.Interlace);
            ASSERT_NE(image.ImageDesc.ColorMap, nullptr);
            ASSERT_EQ(image.ImageDesc.ColorMap->ColorCount, 256);

            library_frame(c.start + i * 1000 / c.fps, &expected, rgb);
            const GifColorType* colours = image.ImageDesc.ColorMap->Colors;
            for (int e = 0; e < 256; ++e) {
                ASSERT_EQ(colours[e].Red, rgb[e][0]) << "entry " << e;
                ASSERT_EQ(colours[e].Green, rgb[e][1]) << "entry " << e;
                ASSERT_EQ(colours[e].Blue, rgb[e][2]) << "entry " << e;
            }
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(image.RasterBits[y * width + x],
                              expected[(y / c.scale) * SCREEN_WIDTH + x / c.scale])
                        << "x " << x << " y " << y;
        }
        DGifCloseFile(file, &error);
    }
}

// ---- The same bytes whatever the workers, the outputs asked for or the release.

// Encoder threads change nothing in the files: every frame, audio.wav and
// the GIF are the same bytes with --jobs 1 (all on one thread), 4 and the
// default (one per core).
TEST(CaptureSameBytes, FilesDoNotDependOnTheNumberOfEncoders)
{
    const std::vector<std::string> cases[] = {
        {"--seconds", "1", "--fps", "30"},
        {"--seconds", "0.5", "--fps", "24", "--scale", "2", "--start", "61000"},
        {"--seconds", "0.2", "--fps", "25", "--scale", "3", "--start", "5000"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[1] + " s at " + args[3] + " fps");
        ScratchDir scratch;
        std::vector<std::pair<std::string, std::string>> serial;
        for (const char* jobs : {"1", "4", ""}) {
            fs::path out = scratch.path / ("out" + std::string(jobs));
            fs::path gif = scratch.path / ("gif" + std::string(jobs)) / "capture.gif";
            fs::create_directory(gif.parent_path());
            std::vector<std::string> argv = args;
            if (jobs[0])
                argv.insert(argv.end(), {"--jobs", jobs});
            argv.insert(argv.end(), {"--gif", gif.string(), out.string()});
            Outcome run = run_capture(argv);
            ASSERT_EQ(run.status, 0) << run.stderr_text;
            std::vector<std::pair<std::string, std::string>> files = all_files(out, gif);
            if (serial.empty()) {
                serial = files;
                continue;
            }
            ASSERT_EQ(files.size(), serial.size()) << "--jobs " << jobs;
            for (std::size_t f = 0; f < files.size(); ++f) {
                EXPECT_EQ(files[f].first, serial[f].first);
                EXPECT_TRUE(files[f].second == serial[f].second)
                    << files[f].first << " differs with --jobs " << jobs;
            }
        }
    }
}

// Without OUTDIR only the GIF is written, the same bytes as with it; one that
// was there before is replaced.
TEST(CaptureSameBytes, GifAloneIsTheSameGif)
{
    ScratchDir scratch;
    fs::path alone = scratch.path / "alone" / "demo.gif";
    fs::create_directory(scratch.path / "alone");
    std::ofstream(alone) << "an older file";
    fs::path with = scratch.path / "with.gif";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--seconds", "0.3", "--fps", "10", "--gif", alone.string()},
          std::vector<std::string>{"--seconds", "0.3", "--fps", "10", "--gif", with.string(),
                                   (scratch.path / "out").string()}}) {
        Outcome run = run_capture(args);
        ASSERT_EQ(run.status, 0) << run.stderr_text;
    }
    EXPECT_EQ(entries(scratch.path / "alone"), std::set<std::string>{"demo.gif"});
    EXPECT_TRUE(file_bytes(alone) == file_bytes(with));
    EXPECT_EQ(entries(scratch.path / "out").size(), 4u);  // audio.wav and 3 frames
}

// The files of a few captures, names and bytes, against those that the
// release before the capture's rebuild wrote (1a317e9): FNV-1a over each
// name, a zero byte and its bytes, in name order, then the GIF's bytes.
TEST(CaptureSameBytes, FilesAreThoseOfThePreviousRelease)
{
    struct Case {
        std::vector<std::string> args;
        std::uint64_t hash;
    } cases[] = {
        {{"--seconds", "0.5", "--fps", "10"}, 0x30efffa7149fadbeull},
        {{"--seconds", "0.25", "--fps", "12", "--scale", "2", "--start", "4321"}, 0x8ef72af22b43cc13ull},
        {{"--seconds", "0.1", "--fps", "20", "--scale", "3", "--start", "98765"}, 0x8d7c127b2d081a83ull},
        {{"--seconds", "0.05", "--fps", "40", "--scale", "5", "--start", "40000"}, 0x7270081326ad7936ull},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        std::vector<std::string> argv = c.args;
        argv.insert(argv.end(), {"--gif", (scratch.path / "o.gif").string(), (scratch.path / "o").string()});
        ASSERT_EQ(run_capture(argv).status, 0);
        std::uint64_t h = 14695981039346656037ull;
        auto add = [&h](const std::string& bytes) {
            for (char b : bytes) {
                h ^= static_cast<unsigned char>(b);
                h *= 1099511628211ull;
            }
        };
        for (const std::string& name : entries(scratch.path / "o"))
            add(name + std::string(1, '\0') + file_bytes(scratch.path / "o" / name));
        add(file_bytes(scratch.path / "o.gif"));
        EXPECT_EQ(h, c.hash) << c.args[1] << " s at " << c.args[3] << " fps";
    }
}

// docs/frame.png is what the README's recipe makes of it today.
TEST(CaptureSameBytes, FrameInTheDocsIsWhatTheEncoderWrites)
{
    ScratchDir scratch;
    ASSERT_EQ(run_capture({"--start", "3000", "--seconds", "0.001", "--scale", "2", (scratch.path / "frame").string()})
                  .status,
              0);
    EXPECT_TRUE(file_bytes(scratch.path / "frame" / "frame-000000.png") == file_bytes(DOCS_FRAME_PNG));
}

}  // namespace
