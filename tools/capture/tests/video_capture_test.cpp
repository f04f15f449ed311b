// SPDX-License-Identifier: MIT
// demo-capture --video through the real tool: its files read back with
// libavformat and libavcodec against the library's frames and samples, and
// its failures.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/syscall.h>

#include <algorithm>

#include <thread>

#include "capture_run.h"
#include "tables.h"
#include "video_out.h"
#include "video_read.h"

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

std::int32_t ticks_of(const VideoRun& r, std::int64_t i)
{
    return static_cast<std::int32_t>(r.start_ms + i * 1000 / r.fps);
}

std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every frame and sample exact, at two scales and a start that is not 0,
// alone and in one run with OUTDIR and the GIF; audio.wav keeps its own
// length while the video's sound lasts as long as its frames.
TEST(VideoCapture, MkvHoldsTheExactFramesAndSamples)
{
    ASSERT_TRUE(tables_ready());
    const VideoRun runs[] = {
        {0, "0.5", 30, 1, 15},
        {123456, "0.3", 7, 2, 3},  // frames at 123456, 123598, 123741 ms: 3/7 s of sound
    };
    for (bool with_others : {false, true}) {
        for (const VideoRun& r : runs) {
            SCOPED_TRACE("scale " + std::to_string(r.scale) + (with_others ? " with OUTDIR and --gif" : ""));
            ScratchDir scratch;
            std::vector<std::string> args = video_args(r, scratch.path / "demo.mkv");
            if (with_others)
                args.insert(args.end(), {"--gif", (scratch.path / "demo.gif").string(), (scratch.path / "out").string()});
            Outcome run = run_capture(args);
            ASSERT_EQ(run.status, 0) << run.stderr_text;
            DecodedVideo d = read_video((scratch.path / "demo.mkv").string());
            ASSERT_TRUE(d.ok) << d.error;
            expect_exact_mkv(d, r.start_ms, r.fps, r.scale, r.frames);
            if (with_others) {
                std::int64_t wav_samples = std::atof(r.seconds) * SAMPLE_RATE;
                EXPECT_EQ(fs::file_size(scratch.path / "out" / "audio.wav"), 44 + 2 * static_cast<std::uintmax_t>(wav_samples));
                EXPECT_TRUE(fs::exists(scratch.path / "out" / "frame-000000.png"));
                EXPECT_GT(fs::file_size(scratch.path / "demo.gif"), 1000u);
            }
        }
    }
}

// The compressed ones: the right codecs, as many frames, as long as the
// frames, the sound within one audio frame of them, looking like the demo.
TEST(VideoCapture, Mp4AndWebmKeepTimeAndLookLikeTheDemo)
{
    ASSERT_TRUE(tables_ready());
    const VideoRun r{2000, "1", 25, 2, 25};
    for (const char* ending : {".mp4", ".webm"}) {
        SCOPED_TRACE(ending);
        ScratchDir scratch;
        fs::path file = scratch.path / (std::string("demo") + ending);
        Outcome run = run_capture(video_args(r, file));
        ASSERT_EQ(run.status, 0) << run.stderr_text;
        DecodedVideo d = read_video(file.string());
        ASSERT_TRUE(d.ok) << d.error;
        bool mp4 = std::string(ending) == ".mp4";
        EXPECT_EQ(d.video_codec, mp4 ? "h264" : "vp9");
        EXPECT_EQ(d.audio_codec, mp4 ? "aac" : "opus");
        EXPECT_EQ(d.pixel_format, "yuv420p");
        ASSERT_EQ(d.frames.size(), 25u);
        EXPECT_NEAR(d.duration, 1.0, mp4 ? 0.002 : 0.0075);  // see VideoOut's test for WebM's
        double sound = static_cast<double>(d.samples.size()) / d.sample_rate;
        EXPECT_NEAR(sound, 1.0, static_cast<double>(d.audio_frame_size) / d.sample_rate);
        double sum = 0;
        for (std::int32_t i = 0; i < r.frames; ++i)
            sum += psnr(d.frames[static_cast<std::size_t>(i)], demo_frame_rgb(ticks_of(r, i), r.scale));
        EXPECT_GE(sum / r.frames, 36.0);
        if (mp4) {  // the index before the media, through the tool's own temporary file
            std::string head(d.head.begin(), d.head.end());
            ASSERT_NE(head.find("moov"), std::string::npos);
            EXPECT_TRUE(head.find("mdat") == std::string::npos || head.find("moov") < head.find("mdat"));
        }
    }
}

// FFV1's frames are coded on the workers: the file is the same for any
// number of them.
TEST(VideoCapture, MkvDoesNotDependOnTheNumberOfJobs)
{
    ScratchDir scratch;
    std::string bytes[2];
    const char* jobs[2] = {"1", "7"};
    for (int k = 0; k < 2; ++k) {
        fs::path file = scratch.path / ("jobs" + std::to_string(k) + ".mkv");
        std::vector<std::string> args = video_args({500, "0.4", 20, 2, 8}, file);
        args.insert(args.end(), {"--jobs", jobs[k]});
        Outcome run = run_capture(args);
        ASSERT_EQ(run.status, 0) << run.stderr_text;
        bytes[k] = file_bytes(file);
    }
    EXPECT_GT(bytes[0].size(), 10000u);
    EXPECT_TRUE(bytes[0] == bytes[1]);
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
        {{"--video", "-"}, "--video -: not a video file name: its ending must be .mkv, .mp4 or .webm"},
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

// With --video alone the sound is made for the video, and the progress
// line says so.
TEST(VideoCapture, ProgressLineNamesTheVideo)
{
    ScratchDir scratch;
    fs::path file = scratch.path / "demo.mkv";
    Outcome run = run_on_terminal(video_args({0, "0.5", 10, 1, 5}, file), 200);
    ASSERT_EQ(run.status, 0) << run.stderr_text;
    EXPECT_EQ(run.stderr_text.rfind("\r" + file.string() + " 0%, then 5 frames", 0), 0u) << run.stderr_text;
    EXPECT_EQ(run.stderr_text.find("audio.wav"), std::string::npos) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("frames 5 of 5"), std::string::npos) << run.stderr_text;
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

// A pipe takes Matroska and WebM; MP4 is refused before any frame.
TEST(VideoCapture, FifoTakesMkvAndWebmButNotMp4)
{
    for (const char* ending : {".mkv", ".webm", ".mp4"}) {
        SCOPED_TRACE(ending);
        ScratchDir scratch;
        fs::path fifo = scratch.path / (std::string("pipe") + ending);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::string received;
        std::thread reader([&] { received = file_bytes(fifo); });
        Outcome run = run_capture(video_args({0, "0.2", 10, 1, 2}, fifo));
        reader.join();
        if (std::string(ending) == ".mp4") {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.stderr_text,
                      "demo-capture: cannot write " + fifo.string() + ": " + VIDEO_NEEDS_A_FILE + "\n");
            EXPECT_TRUE(received.empty());
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.stderr_text;
        fs::path copy = scratch.path / (std::string("copy") + ending);
        std::ofstream(copy, std::ios::binary) << received;
        DecodedVideo d = read_video(copy.string());
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.frames.size(), 2u);
        EXPECT_GT(d.samples.size(), 0u);
    }
}

// A full disk and a file size limit: status 1, the system's reason, and
// neither the file nor a temporary one left; a file that was there before
// stays as it was.
TEST(VideoCapture, FailedWritesLeaveNoFile)
{
    ScratchDir scratch;
    fs::path disk = scratch.path / "disk";
    fs::create_directory(disk);
    bool mounted = mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
    for (const char* ending : {".mkv", ".mp4", ".webm"}) {
        SCOPED_TRACE(ending);
        if (mounted) {
            fs::path file = disk / (std::string("full") + ending);
            Outcome run = run_capture(video_args({0, "3", 30, 2, 90}, file));
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.stderr_text, "demo-capture: cannot write " + file.string() + ": No space left on device\n");
            EXPECT_TRUE(entries(disk).empty());
        }
        fs::path file = scratch.path / (std::string("old") + ending);
        std::ofstream(file) << "the file before";
        RunSetup setup;
        setup.file_limit = 30000;
        Outcome run = run_capture(video_args({0, "3", 30, 2, 90}, file), setup);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.stderr_text, "demo-capture: cannot write " + file.string() + ": File too large\n");
        EXPECT_EQ(file_bytes(file), "the file before");
        fs::remove(file);
    }
    if (mounted)
        umount2(disk.c_str(), MNT_DETACH);
    else
        GTEST_SKIP() << "cannot mount a tmpfs: the full disk is not tested here, the file size limit is";
    EXPECT_EQ(entries(scratch.path), std::set<std::string>{"disk"});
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

// Workers that cannot be started (a process limit of one for its user) with
// a video as the only output: status 1, the reason naming the video, and
// no file left.
TEST(VideoCapture, WorkersThatCannotStartNameTheVideo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as a user of its own under a process limit";
    ScratchDir scratch;
    fs::path dir = scratch.path / "videos", file = dir / "demo.mkv";
    fs::create_directory(dir);
    RunSetup setup;
    setup.user = 65532;  // no other test runs as this user, so its count is ours alone
    setup.process_limit = 1;
    ASSERT_EQ(chmod(scratch.path.c_str(), 0755), 0);
    ASSERT_EQ(chown(dir.c_str(), setup.user, setup.user), 0);
    Outcome run = run_capture({"--seconds", "1", "--jobs", "4", "--video", file.string()}, setup);
    ASSERT_NE(run.status, 126) << "cannot become user " << setup.user;
    EXPECT_EQ(run.status, 1) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find(file.string() + ": cannot start the encoder threads"), std::string::npos)
        << run.stderr_text;
    EXPECT_TRUE(entries(dir).empty());
}

// Encoders that meet a memory or thread limit: status 1, the cause named in
// this tool's words alone (no "Invalid argument", no library's own line),
// and no file left.
TEST(VideoCapture, LimitsAreNamed)
{
    struct Case {
        const char* ending;
        rlim_t memory_limit, process_limit;
        const char* why;
    } cases[] = {
        {".mkv", 250 << 20, 0, "out of memory"},
        {".mp4", 250 << 20, 0, "out of memory"},
        {".webm", 250 << 20, 0, "out of memory"},
        {".mp4", 0, 1, "cannot start a thread"},  // x264's threads, before the workers'
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ending) + ": " + c.why);
#if defined(__SANITIZE_ADDRESS__)
        if (c.memory_limit > 0)
            continue;  // AddressSanitizer's shadow memory takes more address space than any such limit
#endif
        if (c.process_limit > 0 && geteuid() != 0)
            continue;  // needs root, to run as a user of its own
        ScratchDir scratch;
        fs::path dir = scratch.path / "videos", file = dir / (std::string("demo") + c.ending);
        fs::create_directory(dir);
        RunSetup setup;
        setup.memory_limit = c.memory_limit;
        if (c.process_limit > 0) {
            setup.user = 65532;  // as in WorkersThatCannotStartNameTheVideo
            setup.process_limit = c.process_limit;
            ASSERT_EQ(chmod(scratch.path.c_str(), 0755), 0);
            ASSERT_EQ(chown(dir.c_str(), setup.user, setup.user), 0);
        }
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
