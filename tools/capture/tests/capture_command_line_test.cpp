// SPDX-License-Identifier: MIT
// The command line as the program takes it, what it says of each failure,
// and its progress line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_files.h"

namespace fs = std::filesystem;
using namespace capture_files;

namespace {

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
        std::string expected;    // the first line of standard error
        std::vector<int> closed = {};  // descriptors closed at the start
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
        // Nowhere to write: standard output closed, as for --gif -.
        {{"--help"}, nullptr, 1, "cannot write the help: standard output is closed", {1}},
        {{"--version"}, nullptr, 1, "cannot write the version: standard output is closed", {1}},
        // Descriptor 3 is the tool's own OUTDIR, none of the caller's.
        {{"--gif", "/dev/fd/3", "@/out"}, nullptr, 1, "cannot write /dev/fd/3: is closed", {3}},
        // Names in /dev/fd that the kernel gives no descriptor, as the shell finds them.
        {{"--gif", "/dev/fd/01"}, nullptr, 1, "cannot write /dev/fd/01: No such file or directory"},
        {{"--gif", "/proc/self/fd/+1"}, nullptr, 1, "cannot write /proc/self/fd/+1: No such file or directory"},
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
        setup.closed = c.closed;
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

}  // namespace
