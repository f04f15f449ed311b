// SPDX-License-Identifier: MIT
// A single FILE, taken as the shell's redirection takes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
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
    fs::create_symlink("/dev/stdout", scratch.path / "so.mp4");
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
        EXPECT_EQ(entries(scratch.path), (std::set<std::string>{"log.txt", "so.gif", "so.mkv", "so.mp4"}));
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
        // An MP4 too: a regular file, but not one by its own name.
        for (const char* name : {"so.mkv", "so.mp4"}) {
            run = run_capture({"--seconds", "0.2", "--video", (scratch.path / name).string()}, setup);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.stderr_text, "demo-capture: cannot write " + (scratch.path / name).string() +
                                           ": is open as a regular file: a video goes to a file by its own name, or "
                                           "to a pipe or device\n");
        }
        close(fd);
        EXPECT_EQ(file_bytes(log), gif);
    }
}

// A regular file that the user may not write into is refused, as > refuses
// it, and kept; --force replaces it, keeping its mode and owner. A video
// too: the writer opens its file again by name (MP4 reads itself back), so
// it stays writable by its owner until it is complete.
TEST(CaptureFile, ReadOnlyFileIsRefusedUnlessForce)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as another user";
    constexpr uid_t USER = 65534;
    for (const char* name : {"demo.gif", "demo.mkv", "demo.mp4", "demo.webm"}) {
        SCOPED_TRACE(name);
        bool gif = std::strstr(name, ".gif") != nullptr;
        if (!gif && !CAPTURE_HAS_VIDEO)
            continue;
        ScratchDir scratch;
        ASSERT_EQ(chown(scratch.path.c_str(), USER, USER), 0);
        fs::path file = scratch.path / name;
        std::ofstream(file) << "kept";
        ASSERT_EQ(chown(file.c_str(), USER, USER), 0);
        ASSERT_EQ(chmod(file.c_str(), 0444), 0);
        RunSetup setup;
        setup.user = USER;
        std::vector<std::string> args{"--seconds", "0.1", "--fps", "10", gif ? "--gif" : "--video", file.string()};
        Outcome run = run_capture(args, setup);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.stderr_text,
                  "demo-capture: cannot write " + file.string() + ": Permission denied (--force replaces it)\n");
        EXPECT_EQ(file_bytes(file), "kept");
        args.insert(args.begin(), "--force");
        run = run_capture(args, setup);
        ASSERT_EQ(run.status, 0) << run.stderr_text;
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        EXPECT_EQ(st.st_uid, USER);
        if (gif) {
            EXPECT_EQ(file_bytes(file).rfind("GIF89a", 0), 0u);
        } else {
#if CAPTURE_HAS_VIDEO
            DecodedVideo d = read_video(file.string());
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_EQ(d.frames.size(), 1u);
#endif
        }
        EXPECT_EQ(entries(scratch.path), std::set<std::string>{name});
    }
}

// A file that the rename into place could not replace is refused before a
// frame is rendered (OUTDIR stays empty), naming the cause: another
// user's file in a sticky directory, a directory the user may not write.
// A shell's > would write into such a file; the message says why this
// tool does not. "@" stands for the shared directory.
TEST(CaptureFile, WhatTheRenameCouldNotReplaceIsRefusedAtOnce)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as another user";
    constexpr uid_t USER = 65534;
    static constexpr const char* RENAMED =
        " (a shell's > would write into the file itself; demo-capture makes a new file and renames it over the old)";
    struct Case {
        const char* what;
        mode_t dir_mode;
        uid_t dir_owner, file_owner;  // file_owner 1: no file there
        const char* name;             // .gif, or a video's ending
        std::string reason;           // "": written
    } cases[] = {
        {"root's file in a sticky directory", 01777, 0, 0, "s.gif",
         "is another user's file in the sticky directory @: only its owner or the directory's may replace it" +
             std::string(RENAMED)},
        {"a video there", 01777, 0, 0, "s.mkv",
         "is another user's file in the sticky directory @: only its owner or the directory's may replace it" +
             std::string(RENAMED)},
        {"the user's own file there", 01777, 0, USER, "s.gif", ""},
        {"root's file in the user's sticky directory", 01777, USER, 0, "s.gif", ""},
        {"root's file in a directory without the sticky bit", 0777, 0, 0, "s.gif", ""},
        {"a file in a directory the user may not write", 0755, 0, 0, "s.gif",
         "cannot be replaced: the directory @ is not writable" + std::string(RENAMED)},
        {"a new file there", 0755, 0, 1, "s.gif", "cannot make a file in @: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::strstr(c.name, ".gif") == nullptr && !CAPTURE_HAS_VIDEO)
            continue;
        ScratchDir scratch;
        fs::path shared = scratch.path / "shared", file = shared / c.name, out = scratch.path / "out";
        ASSERT_EQ(chown(scratch.path.c_str(), USER, USER), 0);
        fs::create_directory(shared);
        if (c.file_owner != 1) {
            std::ofstream(file) << "kept";
            ASSERT_EQ(chown(file.c_str(), c.file_owner, c.file_owner), 0);
            ASSERT_EQ(chmod(file.c_str(), 0666), 0);
        }
        ASSERT_EQ(chown(shared.c_str(), c.dir_owner, c.dir_owner), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.dir_mode), 0);
        RunSetup setup;
        setup.user = USER;
        bool gif = std::strstr(c.name, ".gif") != nullptr;
        Outcome run = run_capture({"--seconds", "1", "--fps", "10", gif ? "--gif" : "--video", file.string(),
                                   out.string()},
                                  setup);
        if (c.reason.empty()) {
            EXPECT_EQ(run.status, 0) << run.stderr_text;
            EXPECT_EQ(file_bytes(file).rfind("GIF89a", 0), 0u);
            EXPECT_EQ(check_complete_run_of_frames(out), 10);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.stderr_text, "demo-capture: cannot write " + file.string() + ": " +
                                           placed(c.reason, shared) + "\n");
            EXPECT_EQ(entries(scratch.path), std::set<std::string>{"shared"});
            if (c.file_owner != 1) {
                EXPECT_EQ(file_bytes(file), "kept");
            }
        }
        EXPECT_EQ(entries(shared).size(), c.file_owner == 1 && !c.reason.empty() ? 0u : 1u);
    }
}

}  // namespace
