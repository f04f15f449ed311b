// SPDX-License-Identifier: MIT
#include "out_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "temp_files.h"

static constexpr int MAX_LINKS = 40;  // the kernel's limit on links in one path
static constexpr const char* TERMINAL = "is a terminal (redirect it to a file or a pipe)";
static bool no_stdout = false;  // descriptor 1 was closed at the start

void open_standard_fds()
{
    int fd;
    no_stdout = fcntl(STDOUT_FILENO, F_GETFD) < 0;
    while ((fd = open("/dev/null", O_RDWR)) >= 0 && fd <= 2) {
    }
    if (fd > 2)
        close(fd);
}

// path with each symbolic link at its end replaced by what it names, into
// out (PATH_MAX): the name that a shell redirection would create or replace.
static const char* follow_links(const char* path, char* out)
{
    std::snprintf(out, PATH_MAX, "%s", path);
    for (int hops = 0; hops < MAX_LINKS; ++hops) {
        char target[PATH_MAX], joined[PATH_MAX];
        ssize_t n = readlink(out, target, sizeof target - 1);
        if (n < 0)
            return errno == EINVAL || errno == ENOENT ? nullptr : std::strerror(errno);
        target[n] = '\0';
        parent_of(out, joined);
        // A relative target follows the link's directory.
        int length = target[0] == '/' ? std::snprintf(out, PATH_MAX, "%s", target)
                                      : std::snprintf(out, PATH_MAX, "%s/%s", joined, target);
        if (length >= PATH_MAX)
            return std::strerror(ENAMETOOLONG);
    }
    return std::strerror(ELOOP);
}

const char* out_file_shown(const OutFile& f)
{
    return std::strcmp(f.path, "-") == 0 ? "standard output" : f.path;
}

// A device is opened at once, without waiting, to tell a terminal.
static const char* open_device(OutFile* f)
{
    f->fd = open(f->path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f->fd < 0)
        return std::strerror(errno);
    if (isatty(f->fd))
        return TERMINAL;
    fcntl(f->fd, F_SETFL, fcntl(f->fd, F_GETFL) & ~O_NONBLOCK);
    return nullptr;
}

const char* out_file_check(OutFile* f)
{
    static int next_slot = AUDIO_TEMP + 1;
    f->slot = next_slot++;
    struct stat st, named;
    if (std::strcmp(f->path, "-") == 0) {
        if (no_stdout)
            return "is closed";
        f->fd = STDOUT_FILENO;
        fstat(f->fd, &st);
        f->id = FileId{st.st_dev, st.st_ino};
        return isatty(f->fd) ? TERMINAL : nullptr;
    }
    // The kernel's own walk, under its rules for links, says what is there.
    bool exists = stat(f->path, &st) == 0;
    f->id = exists ? FileId{st.st_dev, st.st_ino} : FileId{};
    char resolved[PATH_MAX], dir[PATH_MAX];
    const char* why = exists || errno == ENOENT ? nullptr : std::strerror(errno);
    if (!why && ((exists && S_ISDIR(st.st_mode)) || f->path[std::strlen(f->path) - 1] == '/'))
        why = "is a directory";
    if (why || (why = follow_links(f->path, resolved)))
        return why;
    // Written directly: what is not a regular file, or what a link names
    // without a path (/dev/stdout to a pipe).
    bool same = exists ? stat(resolved, &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino
                       : lstat(resolved, &named) != 0;
    if (exists && (!S_ISREG(st.st_mode) || !same))
        return S_ISCHR(st.st_mode) ? open_device(f) : nullptr;
    const char* last = std::strrchr(resolved, '/');
    last = last ? last + 1 : resolved;
    if (!same || std::strlen(last) >= sizeof f->name)
        return std::strerror(same ? ENAMETOOLONG : ENOENT);
    std::snprintf(f->name, sizeof f->name, "%s", last);
    f->replaces = exists;
    f->mode = st.st_mode & 0777;
    f->owner = st.st_uid;
    f->group = st.st_gid;
    parent_of(resolved, dir);
    if ((f->dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0)
        return errno == ENOENT ? no_directory(resolved) : std::strerror(errno);
    fstat(f->dir_fd, &st);
    f->dir_id = FileId{st.st_dev, st.st_ino};
    return nullptr;
}

const char* out_file_clash(const OutFile& f)
{
    char name[NAME_MAX + 1];
    if (outdir_fd < 0)
        return nullptr;
    if (f.id == outdir_id)
        return "is OUTDIR itself";
    bool own = f.dir_fd >= 0 ? f.dir_id == outdir_id && (is_own_name(f.name) ||
                                                           (temp_name_of(f.name, name) && is_own_name(name)))
                             : outdir_holds(f.id);
    return own ? "is one of the files that the capture writes into OUTDIR" : nullptr;
}

bool out_files_clash(const OutFile& a, const OutFile& b)
{
    return a.id == b.id || (a.dir_fd >= 0 && a.dir_id == b.dir_id && std::strcmp(a.name, b.name) == 0);
}

// With force removes the temporary files that killed captures left of f.
static void remove_left_over(OutFile* f)
{
    auto remove = [](const char* entry, void* data) {
        const auto* file = static_cast<const OutFile*>(data);
        if (temp_of(entry, file->name))
            temp_left_over(file->dir_fd, entry, true);
        return false;
    };
    each_entry(f->dir_fd, remove, f);
}

const char* out_file_open(OutFile* f, bool force)
{
    const char* why = nullptr;
    if (f->fd >= 0)
        return nullptr;
    if (f->dir_fd < 0) {
        f->fd = open(f->path, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        return f->fd < 0 ? std::strerror(errno) : nullptr;
    }
    if (force)
        remove_left_over(f);
    f->fd = temp_create(f->slot, f->dir_fd, f->name, &why);
    // Before a byte is written, so that it is never more open than the file
    // it replaces; writable by its owner until it is complete, since the
    // video's muxer opens it again by name. The group alone where the owner
    // cannot be given away.
    if (f->fd >= 0 && f->replaces) {
        if (fchown(f->fd, f->owner, f->group) != 0 && fchown(f->fd, static_cast<uid_t>(-1), f->group) != 0) {
            // Neither may be given: the process's own, as for a new file.
        }
        fchmod(f->fd, f->mode | S_IRUSR | S_IWUSR);
    }
    return why;
}

const char* out_file_commit(OutFile* f)
{
    if (f->dir_fd >= 0)
        return f->replaces && fchmod(f->fd, f->mode) != 0 ? std::strerror(errno) : temp_commit(f->slot);
    return f->fd == STDOUT_FILENO || close(f->fd) == 0 ? nullptr : std::strerror(errno);
}
