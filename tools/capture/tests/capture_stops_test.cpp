// SPDX-License-Identifier: MIT
// A run that stops part-way, by a failed write, a signal or SIGKILL: only
// whole files left, and what a killed capture leaves --force removes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "capture_files.h"

namespace fs = std::filesystem;
using namespace capture_files;

namespace {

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
