// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gif_lib.h>
#include <grp.h>
#include <png.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_run.h"
#include "effects/palette.h"
#include "hash.h"
#include "main/geometry.h"
#include "music/song.h"
#include "music/synth.h"
#include "pins.h"
#include "tables.h"

namespace fs = std::filesystem;

namespace {

struct PngImage {
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, colour_type = 0, palette_entries = 0;
    bool has_transparency = false;
    png_color palette[256]{};
    std::vector<std::uint8_t> pixels;  // width * height bytes
};

bool read_png(const fs::path& path, PngImage* image)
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
std::vector<std::int16_t> played_samples(std::int32_t first, std::int32_t count)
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
std::string placed(std::string text, const fs::path& dir)
{
    for (std::size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, dir.string());
    return text;
}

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

// The frame the demo shows at ticks, and its palette.
void library_frame(std::int32_t at, std::vector<std::uint8_t>* pixels, std::uint8_t rgb[256][3])
{
    pixels->resize(SCREEN_PIXELS);
    ticks = at;
    render_lens(pixels->data());
    apply_angular_blur(pixels->data());
    compute_palette(at, rgb);
}

// round(100 * i / fps), halves up: when frame i starts, in hundredths.
std::int32_t gif_start_of(std::int64_t i, std::int32_t fps)
{
    return static_cast<std::int32_t>(std::lround(100.0 * static_cast<double>(i) / fps));
}

// Every file of a capture, name and bytes, OUTDIR's files first.
std::vector<std::pair<std::string, std::string>> all_files(const fs::path& outdir,
                                                           const fs::path& gif)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : entries(outdir))
        files.emplace_back(name, file_bytes(outdir / name));
    files.emplace_back(gif.filename().string(), file_bytes(gif));
    return files;
}

std::string frame_file(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.png", i);
    return name;
}

// After a failure in the middle of a parallel run the frames left are those
// before the first frame that failed, every one complete, and nothing else
// but audio.wav: no temporary file, unless hidden ones are allowed.
// Returns the number of frames.
int check_complete_run_of_frames(const fs::path& out, bool hidden_allowed = false)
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
std::string read_fifo(const fs::path& fifo, const std::function<void()>& run)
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

// ---- The command line as the program takes it (what each refusal says is options_test's).

// What each refusal of the command line says is options_test's; here, what
// the program does with one: the usage, status 2, nothing made.
TEST(CaptureCommandLine, RefusalGivesTheUsageAndStatusTwoAndMakesNothing)
{
    const std::vector<std::string> cases[] = {
        {"--bogus"}, {"--fps", "0"}, {"-xy"}, {"--force=1"}, {"extra-outdir"}, {"--gif", ""},
    };
    for (const std::vector<std::string>& args : cases) {
        ScratchDir scratch;
        fs::path out = scratch.path / "out";
        std::vector<std::string> argv = args;
        argv.push_back(out.string());
        Outcome run = run_capture(argv);
        std::string shown = args[0] + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_EQ(run.status, 2) << shown;
        EXPECT_NE(run.stderr_text.find("usage: demo-capture"), std::string::npos) << shown;
        EXPECT_FALSE(fs::exists(out)) << shown;
        EXPECT_FALSE(fs::exists("extra-outdir")) << shown;
    }
    EXPECT_EQ(run_capture({}).status, 2);
}

// Runs at the bounds: the audio ending on sample 2147483566, the shortest
// capture (one frame, 11 samples) at the largest scale, a video's sound
// up to the last sample position at 60 and at 1 fps.
TEST(CaptureCommandLine, RunsAtTheBounds)
{
    std::vector<std::vector<std::string>> cases = {
        {"--start", "194783000", "--seconds", "0.09", "--fps", "10", "@/out"},
        {"--seconds", "0.001", "--fps", "1", "--scale", "8", "@/out"},
        {"--start", "194783096", "--seconds", "0.001", "@/out"},
    };
    if (CAPTURE_HAS_VIDEO) {
        cases.push_back({"--video", "@/v.mkv", "--fps", "60", "--start", "194783080", "--seconds", "0.001"});
        cases.push_back({"--video", "@/v.mkv", "--fps", "1", "--start", "194782097", "--seconds", "0.001"});
    }
    for (const std::vector<std::string>& args : cases) {
        ScratchDir scratch;
        std::vector<std::string> argv;
        for (const std::string& a : args)
            argv.push_back(placed(a, scratch.path));
        Outcome run = run_capture(argv);
        EXPECT_EQ(run.status, 0) << args[0] << " " << args[1] << ": " << run.stderr_text;
    }
}

// Without audio only the frames' times bound --start.
TEST(CaptureCommandLine, GifAloneMayStartPastTheAudio)
{
    ScratchDir scratch;
    fs::path gif = scratch.path / "late.gif";
    Outcome late = run_capture({"--start", "2147483000", "--seconds", "0.1", "--fps", "10", "--gif", gif.string()});
    EXPECT_EQ(late.status, 0) << late.stderr_text;
    Outcome past = run_capture({"--start", "2147483647", "--seconds", "0.002", "--fps", "1000", "--gif", gif.string()});
    EXPECT_EQ(past.status, 2);
    EXPECT_NE(past.stderr_text.find("the frames would run past 2147483647 ms"), std::string::npos)
        << past.stderr_text;
}

// --help tells what each option does, and the default --jobs: the cores
// that the process may use.
TEST(CaptureCommandLine, HelpTellsEachOptionAndTheDefaultJobs)
{
    ScratchDir scratch;
    RunSetup setup;
    const std::string help_path = (scratch.path / "help").string();
    setup.stdout_path = help_path.c_str();
    setup.cpus = 2;
    std::ofstream(scratch.path / "help") << "";
    ASSERT_EQ(run_capture({"--help"}, setup).status, 0);
    std::string help = file_bytes(scratch.path / "help");
    EXPECT_EQ(help.rfind("usage: demo-capture", 0), 0u) << help;
    for (const char* option : {"--start MS", "--seconds S", "--fps F", "--scale N", "--jobs N", "--gif FILE",
                               "--force", "--help"})
        EXPECT_NE(help.find(std::string("\n  ") + option), std::string::npos) << option;
    if (std::thread::hardware_concurrency() >= 2) {
        EXPECT_NE(help.find("here 2)"), std::string::npos) << help;
    }
}

// ---- One clear line for each failure, every outside text escaped.

// Every message is one line that says what is wrong in this tool's words,
// with control characters in names shown as escapes. "@" stands for the
// test's scratch directory.
TEST(CaptureMessages, OneClearLineEach)
{
    struct Case {
        std::vector<std::string> args;
        const char* stdout_path;
        int status;
        std::string expected;  // the first line of standard error
    } cases[] = {
        {{"--start", "194783097", "@/out"}, nullptr, 2,
         "--start 194783097: not a whole number of milliseconds from 0 to 194783096"},
        {{"--start", "2147483648", "@/out"}, nullptr, 2,
         "--start 2147483648: not a whole number of milliseconds from 0 to 194783096"},
        {{"--bo\ngus", "@/out"}, nullptr, 2, "unknown option --bo\\ngus"},
        {{"--fps", "3\x1b[2J", "@/out"}, nullptr, 2,
         "--fps 3\\x1b[2J: not a whole number from 1 to 1000"},
        {{"@/missing/new\nline\x1b[31m"}, nullptr, 1,
         "cannot use @/missing/new\\nline\\x1b[31m: no directory @/missing to make it in"},
        {{"@/missing\n/out"}, nullptr, 1, "cannot use @/missing\\n/out: no directory @/missing\\n to make it in"},
        {{""}, nullptr, 2, "OUTDIR is an empty name"},
        {{"--gif", "@/out/audio.wav", "@/out"}, nullptr, 2,
         "--gif @/out/audio.wav: is one of the files that the capture writes into OUTDIR"},
        {{"--gif", "@/out/frame-000003.png", "@/out"}, nullptr, 2,
         "--gif @/out/frame-000003.png: is one of the files that the capture writes into OUTDIR"},
        {{"--gif", "@/out", "@/out"}, nullptr, 2, "--gif @/out: is OUTDIR itself"},
        {{"--gif", "@/held", "--force", "@/held"}, nullptr, 2, "--gif @/held: is OUTDIR itself"},
        {{"--gif", "@/held/../held/frame-1234567.png", "--force", "@/held"}, nullptr, 2,
         "--gif @/held/../held/frame-1234567.png: is one of the files that the capture writes into OUTDIR"},
        {{"--version"}, "/dev/full", 1, "cannot write the version: No space left on device"},
        {{"@/dangling"}, nullptr, 1,
         "cannot use @/dangling: is a symbolic link to @/nowhere, which does not exist"},
        {{"@/held"}, nullptr, 1,
         "cannot use @/held: is not empty: it holds back\\\\slash\\tand\\ttab (--force writes "
         "into it, replacing the capture's files)"},
        {{"--help"}, "/dev/full", 1, "cannot write the help: No space left on device"},
        {{"--s", "1", "@/out"}, nullptr, 2, "option --s is ambiguous: --start, --seconds, --scale"},
        {{"--f", "@/out"}, nullptr, 2, "option --f is ambiguous: --fps, --force"},
        {{"--gif", "@/a.gif", "--gif", "@/b.gif", "@/out"}, nullptr, 2, "--gif given twice"},
        {{"--gif", "@/he\nld", "--force", "@/he\nld"}, nullptr, 2, "--gif @/he\\nld: is OUTDIR itself"},
        {{"--gif", "@/o\x1b[2Jd/audio.wav", "@/o\x1b[2Jd"}, nullptr, 2,
         "--gif @/o\\x1b[2Jd/audio.wav: is one of the files that the capture writes into OUTDIR"},
        // C1 controls (here CSI, U+009B) and bytes that are no UTF-8; UTF-8 kept.
        {{"@/missing/c1\xc2\x9b" "31m\x9b\xff"}, nullptr, 1,
         "cannot use @/missing/c1\\xc2\\x9b31m\\x9b\\xff: no directory @/missing to make it in"},
        {{"@/missing/\xc3\xa9t\xc3\xa9"}, nullptr, 1,
         "cannot use @/missing/\xc3\xa9t\xc3\xa9: no directory @/missing to make it in"},
        // A short option named as such; a value for an option that takes none.
        {{"-xy", "@/out"}, nullptr, 2, "unknown option -x"},
        {{"@/out", "-zq"}, nullptr, 2, "unknown option -z"},
        {{"--force=1", "@/out"}, nullptr, 2, "--force takes no value"},
        {{"--video", "-"}, nullptr, 2,
         "--video -: standard output has no ending to tell the kind by (to stream, name a FIFO .mkv or .webm)"},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        auto place = [&](const std::string& text) { return placed(text, scratch.path); };
        fs::create_directory_symlink(scratch.path / "nowhere", scratch.path / "dangling");
        fs::create_directory(scratch.path / "held");
        std::ofstream(scratch.path / "held" / "back\\slash\tand\ttab") << "kept";
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(place(a));
        RunSetup setup;
        setup.stdout_path = c.stdout_path;
        Outcome run = run_capture(args, setup);
        std::string expected = "demo-capture: " + place(c.expected) + "\n";
        EXPECT_EQ(run.status, c.status) << expected;
        EXPECT_EQ(run.stderr_text.substr(0, run.stderr_text.find('\n') + 1), expected);
        if (c.status == 1) {
            EXPECT_EQ(run.stderr_text, expected);
        }
        // Refused before anything is made or rendered; an OUTDIR that the
        // run made is gone again.
        EXPECT_FALSE(fs::exists(scratch.path / "out")) << expected;
        EXPECT_EQ(entries(scratch.path), (std::set<std::string>{"dangling", "held"})) << expected;
        EXPECT_EQ(entries(scratch.path / "held"), std::set<std::string>{"back\\slash\tand\ttab"});
    }
}

// ---- The progress line.

// On a terminal the progress line covers the audio, then the frames, and is
// never wider than the terminal: every stretch between carriage returns fits
// in one column less than it has, and only the end of the run starts a new line.
TEST(CaptureProgress, OneLineThroughTheAudioAndTheFramesCutToTheWidth)
{
    struct Case {
        unsigned short columns;
        const char* audio_line;   // how each line starts
        const char* frames_line;
    } cases[] = {
        {200, "audio.wav 0% of 23 kB, then 20 frames", "frames 20 of 20, "},
        {30, "audio.wav 0% of 23 kB", "frames 20 of 20"},
        {12, "audio.wav 0", "frames 20 o"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns");
        ScratchDir scratch;
        Outcome run = run_on_terminal({"--seconds", "1", "--fps", "20", (scratch.path / "out").string()}, c.columns);
        const std::string& text = run.stderr_text;
        ASSERT_EQ(run.status, 0) << text;
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 1), "\n");
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
        std::vector<std::string> lines;
        std::stringstream in(text.substr(0, text.size() - 1));
        for (std::string line; std::getline(in, line, '\r');) {
            if (!line.empty())
                lines.push_back(line);
        }
        ASSERT_GE(lines.size(), 2u) << text;
        for (const std::string& line : lines)
            EXPECT_LT(line.size(), c.columns) << line;
        EXPECT_EQ(lines.front().rfind(c.audio_line, 0), 0u) << lines.front();
        std::string last = lines.back().substr(0, lines.back().find_last_not_of(' ') + 1);
        EXPECT_EQ(last.rfind(c.frames_line, 0), 0u) << last;
    }
}

// ---- OUTDIR: made, locked, refused when it has entries; --force.

TEST(CaptureOutdir, UnusableOutdirGivesStatusOne)
{
    ScratchDir scratch;
    fs::path file = scratch.path / "file";
    std::ofstream(file) << "kept";
    for (const fs::path& out : {file, file / "out", scratch.path / "missing" / "out"}) {
        Outcome run = run_capture({"--seconds", "0.1", out.string()});
        EXPECT_EQ(run.status, 1) << out;
        EXPECT_NE(run.stderr_text.find(out.string()), std::string::npos) << run.stderr_text;
    }
    EXPECT_EQ(entries(scratch.path), std::set<std::string>{"file"});
    std::ifstream in(file);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "kept");
}

TEST(CaptureOutdir, NonEmptyOutdirNeedsForce)
{
    ScratchDir scratch;
    fs::path out = scratch.path / "out";
    fs::create_directory(out);
    std::ofstream(out / "notes.txt") << "kept";

    Outcome refused = run_capture({"--seconds", "0.1", out.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.stderr_text.find("--force"), std::string::npos) << refused.stderr_text;
    EXPECT_NE(refused.stderr_text.find("notes.txt"), std::string::npos) << refused.stderr_text;
    EXPECT_EQ(entries(out), std::set<std::string>{"notes.txt"});

    // A shorter capture over a longer one: the later frames go, other files stay.
    ASSERT_EQ(run_capture({"--force", "--seconds", "1", "--fps", "4", out.string()}).status, 0);
    ASSERT_EQ(entries(out).size(), 6u);
    ASSERT_EQ(run_capture({"--force", "--seconds", "0.5", "--fps", "4", out.string()}).status, 0);
    EXPECT_EQ(entries(out), (std::set<std::string>{"audio.wav", "frame-000000.png",
                                                   "frame-000001.png", "notes.txt"}));
}

// A capture holds OUTDIR for its whole run: a second one into it fails at
// once, with or without --force, and removes none of the first one's frames.
TEST(CaptureOutdir, SecondCaptureIntoAHeldOutdirFails)
{
    ScratchDir scratch;
    fs::path out = scratch.path / "out";
    Started first = start_capture({"--seconds", "100", "--fps", "30", out.string()});
    for (int wait = 0; wait < 2000 && !fs::exists(out / "frame-000003.png"); ++wait)
        usleep(5000);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--seconds", "0.05"},
                                                  std::vector<std::string>{"--force", "--seconds",
                                                                           "0.05", "--fps", "20"}}) {
        std::vector<std::string> argv = args;
        argv.push_back(out.string());
        Outcome second = run_capture(argv);
        EXPECT_EQ(second.status, 1) << args[0];
        EXPECT_NE(second.stderr_text.find("is in use"), std::string::npos) << second.stderr_text;
        for (const char* frame : {"frame-000001.png", "frame-000002.png", "frame-000003.png"})
            EXPECT_TRUE(fs::exists(out / frame)) << frame;
    }
    ASSERT_FALSE(fs::exists(out / "frame-002999.png")) << "the first capture ended too soon";
    // The lock ends with the process, even one killed without a chance to clean up.
    kill(first.pid, SIGKILL);
    EXPECT_EQ(finish_capture(first).status, 128 + SIGKILL);
    Outcome after = run_capture({"--force", "--seconds", "0.05", "--fps", "20", out.string()});
    EXPECT_EQ(after.status, 0) << after.stderr_text;
}

// The files are made as any new file is under the umask, not private to
// the user as a temporary file would be.
TEST(CaptureOutdir, FilesGetThePermissionsOfTheUmask)
{
    for (int mask : {022, 027, 077}) {
        ScratchDir scratch;
        fs::path out = scratch.path / "out";
        RunSetup setup;
        setup.umask_value = mask;
        ASSERT_EQ(run_capture({"--seconds", "0.01", out.string()}, setup).status, 0);
        for (const char* name : {"audio.wav", "frame-000000.png"}) {
            struct stat st;
            ASSERT_EQ(stat((out / name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, 0666u & ~static_cast<unsigned>(mask)) << name << " " << mask;
        }
    }
}

// An OUTDIR that the run made is removed again by every failed check, and
// by a signal while the run waits for a FIFO's reader.
TEST(CaptureOutdir, OutdirThatAFailedCheckMadeIsRemoved)
{
    struct Case {
        std::vector<std::string> args;  // "@/new" is the OUTDIR
        int sig;                        // sent once OUTDIR exists; 0: none
        bool video;
        int status;
    } cases[] = {
        {{"--gif", "@/nonexistent/x.gif", "@/new"}, 0, false, 1},
        {{"--gif", "@/file/x.gif", "@/new"}, 0, false, 1},
        {{"--video", "@/nonexistent/x.mkv", "@/new"}, 0, true, 1},
        {{"--video", "@/fifo.mp4", "@/new"}, 0, true, 1},
        {{"--gif", "@/fifo.gif", "@/new"}, SIGTERM, false, 128 + SIGTERM},
        {{"--gif", "@/fifo.gif", "@/new"}, SIGINT, false, 128 + SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + (c.sig ? std::string(", ") + strsignal(c.sig) : ""));
        if (c.video && !CAPTURE_HAS_VIDEO)
            continue;
        ScratchDir scratch;
        std::ofstream(scratch.path / "file") << "kept";
        ASSERT_EQ(mkfifo((scratch.path / "fifo.gif").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo((scratch.path / "fifo.mp4").c_str(), 0600), 0);
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(placed(a, scratch.path));
        Started started = start_capture(args);
        if (c.sig) {
            for (int wait = 0; wait < 1000 && !fs::exists(scratch.path / "new"); ++wait)
                usleep(5000);
            usleep(100000);  // into the wait for the reader
            kill(started.pid, c.sig);
        }
        Outcome run = finish_within(started, 5);
        EXPECT_EQ(run.status, c.status) << run.stderr_text;
        EXPECT_EQ(entries(scratch.path), (std::set<std::string>{"fifo.gif", "fifo.mp4", "file"}));
    }
}

// Two captures started together on a new OUTDIR, many times over: one runs,
// the other refuses; the one that made the directory but lost the lock
// leaves it to the one that holds it.
TEST(CaptureOutdir, ManyPairsStartedTogetherEachGetOneRun)
{
    ScratchDir scratch;
    for (int round = 0; round < 150; ++round) {
        fs::path out = scratch.path / std::to_string(round);
        const std::vector<std::string> args{"--seconds", "0.05", "--jobs", "1", out.string()};
        Started a = start_capture(args), b = start_capture(args);
        Outcome done[] = {finish_capture(a), finish_capture(b)};
        std::multiset<int> statuses{done[0].status, done[1].status};
        ASSERT_EQ(statuses, (std::multiset<int>{0, 1})) << "round " << round << ": " << done[0].stderr_text
                                                         << done[1].stderr_text;
        // "in use", or "not empty" where the other was done before it looked.
        for (const Outcome& o : done)
            if (o.status == 1) {
                EXPECT_TRUE(o.stderr_text.find("is in use") != std::string::npos ||
                            o.stderr_text.find("is not empty") != std::string::npos)
                    << o.stderr_text;
            }
        ASSERT_EQ(entries(out).size(), 4u) << "round " << round;
    }
}

// --force removes every frame past the new last one, gaps and all, and
// nothing that is not a name the capture gives.
TEST(CaptureOutdir, ForceRemovesEveryLaterFrame)
{
    ScratchDir scratch;
    fs::path out = scratch.path / "out";
    fs::create_directory(out);
    for (const char* name : {"frame-000020.png", "frame-000021.png", "frame-000022.png", "frame-000024.png",
                             "frame-1000000.png", "frame-0000030.png", "frame-000019.txt", "notes"})
        std::ofstream(out / name) << "old";
    Outcome run = run_capture({"--force", "--seconds", "0.3", out.string()});
    ASSERT_EQ(run.status, 0) << run.stderr_text;
    std::set<std::string> expected{"audio.wav", "frame-0000030.png", "frame-000019.txt", "notes"};
    for (int i = 0; i < 18; ++i)
        expected.insert(frame_file(i));
    EXPECT_EQ(entries(out), expected);
}

// ---- A single FILE, taken as the shell's redirection takes it.

// Symbolic links are followed by the kernel, under its fs.protected_symlinks
// rule: in a sticky, world-writable directory another user's link is
// followed only if it belongs to the directory's owner. An OUTDIR or a GIF
// named through such a link is refused, and what it points to stays as it was.
TEST(CaptureFile, OtherUsersSymlinkInAStickyDirectoryIsRefusedByTheKernel)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a symbolic link another owner needs root";
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int protected_symlinks = 0;
    if (!(setting >> protected_symlinks) || protected_symlinks != 1)
        GTEST_SKIP() << "fs.protected_symlinks is off here: the kernel follows every link";
    constexpr uid_t OTHER = 12345;
    struct Case {
        const char* what;
        mode_t dir_mode;
        uid_t dir_owner, link_owner;
        bool refused;
    } cases[] = {
        {"another user's link in a sticky world-writable directory", 01777, 0, OTHER, true},
        {"the user's own link there", 01777, 0, 0, false},
        {"the directory owner's link", 01777, OTHER, OTHER, false},
        {"another user's link in a directory without the sticky bit", 0777, 0, OTHER, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        fs::path shared = scratch.path / "shared", target = scratch.path / "target";
        fs::create_directory(shared);
        fs::create_directory(target);
        ASSERT_EQ(chmod(shared.c_str(), c.dir_mode), 0);
        ASSERT_EQ(chown(shared.c_str(), c.dir_owner, 0), 0);
        std::ofstream(target / "frame-000001.png") << "the target's own";
        std::ofstream(target / "demo.gif") << "the target's own";
        fs::create_directory_symlink(target, shared / "out");
        fs::create_symlink(target / "demo.gif", shared / "demo.gif");
        ASSERT_EQ(lchown((shared / "out").c_str(), c.link_owner, 0), 0);
        ASSERT_EQ(lchown((shared / "demo.gif").c_str(), c.link_owner, 0), 0);
        for (const char* arg : {"--gif", "OUTDIR"}) {
            std::vector<std::string> args{"--force", "--seconds", "0.05", "--fps", "20"};
            if (arg[0] == '-')
                args.insert(args.end(), {"--gif", (shared / "demo.gif").string()});
            else
                args.push_back((shared / "out").string());
            Outcome run = run_capture(args);
            if (c.refused) {
                EXPECT_EQ(run.status, 1) << arg;
                EXPECT_NE(run.stderr_text.find("Permission denied"), std::string::npos) << run.stderr_text;
            } else {
                EXPECT_EQ(run.status, 0) << arg << ": " << run.stderr_text;
            }
        }
        EXPECT_EQ(fs::file_size(target / "demo.gif") == 16u, c.refused);
        EXPECT_EQ(fs::exists(target / "frame-000000.png"), !c.refused);
    }
}

// A GIF that cannot be written: status 1, the reason, and nothing left in
// its directory but what was there.
TEST(CaptureFile, UnwritableGifGivesStatusOne)
{
    struct Case {
        const char* what;
        const char* gif;  // under the scratch directory
        rlim_t file_limit;
        const char* reason;
    } cases[] = {
        {"missing directory", "missing/demo.gif", 0, "no directory @/missing to make it in"},
        {"a directory", "dir", 0, "is a directory"},
        {"a directory, named with a slash", "dir/", 0, "is a directory"},
        {"file size limit", "demo.gif", 200000, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        fs::create_directory(scratch.path / "dir");
        RunSetup setup;
        setup.file_limit = c.file_limit;
        fs::path gif = scratch.path / c.gif;
        Outcome run = run_capture({"--seconds", "1", "--fps", "10", "--gif", gif.string()}, setup);
        std::string reason = c.reason;
        if (reason.find('@') != std::string::npos)
            reason.replace(reason.find('@'), 1, scratch.path.string());
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.stderr_text.find("cannot write " + gif.string() + ": " + reason),
                  std::string::npos)
            << run.stderr_text;
        EXPECT_EQ(entries(scratch.path), std::set<std::string>{"dir"});
        EXPECT_TRUE(fs::is_empty(scratch.path / "dir"));
    }
}

// --gif FILE as a shell redirection would take it: standard output for "-";
// an existing device or FIFO written into, never replaced; a symbolic link
// followed, the file it names written or replaced, the link kept.
TEST(CaptureFile, FilesThatAreNotRegularAreWrittenIntoAndLinksFollowed)
{
    ScratchDir scratch;
    const std::vector<std::string> args{"--seconds", "0.3", "--fps", "10", "--gif"};
    auto run = [&](const std::string& gif, const RunSetup& setup = {}) {
        std::vector<std::string> argv = args;
        argv.push_back(gif);
        Outcome outcome = run_capture(argv, setup);
        EXPECT_EQ(outcome.status, 0) << gif << ": " << outcome.stderr_text;
    };
    run((scratch.path / "plain.gif").string());
    const std::string expected = file_bytes(scratch.path / "plain.gif");
    ASSERT_GT(expected.size(), 1000u);

    fs::create_directory(scratch.path / "real");
    std::ofstream(scratch.path / "real" / "old.gif") << "an older file";
    fs::create_symlink("real/old.gif", scratch.path / "link.gif");
    fs::create_symlink("link.gif", scratch.path / "link-to-link.gif");
    fs::create_symlink(scratch.path / "real" / "new.gif", scratch.path / "dangling.gif");
    run((scratch.path / "link-to-link.gif").string());
    run((scratch.path / "dangling.gif").string());
    EXPECT_TRUE(fs::is_symlink(scratch.path / "link.gif"));
    EXPECT_TRUE(fs::is_symlink(scratch.path / "link-to-link.gif"));
    EXPECT_TRUE(fs::is_symlink(scratch.path / "dangling.gif"));
    EXPECT_TRUE(file_bytes(scratch.path / "real" / "old.gif") == expected);
    EXPECT_TRUE(file_bytes(scratch.path / "real" / "new.gif") == expected);
    EXPECT_EQ(entries(scratch.path / "real"), (std::set<std::string>{"new.gif", "old.gif"}));

    // Standard output, a file here, and through a link to it, a FIFO here.
    RunSetup to_file;
    const std::string stdout_gif = (scratch.path / "stdout.gif").string();
    to_file.stdout_path = stdout_gif.c_str();
    std::ofstream(scratch.path / "stdout.gif") << "";
    run("-", to_file);
    EXPECT_TRUE(file_bytes(scratch.path / "stdout.gif") == expected);
    fs::path fifo = scratch.path / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/proc/self/fd/1", scratch.path / "stdout-link");
    RunSetup to_fifo;
    to_fifo.stdout_path = fifo.c_str();
    EXPECT_TRUE(read_fifo(fifo, [&] { run((scratch.path / "stdout-link").string(), to_fifo); }) == expected);
    EXPECT_TRUE(read_fifo(fifo, [&] { run(fifo.string()); }) == expected);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(scratch.path / "stdout-link"));

    // A device, by a user who may not write into /dev.
    RunSetup nobody;
    nobody.user = geteuid() == 0 ? 65534 : 0;
    run("/dev/null", nobody);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(fs::file_size(scratch.path / "plain.gif"), expected.size());
    std::set<std::string> left = entries(scratch.path);
    EXPECT_EQ(left, (std::set<std::string>{"dangling.gif", "fifo", "link-to-link.gif", "link.gif", "plain.gif",
                                           "real", "stdout-link", "stdout.gif"}));
}

// The GIF may go into OUTDIR under a name of its own, also when OUTDIR is
// made by the same run.
TEST(CaptureFile, GifInsideANewOutdir)
{
    ScratchDir scratch;
    fs::path out = scratch.path / "out";
    Outcome run = run_capture({"--seconds", "0.2", "--fps", "10", "--gif", (out / "anim.gif").string(), out.string()});
    ASSERT_EQ(run.status, 0) << run.stderr_text;
    EXPECT_EQ(entries(out), (std::set<std::string>{"anim.gif", "audio.wav", "frame-000000.png", "frame-000001.png"}));
}

// "-" is whatever descriptor 1 is, compared with OUTDIR, its files and the
// other FILE as any named file is: a clash is refused before anything is
// written. "@" stands for the test's scratch directory.
TEST(CaptureFile, StandardOutputClashesLikeANamedFile)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* stdout_path;  // null: a pipe
        bool video;
        std::string expected;     // the first line of standard error
    } cases[] = {
        {"a video of the same name", {"--seconds", "0.1", "--gif", "-", "--video", "@/v.mkv"}, "@/v.mkv", true,
         "--video @/v.mkv: the same file as --gif"},
        {"a link to standard output", {"--seconds", "0.1", "--gif", "-", "--video", "@/so.mkv"}, nullptr, true,
         "--video @/so.mkv: the same file as --gif"},
        {"OUTDIR's audio.wav", {"--force", "--seconds", "0.1", "--gif", "-", "@/od"}, "@/od/audio.wav", false,
         "--gif standard output: is one of the files that the capture writes into OUTDIR"},
        {"OUTDIR's frame", {"--force", "--seconds", "0.1", "--gif", "-", "@/od"}, "@/od/frame-000000.png", false,
         "--gif standard output: is one of the files that the capture writes into OUTDIR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.video && !CAPTURE_HAS_VIDEO)
            continue;
        ScratchDir scratch;
        auto place = [&](const std::string& text) { return placed(text, scratch.path); };
        fs::create_directory(scratch.path / "od");
        for (const char* name : {"v.mkv", "od/audio.wav", "od/frame-000000.png"})
            std::ofstream(scratch.path / name) << "kept";
        fs::create_symlink("/dev/stdout", scratch.path / "so.mkv");
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(place(a));
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        RunSetup setup;
        std::string stdout_path = c.stdout_path ? place(c.stdout_path) : "";
        setup.stdout_path = c.stdout_path ? stdout_path.c_str() : nullptr;
        setup.stdout_fd = c.stdout_path ? -1 : pipe_fds[1];
        Outcome run = run_capture(args, setup);
        close(pipe_fds[1]);
        char byte;
        EXPECT_EQ(read(pipe_fds[0], &byte, 1), 0) << "written into the pipe";
        close(pipe_fds[0]);
        EXPECT_EQ(run.status, 2) << run.stderr_text;
        EXPECT_EQ(run.stderr_text.substr(0, run.stderr_text.find('\n')), "demo-capture: " + place(c.expected));
        for (const char* name : {"v.mkv", "od/audio.wav", "od/frame-000000.png"})
            EXPECT_EQ(file_bytes(scratch.path / name), "kept") << name;
        EXPECT_EQ(entries(scratch.path / "od"), (std::set<std::string>{"audio.wav", "frame-000000.png"}));
        EXPECT_EQ(entries(scratch.path), (std::set<std::string>{"od", "so.mkv", "v.mkv"}));
    }
}

// Descriptors 0, 1 and 2 closed at the start are taken by /dev/null, not by
// the files of the run: "-" then has no standard output, and a run without
// "-" writes the files it writes with them open.
TEST(CaptureFile, ClosedStandardDescriptorsTakeNoFile)
{
    ScratchDir scratch;
    const std::vector<std::string> gif_args{"--seconds", "0.3", "--fps", "10", "--gif"};
    std::vector<std::string> plain = gif_args;
    plain.push_back((scratch.path / "plain.gif").string());
    ASSERT_EQ(run_capture(plain).status, 0);
    const std::string expected = file_bytes(scratch.path / "plain.gif");
    struct Case {
        std::vector<int> closed;
        bool to_stdout;  // --gif -, with a video beside it
        int status;
    } cases[] = {
        {{0, 1}, true, 1},
        {{1}, true, 1},
        {{0, 1}, false, 0},
        {{0, 1, 2}, false, 0},
        {{2}, false, 0},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (int fd : c.closed)
            shown += std::to_string(fd) + " ";
        SCOPED_TRACE("closed " + shown + (c.to_stdout ? "with -" : "without -"));
        if (c.to_stdout && !CAPTURE_HAS_VIDEO)
            continue;
        ScratchDir run_dir;
        fs::path gif = run_dir.path / "demo.gif", out = run_dir.path / "out";
        std::vector<std::string> args = gif_args;
        if (c.to_stdout)
            args.insert(args.end(), {"-", "--video", (run_dir.path / "v.mkv").string()});
        else
            args.insert(args.end(), {gif.string(), out.string()});
        RunSetup setup;
        setup.closed = c.closed;
        Outcome run = run_capture(args, setup);
        EXPECT_EQ(run.status, c.status) << run.stderr_text;
        if (c.to_stdout) {
            if (c.closed.back() != 2) {
                EXPECT_EQ(run.stderr_text, "demo-capture: cannot write standard output: is closed\n");
            }
            EXPECT_TRUE(entries(run_dir.path).empty());
        } else {
            EXPECT_TRUE(file_bytes(gif) == expected);
            EXPECT_EQ(entries(out).size(), 4u);  // audio.wav and 3 frames
            EXPECT_EQ(entries(run_dir.path), (std::set<std::string>{"demo.gif", "out"}));
        }
    }
}

// Any FILE name that the file system takes is taken, up to 255 bytes, also
// when its temporary name must be cut (inside no UTF-8 character).
TEST(CaptureFile, LongFileNamesAreTaken)
{
    ScratchDir scratch;
    const std::vector<std::string> args{"--seconds", "0.2", "--fps", "10", "--gif"};
    std::string e_acute = "\xc3\xa9";
    std::string accented;
    for (int i = 0; i < 125; ++i)
        accented += e_acute;
    const std::string names[] = {
        std::string(246, 'a') + ".gif",  // 250 bytes
        std::string(251, 'b') + ".gif",  // 255 bytes
        accented + ".gif",               // 254 bytes
        "x" + accented + ".gif",         // 255 bytes, a character across the cut
    };
    std::vector<std::string> first = args;
    first.push_back((scratch.path / "short.gif").string());
    ASSERT_EQ(run_capture(first).status, 0);
    const std::string expected = file_bytes(scratch.path / "short.gif");
    std::set<std::string> made{"short.gif"};
    for (const std::string& name : names) {
        std::vector<std::string> argv = args;
        argv.push_back((scratch.path / name).string());
        Outcome run = run_capture(argv);
        EXPECT_EQ(run.status, 0) << name.size() << " bytes: " << run.stderr_text;
        EXPECT_TRUE(file_bytes(scratch.path / name) == expected) << name.size() << " bytes";
        made.insert(name);
    }
    EXPECT_EQ(entries(scratch.path), made);
}

// A terminal is refused as FILE as it is as standard output, before a byte
// is written to it.
TEST(CaptureFile, TerminalsAreRefused)
{
    int master, slave;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    struct Case {
        const char* gif;
        const char* stdout_path;
        std::string shown;
    } cases[] = {
        {name, nullptr, name},
        {"-", name, "standard output"},
    };
    for (const Case& c : cases) {
        RunSetup setup;
        setup.stdout_path = c.stdout_path;
        Outcome run = run_capture({"--seconds", "0.1", "--gif", c.gif}, setup);
        EXPECT_EQ(run.status, 1) << c.shown;
        EXPECT_EQ(run.stderr_text,
                  "demo-capture: cannot write " + c.shown + ": is a terminal (redirect it to a file or a pipe)\n");
        fcntl(master, F_SETFL, O_NONBLOCK);
        char byte;
        EXPECT_LT(read(master, &byte, 1), 0) << c.shown << ": written to the terminal";
    }
    close(master);
    close(slave);
}

// A FILE replaced keeps the mode, owner and group of the file it replaces
// (the owner and group where the process may set them), as a shell
// redirection would; a hard link to the old file keeps the old content.
TEST(CaptureFile, ReplacedFileKeepsItsModeOwnerAndGroup)
{
    struct Case {
        mode_t mode;
        uid_t owner;  // root only; else the test's own
    } cases[] = {
        {0600, 65534},
        {0640, 0},
        {0604, 65534},
        {0666, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.owner));
        ScratchDir scratch;
        fs::path gif = scratch.path / "demo.gif";
        std::ofstream(gif) << "old";
        fs::create_hard_link(gif, scratch.path / "link.gif");
        uid_t owner = geteuid() == 0 && c.owner ? c.owner : geteuid();
        gid_t group = geteuid() == 0 && c.owner ? c.owner : getegid();
        ASSERT_EQ(chown(gif.c_str(), owner, group), 0);
        ASSERT_EQ(chmod(gif.c_str(), c.mode), 0);
        RunSetup setup;
        setup.umask_value = 077;
        Outcome run = run_capture({"--seconds", "0.1", "--gif", gif.string()}, setup);
        ASSERT_EQ(run.status, 0) << run.stderr_text;
        struct stat st;
        ASSERT_EQ(stat(gif.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, group);
        EXPECT_GT(st.st_size, 1000);
        EXPECT_EQ(file_bytes(scratch.path / "link.gif"), "old");
    }
}

// /dev/stdout and its kin name descriptor 1, which the shell opened with
// >>: the GIF goes after what the file held, into the same file, as with
// "-". A video refuses such a regular file (it would be opened again from
// its start).
TEST(CaptureFile, NamesOfOwnDescriptorsAreWrittenIntoAsDashIs)
{
    ScratchDir scratch;
    fs::create_symlink("/dev/stdout", scratch.path / "so.gif");
    fs::create_symlink("/dev/stdout", scratch.path / "so.mkv");
    std::string gif;
    for (const std::string name :
         {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "/proc/thread-self/fd/1", "@/so.gif"}) {
        SCOPED_TRACE(name);
        fs::path log = scratch.path / "log.txt";
        std::ofstream(log) << "important\n";
        struct stat before, after;
        ASSERT_EQ(stat(log.c_str(), &before), 0);
        int fd = open(log.c_str(), O_WRONLY | O_APPEND);
        RunSetup setup;
        setup.stdout_fd = fd;
        Outcome run = run_capture({"--seconds", "0.2", "--gif", placed(name, scratch.path)}, setup);
        close(fd);
        EXPECT_EQ(run.status, 0) << run.stderr_text;
        ASSERT_EQ(stat(log.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        std::string bytes = file_bytes(log);
        ASSERT_EQ(bytes.rfind("important\nGIF89a", 0), 0u) << bytes.substr(0, 20);
        if (gif.empty())
            gif = bytes;
        EXPECT_EQ(bytes, gif);
        EXPECT_EQ(entries(scratch.path), (std::set<std::string>{"log.txt", "so.gif", "so.mkv"}));
    }
    // Compared with the other outputs as "-" is.
    Outcome run = run_capture({"--seconds", "0.2", "--gif", "-", "--gif", "/dev/stdout"});
    EXPECT_EQ(run.status, 2);
    if (CAPTURE_HAS_VIDEO) {
        fs::path log = scratch.path / "log.txt";
        int fd = open(log.c_str(), O_WRONLY | O_APPEND);
        RunSetup setup;
        setup.stdout_fd = fd;
        run = run_capture({"--seconds", "0.2", "--gif", "/dev/fd/1", "--video", (scratch.path / "so.mkv").string()},
                          setup);
        EXPECT_EQ(run.status, 2) << run.stderr_text;
        EXPECT_EQ(run.stderr_text.substr(0, run.stderr_text.find('\n')),
                  "demo-capture: --video " + (scratch.path / "so.mkv").string() + ": the same file as --gif");
        run = run_capture({"--seconds", "0.2", "--video", (scratch.path / "so.mkv").string()}, setup);
        close(fd);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.stderr_text.find("is open as a regular file"), std::string::npos) << run.stderr_text;
        EXPECT_EQ(file_bytes(log), gif);
    }
}

// A regular file that the user may not write into is refused, as > refuses
// it, and kept; --force replaces it, keeping its mode.
TEST(CaptureFile, ReadOnlyFileIsRefusedUnlessForce)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as another user";
    constexpr uid_t USER = 65534;
    ScratchDir scratch;
    ASSERT_EQ(chown(scratch.path.c_str(), USER, USER), 0);
    fs::path gif = scratch.path / "demo.gif";
    std::ofstream(gif) << "kept";
    ASSERT_EQ(chown(gif.c_str(), USER, USER), 0);
    ASSERT_EQ(chmod(gif.c_str(), 0444), 0);
    RunSetup setup;
    setup.user = USER;
    Outcome run = run_capture({"--seconds", "0.1", "--gif", gif.string()}, setup);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.stderr_text,
              "demo-capture: cannot write " + gif.string() + ": Permission denied (--force replaces it)\n");
    EXPECT_EQ(file_bytes(gif), "kept");
    run = run_capture({"--force", "--seconds", "0.1", "--gif", gif.string()}, setup);
    EXPECT_EQ(run.status, 0) << run.stderr_text;
    struct stat st;
    ASSERT_EQ(stat(gif.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(file_bytes(gif).rfind("GIF89a", 0), 0u);
    EXPECT_EQ(entries(scratch.path), std::set<std::string>{"demo.gif"});
}

// ---- The plan: what is needed had, and every refusal made, before anything is written or waited for.

// Worker threads under a process limit (ulimit -u) for a user of its own:
// as many as can be had do the work, the default --jobs included, and a
// video's encoders get threads too; where not one can be had, status 1
// before anything is written, the reason naming the first output.
TEST(CapturePlan, ThreadLimitsTakeTheWorkersThatCanBeHad)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as a user of its own under a process limit";
    struct Case {
        rlim_t limit;       // threads of the user, the main one included
        const char* jobs;   // null: the default
        const char* video;  // --video FILE's name, or null: OUTDIR
    } cases[] = {
        {1, "4", nullptr}, {1, "4", "demo.mkv"}, {4, nullptr, nullptr}, {4, "8", nullptr},
        {8, nullptr, nullptr},  // ulimit -u 8 and the default --jobs
        // Half the threads had are left to the encoders' own (an x264
        // encoder's slot and its 3 threads: 4 of the 7 that limit 8 leaves).
        {8, "8", "demo.mp4"}, {8, nullptr, "demo.mp4"}, {4, "8", "demo.webm"}, {8, nullptr, "demo.webm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + (c.jobs ? std::string(" --jobs ") + c.jobs : "") +
                     (c.video ? " --video" : ""));
        if (c.video && !CAPTURE_HAS_VIDEO)
            continue;
        ScratchDir scratch;
        fs::path out = scratch.path / "out", named = c.video ? out / c.video : out;
        fs::create_directory(out);
        RunSetup setup;
        setup.user = 65533;  // no other test runs as this user, so its count is ours alone
        setup.process_limit = c.limit;
        ASSERT_EQ(chmod(scratch.path.c_str(), 0755), 0);
        ASSERT_EQ(chown(out.c_str(), setup.user, setup.user), 0);
        std::vector<std::string> args{"--seconds", "0.5"};
        if (c.jobs)
            args.insert(args.end(), {"--jobs", c.jobs});
        args.insert(args.end(), {c.video ? "--video" : "--force", named.string()});
        Outcome run = run_capture(args, setup);
        ASSERT_NE(run.status, 126) << "cannot become user " << setup.user;
        ASSERT_NE(run.status, 127) << "user " << setup.user << " cannot run " << DEMO_CAPTURE;
        if (c.limit == 1) {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.stderr_text.find(named.string() + ": cannot start the encoder threads"), std::string::npos)
                << run.stderr_text;
            EXPECT_TRUE(entries(out).empty());
        } else {
            EXPECT_EQ(run.status, 0) << run.stderr_text;
            if (c.video)
                EXPECT_EQ(entries(out), std::set<std::string>{c.video});
            else
                EXPECT_EQ(check_complete_run_of_frames(out), 30);
        }
    }
}

// Every check that can refuse comes before any open that can wait: a FIFO
// with no reader holds up no refusal.
TEST(CapturePlan, RefusalsNeverWaitForAFifo)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<const char*> fifos;
        bool video;
        int status;
        std::string expected;  // the first line of standard error
    } cases[] = {
        {{"--seconds", "1", "--video", "@/f.mp4"}, {"f.mp4"}, true, 1,
         "cannot write @/f.mp4: an MP4 file must be a regular file"},
        {{"--video", "@/d.mkv", "--gif", "@/q.mkv", "@/d.mkv"}, {"q.mkv"}, true, 2, "--video @/d.mkv: is OUTDIR itself"},
        {{"--gif", "@/q.gif", "--video", "@/f.mp4"}, {"q.gif", "f.mp4"}, true, 1,
         "cannot write @/f.mp4: an MP4 file must be a regular file"},
        {{"--gif", "@/q.gif", "--gif", "@/r.gif"}, {"q.gif"}, false, 2, "--gif given twice"},
        {{"--gif", "@/q.gif", "@/missing/out"}, {"q.gif"}, false, 1, "cannot use @/missing/out: no directory"},
        {{"--gif", "@/q.gif", "@/q.gif"}, {"q.gif"}, false, 1, "cannot use @/q.gif: exists and is not a directory"},
        // A file that cannot be made, in either order of the options.
        {{"--gif", "@/q.gif", "--video", "/proc/x.mkv"}, {"q.gif"}, true, 1, "cannot write /proc/x.mkv: "},
        {{"--video", "/proc/x.mkv", "--gif", "@/q.gif"}, {"q.gif"}, true, 1, "cannot write /proc/x.mkv: "},
        {{"--video", "@/q.mkv", "--gif", "/proc/x.gif"}, {"q.mkv"}, true, 1, "cannot write /proc/x.gif: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        if (c.video && !CAPTURE_HAS_VIDEO)
            continue;
        ScratchDir scratch;
        auto place = [&](const std::string& text) { return placed(text, scratch.path); };
        for (const char* fifo : c.fifos)
            ASSERT_EQ(mkfifo((scratch.path / fifo).c_str(), 0600), 0);
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(place(a));
        Outcome run = finish_within(start_capture(args), 5);
        EXPECT_EQ(run.status, c.status) << run.stderr_text;
        EXPECT_EQ(run.stderr_text.rfind("demo-capture: " + place(c.expected), 0), 0u) << run.stderr_text;
        EXPECT_EQ(entries(scratch.path).size(), c.fifos.size());
    }
}

// A video writer that cannot be loaded (a copy of the program without its
// module, in a directory whose name holds a newline and a terminal
// sequence) fails before OUTDIR is made and before a FIFO is opened; the
// loader's words are shown with escapes.
TEST(CapturePlan, NothingIsMadeBeforeTheVideoWriterLoads)
{
    if (!CAPTURE_HAS_VIDEO)
        GTEST_SKIP() << "a build without video";
    ScratchDir scratch;
    fs::path bin = scratch.path / "b\n\x1b[31min";
    fs::create_directory(bin);
    fs::path program = bin / "demo-capture";
    fs::copy_file(DEMO_CAPTURE, program);
    ASSERT_EQ(mkfifo((scratch.path / "q.gif").c_str(), 0600), 0);
    RunSetup setup;
    setup.program = program.c_str();
    for (bool fifo : {false, true}) {
        std::vector<std::string> args{"--seconds", "600", "--fps", "1", "--video", (scratch.path / "m.mkv").string()};
        if (fifo)
            args.insert(args.end(), {"--gif", (scratch.path / "q.gif").string()});
        args.push_back((scratch.path / "mo").string());
        Outcome run = finish_within(start_capture(args, setup), 10);
        EXPECT_EQ(run.status, 1) << run.stderr_text;
        EXPECT_EQ(run.stderr_text.rfind("demo-capture: cannot write " + (scratch.path / "m.mkv").string() +
                                            ": cannot load the video writer: ",
                                        0),
                  0u)
            << run.stderr_text;
        EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1) << run.stderr_text;
        EXPECT_EQ(run.stderr_text.find('\x1b'), std::string::npos) << run.stderr_text;
        EXPECT_NE(run.stderr_text.find("b\\n\\x1b[31min"), std::string::npos) << run.stderr_text;
        EXPECT_EQ(entries(scratch.path), (std::set<std::string>{bin.filename().string(), "q.gif"}));
    }
}

// ---- A write that fails during the run: only whole files left.

// A full disk, on a small tmpfs: the reason in the tool's own words, and
// only complete files left.
TEST(CaptureFailures, FullDiskSaysSo)
{
    ScratchDir scratch;
    struct Case {
        const char* size;
        const char* failed_file;
        std::set<std::string> left;
    } cases[] = {
        {"size=16k", "audio.wav", {}},                      // 22 kB of WAV; OUTDIR goes
        {"size=48k", "frame-000000.png", {"audio.wav"}},    // and a frame of about 41 kB
    };
    for (const Case& c : cases) {
        std::set<std::string> left;
        fs::path out = scratch.path / c.size / "out";
        Outcome run;
        {
            SmallDisk disk(scratch.path / c.size, c.size);
            if (!disk.mounted)
                GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno)
                             << "): a full disk is not tested here; the file size limit cases are";
            run = run_capture({"--seconds", "1", out.string()});
            left = fs::exists(out) ? entries(out) : std::set<std::string>{};
            EXPECT_EQ(fs::exists(out), !c.left.empty());
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.stderr_text, "demo-capture: cannot write " + (out / c.failed_file).string() +
                                       ": No space left on device\n");
        EXPECT_EQ(left, c.left);
    }
}

// A write that fails half-way (the file size limit) leaves only complete files.
TEST(CaptureFailures, FailedWriteLeavesNoPartialFile)
{
    struct Case {
        rlim_t limit;
        std::set<std::string> left;
    } cases[] = {
        {4000, {}},                // the WAV (6658 bytes) fails: OUTDIR, made by the run, goes
        {20000, {"audio.wav"}},    // the first frame (about 41 kB) fails
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        fs::path out = scratch.path / "out";
        RunSetup setup;
        setup.file_limit = c.limit;
        Outcome run = run_capture({"--seconds", "0.3", out.string()}, setup);
        EXPECT_EQ(run.status, 1) << "limit " << c.limit;
        EXPECT_NE(run.stderr_text.find("cannot write"), std::string::npos) << run.stderr_text;
        EXPECT_NE(run.stderr_text.find(": File too large\n"), std::string::npos) << run.stderr_text;
        EXPECT_EQ(fs::exists(out) ? entries(out) : std::set<std::string>{}, c.left) << "limit " << c.limit;
        EXPECT_EQ(fs::exists(out), !c.left.empty()) << "limit " << c.limit;
    }
}

// A file size limit that the first frames are within and a later one is
// not: the capture stops there with status 1 and names that frame, the
// earlier frames all written.
TEST(CaptureFailures, FileSizeLimitInTheMiddleOfAParallelRun)
{
    ScratchDir scratch;
    // audio.wav (22 kB) within the limit, every frame about 37 kB.
    const std::vector<std::string> args{"--seconds", "1", "--fps", "60", "--jobs", "4"};
    std::vector<std::string> argv = args;
    argv.push_back((scratch.path / "sizes").string());
    ASSERT_EQ(run_capture(argv).status, 0);
    // The first frame larger than every one before it, from the fifth on.
    int failing = -1;
    std::uintmax_t largest = 0;
    for (int i = 0; i < 60 && failing < 0; ++i) {
        std::uintmax_t size = fs::file_size(scratch.path / "sizes" / frame_file(i));
        if (i >= 4 && size > largest)
            failing = i;
        largest = std::max(largest, size);
    }
    ASSERT_GE(failing, 4) << "no frame outgrows the earlier ones";
    ASSERT_LT(fs::file_size(scratch.path / "sizes" / "audio.wav"), largest);

    fs::path out = scratch.path / "out";
    RunSetup setup;
    setup.file_limit = fs::file_size(scratch.path / "sizes" / frame_file(failing)) - 1;
    argv = args;
    argv.push_back(out.string());
    Outcome run = run_capture(argv, setup);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.stderr_text, "demo-capture: cannot write " + (out / frame_file(failing)).string() +
                                   ": File too large\n");
    EXPECT_EQ(check_complete_run_of_frames(out), failing);
}

// OUTDIR made read-only while frames are in flight: status 1, and the named
// frames a complete run from frame 0. The temporary files in flight cannot
// be removed from a read-only directory: they stay hidden, and once it is
// writable again --force removes them.
TEST(CaptureFailures, DirectoryMadeReadOnlyInTheMiddleOfAParallelRun)
{
    ScratchDir scratch;
    fs::path out = scratch.path / "out";
    fs::create_directory(out);
    RunSetup setup;
    if (geteuid() == 0) {
        // Root writes into read-only directories: the capture runs as nobody.
        setup.user = 65534;
        ASSERT_EQ(chmod(scratch.path.c_str(), 0755), 0);
        ASSERT_EQ(chown(out.c_str(), setup.user, setup.user), 0);
    }
    Started started =
        start_capture({"--seconds", "600", "--fps", "60", "--jobs", "4", out.string()}, setup);
    for (int wait = 0; wait < 4000 && !fs::exists(out / "frame-000020.png"); ++wait)
        usleep(2000);
    ASSERT_EQ(chmod(out.c_str(), 0555), 0);
    Outcome run = finish_capture(started);
    ASSERT_NE(run.status, 126) << "cannot become user " << setup.user;
    ASSERT_NE(run.status, 127) << "user " << setup.user << " cannot run " << DEMO_CAPTURE;
    chmod(out.c_str(), 0755);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.stderr_text.find("Permission denied"), std::string::npos) << run.stderr_text;
    EXPECT_GE(check_complete_run_of_frames(out, true), 21);
    Outcome forced = run_capture({"--force", "--seconds", "0.1", out.string()}, setup);
    EXPECT_EQ(forced.status, 0) << forced.stderr_text;
    for (const std::string& name : entries(out))
        EXPECT_NE(name[0], '.') << name;
}

// ---- Signals: the files in flight removed, ignored ones kept.

// A signal during the run: caught ones end it by that signal and leave no
// temporary file; one ignored from the start (nohup) lets it complete.
TEST(CaptureSignals, CaughtSignalsLeaveNoTemporaryFileIgnoredOnesChangeNothing)
{
    struct Case {
        int sig;
        bool ignored;
    } cases[] = {
        {SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGHUP, true}, {SIGINT, true},
    };
    constexpr int FRAMES = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.ignored ? ", ignored" : ""));
        ScratchDir scratch;
        fs::path out = scratch.path / "out";
        RunSetup setup;
        if (c.ignored)
            setup.ignored = {c.sig};
        Started run = start_capture({"--seconds", "100", "--fps", "30", out.string()}, setup);
        for (int wait = 0; wait < 2000 && !fs::exists(out / "frame-000003.png"); ++wait)
            usleep(5000);
        kill(run.pid, c.sig);
        ASSERT_FALSE(fs::exists(out / "frame-002999.png")) << "the capture ended before the signal";
        Outcome done = finish_capture(run);
        if (c.ignored) {
            EXPECT_EQ(done.status, 0) << done.stderr_text;
            EXPECT_EQ(entries(out).size(), FRAMES + 1u);
        } else {
            EXPECT_EQ(done.status, 128 + c.sig);
            EXPECT_GE(entries(out).size(), 5u);
        }
        for (const std::string& name : entries(out))
            EXPECT_NE(name[0], '.') << name;
    }
}

// With the reader of its standard error gone, every failure keeps its status
// instead of ending in SIGPIPE.
TEST(CaptureSignals, ClosedStandardErrorKeepsTheExitStatus)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;  // OUTDIR follows
        rlim_t file_limit;
        int status;
    } cases[] = {
        {"bad option", {"--bogus"}, 0, 2},
        {"unusable OUTDIR", {"--seconds", "0.1"}, 0, 1},
        {"failed write", {"--seconds", "0.1"}, 4000, 1},
        {"help on a closed pipe", {"--help"}, 0, 1},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        std::ofstream(scratch.path / "file") << "in the way";
        std::vector<std::string> args = c.args;
        bool unusable = c.status == 1 && c.file_limit == 0 && c.args[0] != "--help";
        args.push_back((scratch.path / (unusable ? "file" : "out")).string());
        RunSetup setup;
        setup.file_limit = c.file_limit;
        setup.output_to_closed_pipe = true;
        Outcome run = run_capture(args, setup);
        EXPECT_EQ(run.status, c.status) << c.what;
    }
}

// SIGTERM while encoders write frames and the GIF: the run ends by the
// signal, with no temporary file in OUTDIR or beside the GIF, also when
// every frame replaces one of an earlier capture (--force).
TEST(CaptureSignals, TerminatedParallelRunLeavesNoTemporaryFile)
{
    for (bool over_earlier : {false, true}) {
        SCOPED_TRACE(over_earlier ? "over an earlier capture" : "into a new OUTDIR");
        ScratchDir scratch;
        fs::path out = scratch.path / "out", gifs = scratch.path / "gifs";
        fs::create_directory(gifs);
        if (over_earlier) {
            ASSERT_EQ(run_capture({"--seconds", "60", "--fps", "30", out.string()}).status, 0);
        }
        std::set<std::string> before = fs::exists(out) ? entries(out) : std::set<std::string>{};
        auto inode = [](const fs::path& path) {
            struct stat st;
            return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
        };
        fs::path tenth = out / "frame-000010.png";
        ino_t earlier = inode(tenth);
        Started started = start_capture({"--force", "--seconds", "600", "--fps", "30", "--jobs",
                                         "4", "--gif", (gifs / "demo.gif").string(), out.string()});
        // Until frame 10 is written, or replaced (a new file under the name).
        for (int wait = 0; wait < 4000 && inode(tenth) == earlier; ++wait)
            usleep(2000);
        kill(started.pid, SIGTERM);
        Outcome run = finish_capture(started);
        EXPECT_EQ(run.status, 128 + SIGTERM);
        EXPECT_TRUE(fs::is_empty(gifs));
        for (const std::string& name : entries(out))
            EXPECT_NE(name[0], '.') << name;
        if (!over_earlier) {
            EXPECT_GE(check_complete_run_of_frames(out), 11);
        } else {
            EXPECT_EQ(entries(out), before);
        }
    }
}

// ---- What a killed capture leaves, and --force removes.

// A killed capture's temporary file is named by a plain run and removed by
// --force; files that only look like one stay, among them rsync's own
// ".NAME.XXXXXX" and any ".NAME." plus six letters.
TEST(CaptureLeftovers, ForceRemovesStaleTemporaryFilesOnly)
{
    const std::string stale = ".frame-000171.png.demo-capture-Ab12Cd";
    ScratchDir scratch;
    fs::path out = scratch.path / "out";
    fs::create_directory(out);
    std::ofstream(out / stale) << "half a frame";
    Outcome refused = run_capture({"--seconds", "0.1", out.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.stderr_text.find(stale), std::string::npos) << refused.stderr_text;
    EXPECT_NE(refused.stderr_text.find("killed"), std::string::npos) << refused.stderr_text;

    struct Entry {
        const char* name;
        bool removed;
    } cases[] = {
        {".frame-000171.png.demo-capture-Ab12Cd", true},
        {".frame-12345678.png.demo-capture-zzzzzz", true},
        {".audio.wav.demo-capture-A1b2C3", true},
        {".frame-000171.png.Ab12Cd", false},  // rsync's temporary name
        {".audio.wav.before", false},
        {".audio.wav.A1b2C3", false},
        {".notes.txt.demo-capture-Ab12Cd", false},
        {".frame-00017.png.demo-capture-Ab12Cd", false},   // five digits
        {".frame-000171.png.demo-capture-Ab12C", false},   // five random letters
        {".frame-000171.png.demo-capture-Ab-2Cd", false},
        {".frame-0001x1.png.demo-capture-Ab12Cd", false},
        {"frame-000171.png.demo-capture-Ab12Cd", false},   // not hidden
        {".audio.wav.demo-capture-Ab12Cd.bak", false},
    };
    std::set<std::string> kept;
    for (const Entry& e : cases) {
        std::ofstream(out / e.name) << "x";
        if (!e.removed)
            kept.insert(e.name);
    }
    fs::create_directory(out / ".audio.wav.demo-capture-Dir123");  // not a regular file
    kept.insert(".audio.wav.demo-capture-Dir123");
    Outcome forced = run_capture({"--force", "--seconds", "0.25", "--fps", "4", out.string()});
    ASSERT_EQ(forced.status, 0) << forced.stderr_text;
    kept.insert({"audio.wav", "frame-000000.png"});
    EXPECT_EQ(entries(out), kept);
}

// A capture killed by SIGKILL leaves only hidden temporary files besides
// its finished frames: a plain run names one of them, --force removes them,
// beside the GIF too, and nothing that only looks like one.
TEST(CaptureLeftovers, WhatAKilledCaptureLeavesForceRemoves)
{
    ScratchDir scratch;
    fs::path out = scratch.path / "out", gifs = scratch.path / "gifs", gif = gifs / "demo.gif";
    fs::create_directory(gifs);
    Started started = start_capture({"--seconds", "600", "--jobs", "8", "--gif", gif.string(), out.string()});
    for (int wait = 0; wait < 4000 && !fs::exists(out / "frame-000040.png"); ++wait)
        usleep(2000);
    kill(started.pid, SIGKILL);
    EXPECT_EQ(finish_capture(started).status, 128 + SIGKILL);
    std::set<std::string> hidden;
    for (const std::string& name : entries(out))
        if (name[0] == '.')
            hidden.insert(name);
    EXPECT_FALSE(hidden.empty());
    EXPECT_EQ(check_complete_run_of_frames(out, true) >= 40, true);
    ASSERT_EQ(entries(gifs).size(), 1u);
    EXPECT_EQ(entries(gifs).begin()->rfind(".demo.gif.demo-capture-", 0), 0u);
    // Named first, ahead of the many frames.
    Outcome refused = run_capture({"--seconds", "0.1", out.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.stderr_text.find("left by a capture that was killed"), std::string::npos)
        << refused.stderr_text;
    for (const char* name : {".demo.gif.demo-capture-A1b2C3", ".demo.gif.A1b2C3", ".demo.gif.backup",
                             ".demo.gif.demo-capture-toolong1", ".other.gif.demo-capture-A1b2C3"})
        std::ofstream(gifs / name) << "x";
    Outcome forced = run_capture({"--force", "--seconds", "0.1", "--gif", gif.string(), out.string()});
    EXPECT_EQ(forced.status, 0) << forced.stderr_text;
    for (const std::string& name : entries(out))
        EXPECT_NE(name[0], '.') << name;
    EXPECT_EQ(entries(gifs), (std::set<std::string>{".demo.gif.A1b2C3", ".demo.gif.backup",
                                                    ".demo.gif.demo-capture-toolong1",
                                                    ".other.gif.demo-capture-A1b2C3", "demo.gif"}));
}

// --force beside a capture that still writes the same FILE leaves that
// capture's temporary file alone: the first capture completes.
TEST(CaptureLeftovers, ForceLeavesALiveCapturesTemporaryFile)
{
    ScratchDir scratch;
    fs::path gif = scratch.path / "live.gif";
    Started first = start_capture({"--seconds", "300", "--scale", "3", "--gif", gif.string()});
    std::string temp;
    for (int wait = 0; wait < 2000 && temp.empty(); ++wait) {
        for (const std::string& name : entries(scratch.path))
            if (name.rfind(".live.gif.", 0) == 0)
                temp = name;
        usleep(5000);
    }
    ASSERT_FALSE(temp.empty());
    Outcome second = run_capture({"--force", "--seconds", "0.1", "--gif", gif.string()});
    EXPECT_EQ(second.status, 0) << second.stderr_text;
    EXPECT_TRUE(fs::exists(scratch.path / temp));
    EXPECT_EQ(entries(scratch.path), (std::set<std::string>{temp, "live.gif"}));
    kill(first.pid, SIGTERM);
    EXPECT_EQ(finish_capture(first).status, 128 + SIGTERM);
    EXPECT_EQ(entries(scratch.path), std::set<std::string>{"live.gif"});
}

// A name of 240 bytes that are no UTF-8 (0x80 each) and ".gif": the temporary
// name keeps as much of it as fits, and a later --force removes it.
TEST(CaptureLeftovers, TemporaryOfAnyLongNameIsKnownByForce)
{
    ScratchDir scratch;
    fs::path gifs = scratch.path / "gifs";
    fs::create_directory(gifs);
    const std::string name = std::string(240, '\x80') + ".gif";
    fs::path gif = gifs / name;
    Started started = start_capture({"--seconds", "600", "--gif", gif.string()});
    for (int wait = 0; wait < 1000 && entries(gifs).empty(); ++wait)
        usleep(10000);
    usleep(100000);
    kill(started.pid, SIGKILL);
    finish_capture(started);
    std::set<std::string> left = entries(gifs);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->rfind("." + std::string(234, '\x80') + ".demo-capture-", 0), 0u) << *left.begin();
    Outcome run = run_capture({"--force", "--seconds", "0.1", "--gif", gif.string()});
    EXPECT_EQ(run.status, 0) << run.stderr_text;
    EXPECT_EQ(entries(gifs), std::set<std::string>{name});
}

}  // namespace
