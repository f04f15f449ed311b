#include "outdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static constexpr int PATH_BYTES = 4096;

// The temporary file being written ("" when none): read by the signal handler.
static char temp_path[PATH_BYTES];
static char final_path[PATH_BYTES];
static volatile std::sig_atomic_t temp_open = 0;

static void remove_temp_and_die(int sig)
{
    if (temp_open)
        unlink(temp_path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

static void catch_signals()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_temp_and_die;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // Past a file size limit a write should fail and be reported, not kill
    // the process with the temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

const char* prepare_outdir(const char* dir, bool force)
{
    catch_signals();
    if (std::strlen(dir) + 64 >= PATH_BYTES)
        return "path too long";
    if (mkdir(dir, 0777) == 0)
        return nullptr;
    if (errno != EEXIST)
        return std::strerror(errno);
    struct stat st;
    if (stat(dir, &st) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "exists and is not a directory";
    DIR* d = opendir(dir);
    if (!d)
        return std::strerror(errno);
    bool empty = true;
    while (struct dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(d);
    if (!empty && !force)
        return "is not empty (--force writes into it, replacing the capture's files)";
    return nullptr;
}

int open_temp(const char* dir, const char* name, const char** why)
{
    std::snprintf(final_path, sizeof final_path, "%s/%s", dir, name);
    std::snprintf(temp_path, sizeof temp_path, "%s/.%s.XXXXXX", dir, name);
    // Set before mkstemp fills in the name: unlinking a name that does not
    // exist yet is harmless.
    temp_open = 1;
    int fd = mkstemp(temp_path);
    if (fd < 0) {
        temp_open = 0;
        *why = std::strerror(errno);
        return -1;
    }
    // mkstemp creates the file 0600; a finished capture is meant to be shared.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
        *why = std::strerror(errno);
        close(fd);
        discard_temp();
        return -1;
    }
    return fd;
}

const char* commit_temp()
{
    if (rename(temp_path, final_path) != 0) {
        const char* why = std::strerror(errno);
        discard_temp();
        return why;
    }
    temp_open = 0;
    return nullptr;
}

void discard_temp()
{
    unlink(temp_path);
    temp_open = 0;
}

const char* target_path()
{
    return final_path;
}
