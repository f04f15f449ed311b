// SPDX-License-Identifier: MIT
// Runs the real demo-capture (DEMO_CAPTURE, the path the test target
// defines) as a child process and collects its status and standard error.
// For the capture tests and the video tests alike.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

using namespace scratch;

namespace fs = std::filesystem;

struct Outcome {
    int status;          // exit status, or 128 + signal
    std::string stderr_text;
};

// How a capture is started, besides its arguments.
struct RunSetup {
    rlim_t file_limit = 0;            // RLIMIT_FSIZE in bytes, when > 0
    bool output_to_closed_pipe = false;  // stdout and stderr: a pipe nobody reads
    const char* stdout_path = nullptr;   // stdout opened for writing, e.g. /dev/full
    int stdout_fd = -1;               // stdout: this descriptor of the test, when >= 0
    std::vector<int> closed;          // descriptors closed at the start
    std::vector<int> ignored;         // signals ignored from the start, as nohup does
    int umask_value = -1;             // the umask, when >= 0
    uid_t user = 0;                   // run as this user and group, when > 0 (from root)
    rlim_t process_limit = 0;         // RLIMIT_NPROC (threads count), when > 0
    rlim_t memory_limit = 0;          // RLIMIT_AS in bytes, when > 0
    rlim_t descriptor_limit = 0;      // RLIMIT_NOFILE, when > 0; then only 0, 1 and 2 are open
    int cpus = 0;                     // runs on CPUs 0 .. cpus - 1 only, when > 0
    const char* program = DEMO_CAPTURE;  // the build of demo-capture to run
};

struct Started {
    pid_t pid;
    std::string err_path;  // where stderr goes, unless to a closed pipe
};

inline Started start_capture(const std::vector<std::string>& args, const RunSetup& setup = {})
{
    char err_path[] = "/tmp/capture-stderr-XXXXXX";
    int err_fd = mkstemp(err_path);
    int pipe_fds[2] = {-1, -1};
    if (setup.output_to_closed_pipe && pipe(pipe_fds) != 0)
        std::abort();
    // The reader goes before the fork: no process may hold it while the
    // capture writes, or the write could succeed.
    if (setup.output_to_closed_pipe)
        close(pipe_fds[0]);
    pid_t pid = fork();
    if (pid == 0) {
        if (setup.file_limit > 0) {
            struct rlimit r{setup.file_limit, setup.file_limit};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        if (setup.process_limit > 0) {
            struct rlimit r{setup.process_limit, setup.process_limit};
            setrlimit(RLIMIT_NPROC, &r);
        }
        if (setup.memory_limit > 0) {
            struct rlimit r{setup.memory_limit, setup.memory_limit};
            setrlimit(RLIMIT_AS, &r);
        }
        if (setup.descriptor_limit > 0) {
            struct rlimit r{setup.descriptor_limit, setup.descriptor_limit};
            setrlimit(RLIMIT_NOFILE, &r);
        }
        std::signal(SIGPIPE, SIG_DFL);
        if (setup.cpus > 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int c = 0; c < setup.cpus; ++c)
                CPU_SET(c, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        if (setup.umask_value >= 0)
            umask(static_cast<mode_t>(setup.umask_value));
        if (setup.user > 0 && (setgroups(0, nullptr) != 0 || setgid(setup.user) != 0 ||
                               setuid(setup.user) != 0))
            _exit(126);
        for (int sig : setup.ignored)
            std::signal(sig, SIG_IGN);
        if (setup.output_to_closed_pipe) {
            dup2(pipe_fds[1], STDOUT_FILENO);
            dup2(pipe_fds[1], STDERR_FILENO);
        } else {
            dup2(err_fd, STDERR_FILENO);
        }
        if (setup.stdout_path) {
            int out = open(setup.stdout_path, O_WRONLY);
            dup2(out, STDOUT_FILENO);
        }
        if (setup.stdout_fd >= 0)
            dup2(setup.stdout_fd, STDOUT_FILENO);
        for (int fd : setup.closed)
            close(fd);
        if (setup.descriptor_limit > 0)
            close_range(3, ~0u, 0);
        std::vector<char*> argv{const_cast<char*>(setup.program)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(setup.program, argv.data());
        _exit(127);
    }
    close(err_fd);
    if (setup.output_to_closed_pipe)
        close(pipe_fds[1]);
    return {pid, err_path};
}

inline Outcome finish_capture(const Started& started)
{
    int status = 0;
    waitpid(started.pid, &status, 0);
    std::ifstream in(started.err_path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(started.err_path.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text.str()};
}

inline Outcome run_capture(const std::vector<std::string>& args, const RunSetup& setup = {})
{
    return finish_capture(start_capture(args, setup));
}

// finish_capture, if the capture ends within seconds; else it is killed
// and the status is -1.
inline Outcome finish_within(const Started& started, int seconds)
{
    int status = 0;
    pid_t ended = 0;
    for (int wait = 0; wait < seconds * 100 && (ended = waitpid(started.pid, &status, WNOHANG)) == 0; ++wait)
        usleep(10000);
    if (ended == 0) {
        kill(started.pid, SIGKILL);
        finish_capture(started);
        return {-1, "still running after " + std::to_string(seconds) + " s"};
    }
    std::ifstream in(started.err_path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(started.err_path.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text.str()};
}

// Runs demo-capture with standard error on a terminal columns wide: its
// status and every byte it wrote there (status -1 if no terminal can be had).
inline Outcome run_on_terminal(const std::vector<std::string>& args, unsigned short columns)
{
    int master, slave;
    struct winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        return {-1, "openpty failed"};
    struct termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);  // the bytes as written, no newline translation
    tcsetattr(slave, TCSANOW, &raw);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(DEMO_CAPTURE)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(DEMO_CAPTURE, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(master);
    close(slave);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text};
}

}  // namespace
