// SPDX-License-Identifier: MIT
// The plan: what is needed had, and every refusal made, before anything
// is written or waited for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "capture_files.h"
#if CAPTURE_HAS_VIDEO
#include "video_read.h"
#endif

namespace fs = std::filesystem;
using namespace capture_files;

namespace {

// Threads under a process limit (ulimit -u) for a user of its own: as many
// workers as can be had do the work, the default --jobs included; a
// video's writer starts the threads it can and encodes on fewer, half of
// the workers had left to its encoders. Where not one worker, or too few
// of the writer's threads, can be started: status 1 before anything is
// written, the reason naming the first output and what could not start.
TEST(CapturePlan, ThreadLimitsTakeTheThreadsThatCanBeHad)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as a user of its own under a process limit";
    const std::vector<std::string> SHORT{"--seconds", "0.5"}, CHUNKS{"--seconds", "4.5", "--fps", "10", "--jobs", "1"};
    auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    struct Case {
        rlim_t limit;                   // threads of the user, the main one included
        std::vector<std::string> args;  // before --video FILE, or --force OUTDIR
        const char* video;              // --video FILE's name in OUTDIR, or null: OUTDIR
        std::size_t frames;             // made; 0: refused
        const char* failed;             // then the threads that could not start
    } cases[] = {
        {1, with(SHORT, {"--jobs", "4"}), nullptr, 0, "worker"},
        {1, with(SHORT, {"--jobs", "4"}), "demo.mkv", 0, "worker"},
        {4, SHORT, nullptr, 30, nullptr},
        {4, with(SHORT, {"--jobs", "8"}), nullptr, 30, nullptr},
        {8, SHORT, nullptr, 30, nullptr},  // ulimit -u 8 and the default --jobs
        // Half the threads had are left to the encoders' own (an x264
        // encoder's slot and its 3 threads: 4 of the 7 that limit 8 leaves).
        {8, with(SHORT, {"--jobs", "8"}), "demo.mp4", 30, nullptr},
        {8, SHORT, "demo.mp4", 30, nullptr},
        // All the workers asked for start, but no encoder beside them: fewer
        // workers, so that one encoder's threads can start; refused only
        // where one worker and one encoder cannot both run.
        {12, with(SHORT, {"--jobs", "8"}), "demo.mp4", 30, nullptr},
        {11, with(SHORT, {"--jobs", "8"}), "demo.mp4", 30, nullptr},
        {6, with(SHORT, {"--jobs", "8"}), "demo.mp4", 30, nullptr},
        {5, with(SHORT, {"--jobs", "8"}), "demo.mp4", 0, "encoder"},
        {9, with(SHORT, {"--jobs", "8"}), "demo.webm", 30, nullptr},
        {3, with(SHORT, {"--jobs", "8"}), "demo.webm", 30, nullptr},
        {2, with(SHORT, {"--jobs", "8"}), "demo.webm", 0, "encoder"},
        {20, with(SHORT, {"--jobs", "16", "--codec", "av1"}), "demo.mp4", 30, nullptr},
        {19, with(SHORT, {"--jobs", "8", "--codec", "av1"}), "demo.webm", 30, nullptr},
        {18, with(SHORT, {"--jobs", "8", "--codec", "av1"}), "demo.mp4", 0, "encoder"},
        {4, with(SHORT, {"--jobs", "8"}), "demo.webm", 30, nullptr},
        {8, SHORT, "demo.webm", 30, nullptr},
        // One worker, and chunks for several encoders: fewer encoders, down
        // to what the writer cannot do without.
        // An x264 encoder always runs on its 3 threads besides its slot.
        {64, CHUNKS, "demo.mp4", 45, nullptr},
        {6, CHUNKS, "demo.mp4", 45, nullptr},
        {5, CHUNKS, "demo.mp4", 0, "encoder"},
        {64, CHUNKS, "demo.webm", 45, nullptr},
        {4, CHUNKS, "demo.webm", 45, nullptr},
        {3, CHUNKS, "demo.webm", 45, nullptr},
        {2, CHUNKS, "demo.webm", 0, "encoder"},
        // An AV1 encoder: its slot and the 16 threads SVT-AV1 starts.
        {64, with(CHUNKS, {"--codec", "av1"}), "demo.webm", 45, nullptr},
        {19, with(CHUNKS, {"--codec", "av1"}), "demo.mp4", 45, nullptr},
        {18, with(CHUNKS, {"--codec", "av1"}), "demo.webm", 0, "encoder"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += " " + a;
        SCOPED_TRACE("ulimit -u " + std::to_string(c.limit) + shown + (c.video ? std::string(" --video ") + c.video : ""));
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
        std::vector<std::string> args = with(c.args, {c.video ? "--video" : "--force", named.string()});
        Outcome run = run_capture(args, setup);
        ASSERT_NE(run.status, 126) << "cannot become user " << setup.user;
        ASSERT_NE(run.status, 127) << "user " << setup.user << " cannot run " << DEMO_CAPTURE;
        if (c.frames == 0) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.stderr_text.rfind("demo-capture: cannot write " + named.string() + ": cannot start the " +
                                                c.failed + " threads",
                                            0),
                      0u)
                << run.stderr_text;
            EXPECT_TRUE(entries(out).empty());
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.stderr_text;
        if (!c.video) {
            EXPECT_EQ(check_complete_run_of_frames(out), static_cast<int>(c.frames));
            continue;
        }
        EXPECT_EQ(entries(out), std::set<std::string>{c.video});
#if CAPTURE_HAS_VIDEO
        DecodedVideo d = read_video(named.string());
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.frames.size(), c.frames);
#endif
    }
}

// Descriptors under a limit (ulimit -n), each worker writing a frame into
// a file of its own: as many workers as the free descriptors leave room
// for do the work; where not one has room, status 1 before anything is
// written, the reason naming the first output. 0, 1 and 2 are open.
TEST(CapturePlan, DescriptorLimitsTakeTheWorkersThatCanBeHad)
{
    struct Case {
        rlim_t limit;
        bool gif, force;
        const char* video;   // its name in the scratch directory, or null
        std::string reason;  // "": written
    } cases[] = {
        {5, false, false, nullptr, ""},  // OUTDIR's descriptor, and one for one worker
        {10, false, false, nullptr, ""},
        {12, false, false, nullptr, ""},
        {14, false, false, nullptr, ""},
        {6, true, false, nullptr,
         "too few file descriptors: 0 of the 6 that ulimit -n allows are free, and the run needs 1"},
        {7, true, false, nullptr, ""},
        {10, true, false, nullptr, ""},
        // The video's file opened again by the writer.
        {10, true, false, "demo.mkv", ""},
        {12, true, false, "demo.mkv", ""},
        {14, true, false, "demo.mkv", ""},
        {12, true, false, "demo.webm", ""},
        {14, true, false, "demo.webm", ""},
        // An MP4's file read back at its end, when the workers are done;
        // with --force OUTDIR listed then too.
        {9, true, false, "demo.mp4",
         "too few file descriptors: 1 of the 9 that ulimit -n allows are free, and the run needs 2"},
        {10, true, false, "demo.mp4", ""},
        {10, true, true, "demo.mp4",
         "too few file descriptors: 2 of the 10 that ulimit -n allows are free, and the run needs 3"},
        {11, true, true, "demo.mp4", ""},
        {14, true, false, "demo.mp4", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("ulimit -n " + std::to_string(c.limit) + (c.gif ? " --gif" : "") + (c.force ? " --force" : "") +
                     (c.video ? std::string(" --video ") + c.video : ""));
        if (c.video && !CAPTURE_HAS_VIDEO)
            continue;
        ScratchDir scratch;
        fs::path out = scratch.path / "out";
        std::vector<std::string> args{"--seconds", "0.5", "--jobs", "16"};
        if (c.force)
            args.push_back("--force");
        if (c.gif)
            args.insert(args.end(), {"--gif", (scratch.path / "demo.gif").string()});
        if (c.video)
            args.insert(args.end(), {"--video", (scratch.path / c.video).string()});
        args.push_back(out.string());
        RunSetup setup;
        setup.descriptor_limit = c.limit;
        Outcome run = run_capture(args, setup);
        if (!c.reason.empty()) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.stderr_text, "demo-capture: cannot write " + out.string() + ": " + c.reason + "\n");
            EXPECT_TRUE(entries(scratch.path).empty());
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.stderr_text;
        EXPECT_EQ(check_complete_run_of_frames(out), 30);
        std::set<std::string> made{"out"};
        if (c.gif)
            made.insert("demo.gif");
        if (c.video)
            made.insert(c.video);
        EXPECT_EQ(entries(scratch.path), made);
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

}  // namespace
