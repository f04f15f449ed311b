// SPDX-License-Identifier: MIT
// demo-capture --video through the real tool: its files read back with
// libavformat and libavcodec against the library's frames and samples, and
// its failures.
#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "capture_run.h"
#include "tables.h"
#include "video_checks.h"
#include "video_out.h"
#include "video_read.h"
#include "video_tool_layer.h"

using namespace video_checks;

namespace {

struct VideoRun {
    std::int32_t start_ms;
    const char* seconds;
    std::int32_t fps, scale, frames;
};

std::vector<std::string> video_args(const VideoRun& r, const fs::path& file)
{
    return {"--start", std::to_string(r.start_ms), "--seconds", r.seconds, "--fps", std::to_string(r.fps),
            "--scale", std::to_string(r.scale), "--video", file.string()};
}

// In one run with OUTDIR and the GIF, the video is as exact; audio.wav
// keeps its own length while the video's sound lasts as long as its frames.
TEST(VideoCapture, MkvWithTheOtherOutputsIsAsExact)
{
    ASSERT_TRUE(tables_ready());
    const VideoRun runs[] = {
        {0, "0.5", 30, 1, 15},
        {123456, "0.3", 7, 2, 3},  // frames at 123456, 123598, 123741 ms: 3/7 s of sound
    };
    for (const VideoRun& r : runs) {
        SCOPED_TRACE("scale " + std::to_string(r.scale));
        ScratchDir scratch;
        std::vector<std::string> args = video_args(r, scratch.path / "demo.mkv");
        args.insert(args.end(), {"--gif", (scratch.path / "demo.gif").string(), (scratch.path / "out").string()});
        Outcome run = run_capture(args);
        ASSERT_EQ(run.status, 0) << run.stderr_text;
        DecodedVideo d = read_video((scratch.path / "demo.mkv").string());
        ASSERT_TRUE(d.ok) << d.error;
        expect_exact_mkv(d, r.start_ms, r.fps, r.scale, r.frames);
        std::int64_t wav_samples = std::atof(r.seconds) * SAMPLE_RATE;
        EXPECT_EQ(fs::file_size(scratch.path / "out" / "audio.wav"), 44 + 2 * static_cast<std::uintmax_t>(wav_samples));
        EXPECT_TRUE(fs::exists(scratch.path / "out" / "frame-000000.png"));
        EXPECT_GT(fs::file_size(scratch.path / "demo.gif"), 1000u);
    }
}

// A lossy video of four chunks is the same file for any --jobs, on any
// number of cores, and under a process limit that leaves fewer encoders at
// once (24: 15 workers, and room for 2 x264 encoders of the 4 that all
// cores run, or 4 VP9 encoders on one thread each instead of two). Each
// row: --jobs (null: the default, one per usable core), the
// cores it may run on (0: all) and the process limit (0: none; as a user
// of its own, from root).
TEST(VideoCapture, LossyFilesDoNotDependOnJobsCoresOrLimits)
{
    struct Case {
        const char* jobs;
        int cpus;
        rlim_t process_limit;
    } cases[] = {{"1", 0, 0}, {"2", 0, 0}, {"15", 0, 0}, {nullptr, 2, 0}, {"15", 0, 24}};
    constexpr uid_t USER = 65531;  // no other test runs as this user, so its count is ours alone
    const std::pair<const char*, bool> files[] = {{".mp4", false}, {".webm", false}, {".mp4", true}, {".webm", true}};
    for (auto [ending, av1] : files) {
        ScratchDir scratch;
        ASSERT_EQ(chmod(scratch.path.c_str(), 0777), 0);
        std::string first;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(ending) + (av1 ? " AV1" : "") + ", --jobs " + (c.jobs ? c.jobs : "default") + " on " +
                         std::to_string(c.cpus) + " cores, process limit " + std::to_string(c.process_limit));
            if (c.process_limit > 0 && geteuid() != 0)
                continue;  // a limit of a user's own needs root
            fs::path file = scratch.path / (std::string("demo") + ending);
            std::vector<std::string> args = video_args({0, "6.5", 30, 1, 195}, file);  // chunks of 60 frames
            if (c.jobs)
                args.insert(args.begin(), {"--jobs", c.jobs});
            if (av1)
                args.insert(args.begin(), {"--codec", "av1"});
            RunSetup setup;
            setup.cpus = c.cpus;
            // SVT-AV1 starts 16 threads of its own beside its slot: room for them.
            setup.process_limit = c.process_limit > 0 && av1 ? c.process_limit + 16 : c.process_limit;
            setup.user = c.process_limit > 0 ? USER : 0;
            Outcome run = run_capture(args, setup);
            ASSERT_EQ(run.status, 0) << run.stderr_text;
            std::string bytes = file_bytes(file);
            fs::remove(file);
            if (first.empty())
                first = bytes;
            EXPECT_GT(bytes.size(), 100000u);
            EXPECT_TRUE(bytes == first) << bytes.size() << " bytes against " << first.size();
        }
    }
}

// A GIF on the tool's standard error (2>FILE) beside a video is whole, the
// same bytes as the GIF alone: the encoders' messages go through their
// logs, and no descriptor that an output holds is moved. Each row: the
// GIF's name and the video's ending.
TEST(VideoCapture, GifOnStandardErrorBesideAVideoIsWhole)
{
    ScratchDir scratch;
    fs::path alone = scratch.path / "alone.gif";
    const std::vector<std::string> gif_alone = {"--seconds", "2", "--fps", "10", "--gif", alone.string()};
    ASSERT_EQ(run_capture(gif_alone).status, 0);
    const std::string expected = file_bytes(alone);
    ASSERT_GT(expected.size(), 100000u);
    const struct {
        const char* gif;
        const char* ending;
    } cases[] = {{"/dev/stderr", ".mp4"}, {"/dev/fd/2", ".mp4"}, {"/dev/stderr", ".webm"}, {"/dev/stderr", ".mkv"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.gif) + " with " + c.ending);
        fs::path video = scratch.path / (std::string("demo") + c.ending);
        Outcome run = run_capture({"--seconds", "2", "--fps", "10", "--gif", c.gif, "--video", video.string()});
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.stderr_text == expected) << run.stderr_text.size() << " bytes against " << expected.size();
        DecodedVideo d = read_video(video.string());
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.frames.size(), 20u);
        fs::remove(video);
    }
}

// Wrong names: status 2, the usage, and nothing written.
TEST(VideoCapture, BadNamesGiveStatusTwo)
{
    ScratchDir scratch;
    std::string gif = (scratch.path / "same.mkv").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--video", (scratch.path / "demo.avi").string()},
         "--video " + (scratch.path / "demo.avi").string() +
             ": not a video file name: its ending must be .mkv, .mp4 or .webm"},
        {{"--video", "-"}, "--video -: standard output has no ending to tell the kind by (to stream, name a FIFO "
                           ".mkv or .webm)"},
        {{"--video", ""}, "--video needs a file name"},
        {{"--gif", gif, "--video", gif}, "--video " + gif + ": the same file as --gif"},
    };
    for (const Case& c : cases) {
        Outcome run = run_capture(c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.stderr_text.substr(0, run.stderr_text.find('\n')), "demo-capture: " + c.message);
        EXPECT_NE(run.stderr_text.find("usage: demo-capture"), std::string::npos);
        EXPECT_TRUE(entries(scratch.path).empty()) << c.message;
    }
}

// With --video alone the sound is made along with the frames: the progress
// line counts the frames from the start.
// The line counts the frames made and, of a lossy video, whose chunks
// reach the file long after, the frames encoded: it ends at all of them.
TEST(VideoCapture, ProgressLineNamesTheVideo)
{
    struct Case {
        const char* name;
        const char* last;  // the line at the end
    } cases[] = {{"demo.mkv", "frames 25 of 25, "}, {"demo.webm", "frames 25 of 25, 25 encoded, "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        Outcome run = run_on_terminal(video_args({0, "2.5", 10, 1, 25}, scratch.path / c.name), 200);
        ASSERT_EQ(run.status, 0) << run.stderr_text;
        EXPECT_EQ(run.stderr_text.rfind("\rframes ", 0), 0u) << run.stderr_text;
        EXPECT_EQ(run.stderr_text.find("audio.wav"), std::string::npos) << run.stderr_text;
        std::string line = run.stderr_text.substr(run.stderr_text.rfind('\r') + 1);
        EXPECT_EQ(line.rfind(c.last, 0), 0u) << run.stderr_text;
    }
}

// A build without FFmpeg's libraries says so, with status 2.
TEST(VideoCapture, BuildWithoutFfmpegSaysSo)
{
    ScratchDir scratch;
    RunSetup setup;
    setup.program = DEMO_CAPTURE_NO_VIDEO;
    Outcome run = run_capture({"--video", (scratch.path / "demo.mkv").string()}, setup);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.stderr_text.substr(0, run.stderr_text.find('\n')),
              "demo-capture: --video: this build of demo-capture has no video support");
    EXPECT_TRUE(entries(scratch.path).empty());
    // Everything else still works there.
    EXPECT_EQ(run_capture({"--seconds", "0.1", (scratch.path / "out").string()}, setup).status, 0);
}

// A program whose video writer is missing (a copy of it elsewhere, a broken
// installation) says so for --video, leaves no file, and makes the other
// outputs all the same.
TEST(VideoCapture, MissingVideoWriterIsAFailureOfItsOwn)
{
    ScratchDir scratch;
    fs::path program = scratch.path / "demo-capture";
    fs::copy_file(DEMO_CAPTURE, program);
    fs::path dir = scratch.path / "out";
    fs::create_directory(dir);
    RunSetup setup;
    setup.program = program.c_str();
    fs::path video = dir / "demo.mkv";
    Outcome run = run_capture({"--seconds", "0.1", "--video", video.string()}, setup);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.stderr_text.rfind("demo-capture: cannot write " + video.string() +
                                        ": cannot load the video writer: ", 0), 0u)
        << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("demo-capture-video.so"), std::string::npos) << run.stderr_text;
    EXPECT_TRUE(entries(dir).empty());
    EXPECT_EQ(run_capture({"--seconds", "0.1", "--gif", (dir / "demo.gif").string()}, setup).status, 0);
}

// Failed writes give the system's reason, and leave no temporary file either.
TEST(VideoCapture, FailedWritesLeaveNoFile)
{
    ASSERT_TRUE(tables_ready());
    ScratchDir scratch;
    bool mounted;
    {
        SmallDisk disk(scratch.path / "disk", "size=64k");
        mounted = disk.mounted;
        check_failed_writes(write_with_tool, scratch.path, mounted ? disk.path : fs::path(), true);
    }
    EXPECT_EQ(entries(scratch.path), std::set<std::string>{"disk"});
    if (!mounted)
        GTEST_SKIP() << "cannot mount a tmpfs: the full disk is not tested here, the file size limit is";
}

// The threads of process pid, by thread id (the first is the main thread).
std::vector<pid_t> threads_of(pid_t pid)
{
    std::vector<pid_t> tids;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        tids.push_back(std::stoi(e.path().filename().string()));
    std::sort(tids.begin(), tids.end());
    return tids;
}

// SIGTERM in the middle, to the process or to any one of its threads (the
// encoders' and the workers'): the process ends by it, and leaves neither a
// half-written video nor its temporary file.
TEST(VideoCapture, TerminatedRunLeavesNoFile)
{
    enum Target { PROCESS, FIRST_THREAD, LAST_THREAD };
    for (const char* ending : {".mkv", ".mp4", ".webm"}) {
        for (Target target : {PROCESS, FIRST_THREAD, LAST_THREAD}) {
            SCOPED_TRACE(std::string(ending) + " to " +
                         (target == PROCESS ? "the process" : target == FIRST_THREAD ? "the first thread" : "the last thread"));
            ScratchDir scratch;
            fs::path file = scratch.path / (std::string("long") + ending);
            Started started = start_capture(video_args({0, "600", 60, 4, 36000}, file));
            // Until the temporary file has grown: the encoders are running.
            for (int tries = 0; tries < 400; ++tries) {
                bool growing = false;
                for (const fs::directory_entry& e : fs::directory_iterator(scratch.path))
                    growing = growing || (e.is_regular_file() && e.file_size() > 100000);
                if (growing)
                    break;
                usleep(20000);
            }
            std::vector<pid_t> tids = threads_of(started.pid);
            ASSERT_GT(tids.size(), 2u);
            pid_t tid = target == FIRST_THREAD ? tids[1] : tids.back();
            if (target == PROCESS)
                kill(started.pid, SIGTERM);
            else
                syscall(SYS_tgkill, started.pid, tid, SIGTERM);
            Outcome run = finish_capture(started);
            EXPECT_EQ(run.status, 128 + SIGTERM) << run.stderr_text;
            EXPECT_TRUE(entries(scratch.path).empty());
        }
    }
}

// Encoders that meet a memory limit: status 1, the cause named in this
// tool's words alone (no "Invalid argument", no library's own line), and no
// file left.
TEST(VideoCapture, LimitsAreNamed)
{
    struct Case {
        const char* ending;
        rlim_t memory_limit;
        const char* why;
    } cases[] = {
        {".mkv", 250 << 20, "out of memory"},
        {".mp4", 250 << 20, "out of memory"},
        {".webm", 250 << 20, "out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ending) + ": " + c.why);
#if defined(__SANITIZE_ADDRESS__)
        continue;  // AddressSanitizer's shadow memory takes more address space than any such limit
#endif
        ScratchDir scratch;
        fs::path dir = scratch.path / "videos", file = dir / (std::string("demo") + c.ending);
        fs::create_directory(dir);
        RunSetup setup;
        setup.memory_limit = c.memory_limit;
        Outcome run = run_capture({"--seconds", "1", "--scale", "8", "--jobs", "4", "--video", file.string()}, setup);
        EXPECT_EQ(run.status, 1);
        // "PATH: why" or "PATH: the video: why", on one line.
        std::string line = run.stderr_text, head = "demo-capture: cannot write " + file.string() + ": ";
        if (line.rfind(head + "the video: ", 0) == 0)
            line.erase(head.size(), std::strlen("the video: "));
        EXPECT_EQ(line, head + c.why + "\n");
        EXPECT_TRUE(entries(dir).empty());
    }
}

}  // namespace
