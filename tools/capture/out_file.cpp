// SPDX-License-Identifier: MIT
#include "out_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "message.h"
#include "temp_files.h"

static constexpr int MAX_LINKS = 40;  // the kernel's limit on links in one path
static constexpr const char* TERMINAL = "is a terminal (redirect it to a file or a pipe)";
int closed_standard_fds = 0;

// The descriptor that path names, if its directory is this process's own
// /proc/self/fd (as /dev/fd is, and /proc/PID/fd) or the main thread's
// /proc/thread-self/fd, and its name a number as the kernel writes it (no
// sign, no leading zero): else -1; NOT_A_DESCRIPTOR for any other name in
// such a directory, which names no file there.
static constexpr int NOT_A_DESCRIPTOR = -2;
static int descriptor_named(const char* path)
{
    static FileId own[2];
    struct stat st;
    for (int k = 0; k < 2; ++k)
        if (own[k].ino == 0 && stat(k == 0 ? "/proc/self/fd" : "/proc/thread-self/fd", &st) == 0)
            own[k] = FileId{st.st_dev, st.st_ino};
    char dir[PATH_MAX];
    const char* last = std::strrchr(path, '/');
    std::size_t digits = last ? std::strspn(last + 1, "0123456789") : 0;
    parent_of(path, dir);
    if (!last || stat(dir, &st) != 0)
        return -1;
    FileId id{st.st_dev, st.st_ino};
    if (!(id == own[0] || id == own[1]))
        return -1;
    bool number = digits > 0 && digits <= 9 && last[1 + digits] == '\0' && (digits == 1 || last[1] != '0');
    return number ? std::atoi(last + 1) : NOT_A_DESCRIPTOR;
}

// path with each symbolic link at its end replaced by what it names, into
// out (PATH_MAX): the name that a shell redirection would create or replace;
// or, where a link or the path itself names one of the process's
// descriptors, that descriptor in *fd (else -1).
static const char* follow_links(const char* path, char* out, int* fd)
{
    std::snprintf(out, PATH_MAX, "%s", path);
    for (int hops = 0; hops < MAX_LINKS; ++hops) {
        char target[PATH_MAX], joined[PATH_MAX];
        if ((*fd = descriptor_named(out)) == NOT_A_DESCRIPTOR)
            return std::strerror(ENOENT);
        if (*fd >= 0)
            return nullptr;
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

// f is the process's descriptor fd, written into as it stands ("-" is 1).
// Only one it was started with is the caller's: every descriptor it opens
// itself is close-on-exec (the standard ones on /dev/null are told by
// closed_standard_fds), and none it was started with can be, since exec
// closes those.
static const char* take_descriptor(OutFile* f, int fd)
{
    struct stat st;
    int flags = fcntl(fd, F_GETFL), fd_flags = fcntl(fd, F_GETFD);
    if ((fd <= 2 && (closed_standard_fds & 1 << fd)) || flags < 0 || fd_flags < 0 || (fd_flags & FD_CLOEXEC))
        return "is closed";
    if ((flags & O_ACCMODE) == O_RDONLY)
        return "is open for reading only";
    f->fd = fd;
    f->descriptor = true;
    fstat(fd, &st);
    f->id = FileId{st.st_dev, st.st_ino};
    f->regular = S_ISREG(st.st_mode);
    return S_ISDIR(st.st_mode) ? "is a directory" : isatty(fd) ? TERMINAL : nullptr;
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

// Null, or why f cannot be made in its directory dir or renamed over the
// file it replaces: what would otherwise fail only at the end of the run,
// once every frame is rendered. A shell's > writes into the old file
// itself, which these rules do not stop.
static const char* unreplaceable(const OutFile* f, const char* dir, const struct stat& dir_st)
{
    static char reason[MESSAGE_BYTES];
    char shown[MESSAGE_BYTES / 2];
    static constexpr const char* RENAMED = "(a shell's > would write into the file itself; demo-capture makes a "
                                           "new file and renames it over the old)";
    visible(dir, shown, sizeof shown);
    if (faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) != 0) {
        if (f->replaces && errno == EACCES)
            std::snprintf(reason, sizeof reason, "cannot be replaced: the directory %s is not writable %s", shown,
                          RENAMED);
        else
            std::snprintf(reason, sizeof reason, "cannot make a file in %s: %s", shown, std::strerror(errno));
        return reason;
    }
    if (f->replaces && !may_replace(dir_st, f->owner)) {
        std::snprintf(reason, sizeof reason,
                      "is another user's file in the sticky directory %s: only its owner or the directory's may "
                      "replace it %s",
                      shown, RENAMED);
        return reason;
    }
    return nullptr;
}

const char* out_file_check(OutFile* f, bool force)
{
    struct stat st, named;
    char resolved[PATH_MAX], dir[PATH_MAX];
    int fd = STDOUT_FILENO;
    const char* why = std::strcmp(f->path, "-") == 0 ? nullptr : follow_links(f->path, resolved, &fd);
    if (why || fd >= 0)
        return why ? why : take_descriptor(f, fd);
    // The kernel's own walk, under its rules for links, says what is there.
    bool exists = stat(f->path, &st) == 0;
    f->id = exists ? FileId{st.st_dev, st.st_ino} : FileId{};
    why = exists || errno == ENOENT ? nullptr : std::strerror(errno);
    if (!why && ((exists && S_ISDIR(st.st_mode)) || f->path[std::strlen(f->path) - 1] == '/'))
        why = "is a directory";
    if (why)
        return why;
    // Written directly: what is not a regular file, or what a link names
    // without a path (a socket's or pipe's magic link).
    bool same = exists ? stat(resolved, &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino
                       : lstat(resolved, &named) != 0;
    f->waits = exists && S_ISFIFO(st.st_mode);
    f->regular = exists && S_ISREG(st.st_mode);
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
    struct stat dir_st;
    fstat(f->dir_fd, &dir_st);
    f->dir_id = FileId{dir_st.st_dev, dir_st.st_ino};
    if ((why = unreplaceable(f, dir, dir_st)))
        return why;
    // As the shell's > refuses it: a file the process may not write into.
    if (exists && !force && faccessat(AT_FDCWD, resolved, W_OK, AT_EACCESS) != 0 && errno == EACCES)
        return "Permission denied (--force replaces it)";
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
    return f->descriptor || close(f->fd) == 0 ? nullptr : std::strerror(errno);
}
