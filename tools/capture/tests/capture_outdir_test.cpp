// SPDX-License-Identifier: MIT
// OUTDIR: made, locked, refused when it has entries; --force.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "capture_files.h"

namespace fs = std::filesystem;
using namespace capture_files;

namespace {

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

// An OUTDIR that the user may not write into is refused before anything is
// written, and so, with --force, is a sticky OUTDIR holding another user's
// file under one of the capture's names, which can be neither replaced nor
// removed: the run would otherwise fail at audio.wav or at that frame, or
// leave a frame past the new last.
TEST(CaptureOutdir, WhatTheUserMayNotReplaceIsRefusedAtOnce)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as another user";
    constexpr uid_t USER = 65534;
    struct Case {
        const char* what;
        mode_t mode;
        uid_t dir_owner, file_owner;
        const char* name;
        std::string reason;  // "": written
    } cases[] = {
        {"root's frame in a sticky OUTDIR", 01777, 0, 0, "frame-000005.png",
         "holds frame-000005.png, another user's file in this sticky directory: only its owner or the directory's "
         "may replace or remove it, even with --force"},
        {"root's frame past the last", 01777, 0, 0, "frame-000020.png",
         "holds frame-000020.png, another user's file in this sticky directory: only its owner or the directory's "
         "may replace or remove it, even with --force"},
        {"root's file of another name", 01777, 0, 0, "notes.txt", ""},
        {"root's OUTDIR that the user may not write into", 0755, 0, 0, "notes.txt",
         "cannot make files in it: Permission denied"},
        {"the user's own frame", 01777, 0, USER, "frame-000005.png", ""},
        {"root's frame in the user's sticky OUTDIR", 01777, USER, 0, "frame-000005.png", ""},
        {"root's frame in an OUTDIR without the sticky bit", 0777, 0, 0, "frame-000005.png", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        fs::path out = scratch.path / "out";
        ASSERT_EQ(chmod(scratch.path.c_str(), 0755), 0);
        fs::create_directory(out);
        std::ofstream(out / c.name) << "kept";
        ASSERT_EQ(chown((out / c.name).c_str(), c.file_owner, c.file_owner), 0);
        ASSERT_EQ(chown(out.c_str(), c.dir_owner, c.dir_owner), 0);
        ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
        RunSetup setup;
        setup.user = USER;
        Outcome run = run_capture({"--force", "--seconds", "1", "--fps", "10", out.string()}, setup);
        if (!c.reason.empty()) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.stderr_text, "demo-capture: cannot use " + out.string() + ": " + c.reason + "\n");
            EXPECT_EQ(entries(out), std::set<std::string>{c.name});
            EXPECT_EQ(file_bytes(out / c.name), "kept");
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.stderr_text;
        std::set<std::string> names = entries(out);
        names.erase(c.name);
        EXPECT_EQ(names.size(), std::string(c.name) == "notes.txt" ? 11u : 10u);  // audio.wav and 10 frames
        EXPECT_EQ(file_bytes(out / c.name) == "kept", std::string(c.name) == "notes.txt");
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

}  // namespace
