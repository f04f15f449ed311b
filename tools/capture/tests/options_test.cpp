// SPDX-License-Identifier: MIT
// parse_options in-process: every bound of every option, what each refusal
// says, and the counts it derives. What the program does with a refusal
// (the usage, status 2, nothing made) is capture_command_line_test's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "options.h"

namespace {

// Holds one parse's outcome together with the strings it refers to. The unique_ptr makes it
// move-only, and a move hands over the vector without moving its strings, so the pointers in o
// stay valid for as long as the Parsed that owns them.
struct Parsed {
    bool ok;
    std::string why;  // the reason, or for --version the line
    CaptureOptions o;
    // Set for --version as well as --help; why tells the two apart, being empty after --help.
    bool help;
    std::unique_ptr<std::vector<std::string>> args;  // what o's names point into
};

// Builds an argv like main's from the words given, runs parse_options over it and keeps the
// strings alive in the result. The program name is added here, so the tables list only what
// follows it.
Parsed parse(const std::vector<std::string>& given)
{
    Parsed p{};
    p.args = std::make_unique<std::vector<std::string>>(given);
    // Inserting at the front shifts the other strings, so it must come before any pointer to their
    // characters is taken.
    p.args->insert(p.args->begin(), "/usr/bin/demo-capture");
    std::vector<char*> argv;
    // Taken by non-const reference: data() must give a writable char* into the strings that p.args
    // owns, not into a copy that dies with each pass.
    for (std::string& a : *p.args)
        argv.push_back(a.data());
    // As for main, argv[argc] is null. The count passed below is that of args, which leaves this
    // entry out.
    argv.push_back(nullptr);
    const char* why = nullptr;
    p.ok = parse_options(static_cast<int>(p.args->size()), argv.data(), &p.o, &p.help, &why);
    // A std::string cannot be built from a null pointer, so no reason becomes the empty string.
    p.why = why ? why : "";
    return p;
}

// Refusals, each with its one line.
TEST(Options, RefusalsSayWhatIsWrong)
{
    // Each why is the whole message, compared exactly. An abbreviated option is reported by its
    // full name (--gi as --gif), control bytes come back escaped, and the word after an option is
    // its value even if it looks like something else. The --start limits follow from 11025 samples
    // a second: 194783097 ms begins at sample 2147483644, and the 11 samples of 1 ms would pass
    // 2147483647.
    struct Case {
        std::vector<std::string> args;
        const char* why;
    } cases[] = {
        {{"--bogus", "out"}, "unknown option --bogus"},
        {{"--bo\ngus", "out"}, "unknown option --bo\\ngus"},
        {{"--fps", "out"}, "--fps out: not a whole number from 1 to 1000"},
        {{"out", "--fps"}, "--fps needs a value"},
        {{"out", "--gi"}, "--gif needs a value"},
        {{"--fps", "0", "out"}, "--fps 0: not a whole number from 1 to 1000"},
        {{"--fps", "1001", "out"}, "--fps 1001: not a whole number from 1 to 1000"},
        {{"--fps", "30x", "out"}, "--fps 30x: not a whole number from 1 to 1000"},
        {{"--fps", "3\x1b[2J", "out"}, "--fps 3\\x1b[2J: not a whole number from 1 to 1000"},
        {{"--fps", "00000000001001", "out"}, "--fps 00000000001001: not a whole number from 1 to 1000"},
        {{"--scale", "0", "out"}, "--scale 0: not a whole number from 1 to 8"},
        {{"--scale", "9", "out"}, "--scale 9: not a whole number from 1 to 8"},
        {{"--seconds", "0", "out"}, "--seconds 0: not a number of seconds from 0.001 to 86400, 3 decimals at most"},
        {{"--seconds", "-1", "out"}, "--seconds -1: not a number of seconds from 0.001 to 86400, 3 decimals at most"},
        {{"--seconds", "1.0001", "out"},
         "--seconds 1.0001: not a number of seconds from 0.001 to 86400, 3 decimals at most"},
        {{"--seconds", "1.0000", "out"},
         "--seconds 1.0000: not a number of seconds from 0.001 to 86400, 3 decimals at most"},
        {{"--seconds", "1e3", "out"}, "--seconds 1e3: not a number of seconds from 0.001 to 86400, 3 decimals at most"},
        {{"--seconds", "86400.001", "out"},
         "--seconds 86400.001: not a number of seconds from 0.001 to 86400, 3 decimals at most"},
        {{"--start", "-5", "out"}, "--start -5: not a whole number of milliseconds from 0 to 194783096"},
        {{"--start", "2147483648", "out"},
         "--start 2147483648: not a whole number of milliseconds from 0 to 194783096"},
        {{"--start", "194783097", "--seconds", "0.001", "out"},
         "--start 194783097: not a whole number of milliseconds from 0 to 194783096"},
        {{"--start", "194700000", "--seconds", "86400", "out"},
         "--start 194700000 with --seconds 86400.000: the audio would run past sample 2147483647 (about 54 h 6 min "
         "from the start)"},
        {{"--start", "2147483647", "--seconds", "0.002", "--fps", "1000", "--gif", "a.gif"},
         "--start 2147483647 with --seconds 0.002: the frames would run past 2147483647 ms"},
        {{"--video", "v.mkv", "--start", "194783081", "--seconds", "0.001"},
         "--start 194783081: not a whole number of milliseconds from 0 to 194783080"},
        {{"--video", "v.mkv", "--fps", "1", "--start", "194782098", "--seconds", "0.001"},
         "--start 194782098: not a whole number of milliseconds from 0 to 194782097"},
        {{"--jobs", "0", "out"}, "--jobs 0: not a whole number from 1 to 64"},
        {{"--jobs", "65", "out"}, "--jobs 65: not a whole number from 1 to 64"},
        {{"--jobs", "-2", "out"}, "--jobs -2: not a whole number from 1 to 64"},
        {{"--jobs", "1.5", "out"}, "--jobs 1.5: not a whole number from 1 to 64"},
        {{"--jobs", "", "out"}, "--jobs : not a whole number from 1 to 64"},
        {{"--gif", "", "out"}, "--gif needs a file name"},
        {{"--gif", "a.gif", "--gif", "b.gif", "out"}, "--gif given twice"},
        {{"--video", "a.mkv", "--video", "b.mkv"}, "--video given twice"},
        {{"--video", "a.avi"}, "--video a.avi: not a video file name: its ending must be .mkv, .mp4 or .webm"},
        {{"--video", "dir/.mkv"}, "--video dir/.mkv: not a video file name: its ending must be .mkv, .mp4 or .webm"},
        {{"--video", "-"},
         "--video -: standard output has no ending to tell the kind by (to stream, name a FIFO .mkv or .webm)"},
        {{"--s", "1", "out"}, "option --s is ambiguous: --start, --seconds, --scale"},
        {{"--f", "out"}, "option --f is ambiguous: --fps, --force"},
        {{"--codec", "vp9", "--video", "a.webm"}, "--codec vp9: not a codec of demo-capture's: av1 (in .mp4 or .webm)"},
        {{"--codec", "AV1", "--video", "a.mp4"}, "--codec AV1: not a codec of demo-capture's: av1 (in .mp4 or .webm)"},
        {{"--codec", "av1", "out"}, "--codec av1 is for a --video FILE ending .mp4 or .webm (the .mkv is lossless FFV1)"},
        {{"--codec", "av1", "--video", "a.mkv"},
         "--codec av1 is for a --video FILE ending .mp4 or .webm (the .mkv is lossless FFV1)"},
        {{"--video", "a.webm", "--codec"}, "--codec needs a value"},
        {{"out", "extra"}, "more than one OUTDIR"},
        {{""}, "OUTDIR is an empty name"},
        {{}, "no OUTDIR given, nor --gif or --video FILE"},
        // A short option is named as such, wherever it stands and whatever
        // follows it in its cluster.
        {{"-xy", "out"}, "unknown option -x"},
        {{"o9", "-zq"}, "unknown option -z"},
        {{"-\x9b", "out"}, "unknown option -\\x9b"},
        // A value given to an option that takes none.
        {{"--force=1", "out"}, "--force takes no value"},
        {{"--help=1"}, "--help takes no value"},
        {{"--version=x"}, "--version takes no value"},
        {{"--he=1"}, "--help takes no value"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        // The arguments go into every failure message of this pass, since the rows share the same
        // two checks.
        SCOPED_TRACE(shown);
        Parsed p = parse(c.args);
        // Not fatal, so a row wrongly accepted still shows its reason below and the rows after it
        // still run.
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.why, c.why);
    }
}

// Accepted at and inside every bound, with the counts derived from them.
TEST(Options, BoundsAreTakenAndCountsDerived)
{
    struct Case {
        std::vector<std::string> args;
        // Times are in milliseconds: "0.09" seconds is 90, and without --seconds it is 10000.
        std::int64_t start_ms, seconds_ms;
        // Without their options fps is 60, scale 1 and jobs 0. A 0 for jobs can only mean that
        // none was given, as --jobs 0 is refused.
        std::int32_t fps, scale, jobs;
        // A frame that has begun counts: 90 ms at 10 fps is 0.9 of a frame and gives 1.
        std::int64_t frames;
        // The first two are rounded down from milliseconds: a start of 1 ms is sample 11 (11.025),
        // and 10 ms lasts 110 samples (110.25). made_samples differs from samples only with a
        // video, whose one frame at 60 fps needs 183 (183.75) where 1 ms needs 11. With a GIF
        // alone all three are 0.
        std::int32_t first_sample, samples, made_samples;
    } cases[] = {
        {{"out"}, 0, 10000, 60, 1, 0, 600, 0, 110250, 110250},
        // The audio ends on sample 2147483566.
        {{"--start", "194783000", "--seconds", "0.09", "--fps", "10", "out"}, 194783000, 90, 10, 1, 0, 1,
         2147482575, 992, 992},
        {{"--seconds", "0.001", "--fps", "1", "--scale", "8", "out"}, 0, 1, 1, 8, 0, 1, 0, 11, 11},
        {{"--start", "194783096", "--seconds", "0.001", "out"}, 194783096, 1, 60, 1, 0, 1, 2147483633, 11, 11},
        // Leading zeros do not count against the length of a number.
        {{"--start", "00000000001", "--seconds", "0.01", "out"}, 1, 10, 60, 1, 0, 1, 11, 110, 110},
        {{"--fps", "0000000000060", "--seconds", "000000000000.010", "out"}, 0, 10, 60, 1, 0, 1, 0, 110, 110},
        {{"--scale", "00000000000000000002", "--seconds", "0.001", "--jobs", "64", "out"}, 0, 1, 60, 2, 64, 1, 0,
         11, 11},
        {{"--seconds", "86400", "--fps", "1000", "--jobs", "1", "out"}, 0, 86400000, 1000, 1, 1, 86400000, 0,
         952560000, 952560000},
        // Without audio only the frames' times bound --start.
        {{"--start", "2147483647", "--seconds", "0.001", "--gif", "a.gif"}, 2147483647, 1, 60, 1, 0, 1, 0, 0, 0},
        // A video's sound lasts its whole frames: at 1 fps a second.
        {{"--video", "v.mkv", "--fps", "1", "--start", "194782097", "--seconds", "0.001"}, 194782097, 1, 1, 1, 0,
         1, 2147472619, 11, 11025},
        {{"--video", "V.WEBM", "--start", "194783080", "--seconds", "0.001"}, 194783080, 1, 60, 1, 0, 1,
         2147483457, 11, 183},
    };
    for (const Case& c : cases) {
        // Two words are enough to find the row; args[0] needs every row to have at least one
        // argument.
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        Parsed p = parse(c.args);
        // Fatal, because the fields mean nothing after a refusal; it ends the whole test, later
        // rows included.
        ASSERT_TRUE(p.ok) << p.why;
        // ok is also true when --help or --version ended the parse, so it alone does not show that
        // the options were taken.
        EXPECT_FALSE(p.help);
        EXPECT_EQ(p.o.start_ms, c.start_ms);
        EXPECT_EQ(p.o.seconds_ms, c.seconds_ms);
        EXPECT_EQ(p.o.fps, c.fps);
        EXPECT_EQ(p.o.scale, c.scale);
        EXPECT_EQ(p.o.jobs, c.jobs);
        EXPECT_EQ(p.o.frame_count, c.frames);
        EXPECT_EQ(p.o.first_sample, c.first_sample);
        EXPECT_EQ(p.o.sample_count, c.samples);
        EXPECT_EQ(p.o.made_samples, c.made_samples);
    }
}

// Files and flags land in their fields; --help and --version end the
// parse wherever they stand, a bad option before them still refused.
TEST(Options, FilesFlagsHelpAndVersion)
{
    // A lone "-" is taken as a name for --gif, while --video refuses it for want of an ending.
    Parsed p = parse({"--force", "--gif", "-", "--video", "v.mp4", "out"});
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_TRUE(p.o.force);
    // Compares the text, since the field points into p.args and not at this literal.
    EXPECT_STREQ(p.o.gif, "-");
    EXPECT_STREQ(p.o.video, "v.mp4");
    EXPECT_STREQ(p.o.outdir, "out");
    EXPECT_TRUE(p.o.audio);
    // An .mp4 alone does not choose AV1; only --codec av1 does.
    EXPECT_FALSE(p.o.av1);
    // The ending is matched whatever its case, unlike the codec's name, where "AV1" is refused.
    for (const char* video : {"v.mp4", "v.WebM"}) {
        // Assigning frees the previous argument strings, so no name taken from the old p.o may be
        // used after this.
        p = parse({"--codec", "av1", "--video", video});
        ASSERT_TRUE(p.ok) << p.why;
        EXPECT_TRUE(p.o.av1) << video;
    }
    p = parse({"--gif", "a.gif"});
    ASSERT_TRUE(p.ok);
    // A GIF has no sound, which is why --start may go up to 2147483647 with --gif alone.
    EXPECT_FALSE(p.o.audio);
    // An OUTDIR not given is null, not an empty name, which is refused.
    EXPECT_EQ(p.o.outdir, nullptr);
    for (const char* help : {"--help", "-h", "--he"}) {
        // The --fps 0 after the help option would be refused if it were read, so success shows
        // that the parse stopped there. No output is named either, and that is not held against
        // it.
        p = parse({"--fps", "5", help, "--fps", "0"});
        EXPECT_TRUE(p.ok && p.help && p.why.empty()) << help;
    }
    p = parse({"--version"});
    EXPECT_TRUE(p.ok && p.help);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // version itself open.
    EXPECT_EQ(p.why.rfind("demo-capture ", 0), 0u) << p.why;
    // The other order: the bad value is met first, and the --help after it does not excuse it.
    p = parse({"--fps", "0", "--help"});
    EXPECT_FALSE(p.ok);
}

}  // namespace
