// SPDX-License-Identifier: MIT
#include "outdir.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "message.h"
#include "temp_files.h"

int outdir_fd = -1;
FileId outdir_id;
static char reason[MESSAGE_BYTES];

bool is_own_name(const char* name)
{
    std::size_t length = std::strlen(name), digits = length > 6 ? std::strspn(name + 6, "0123456789") : 0;
    return std::strcmp(name, "audio.wav") == 0 ||
           (std::strncmp(name, "frame-", 6) == 0 && digits >= 6 && digits + 10 == length &&
            std::strcmp(name + 6 + digits, ".png") == 0);
}

// A temporary name of one of the own names.
static bool is_own_temp(const char* entry)
{
    char name[NAME_MAX + 1];
    return temp_name_of(entry, name) && is_own_name(name);
}

// With force removes what killed captures left; without, names in found
// (NAME_MAX + 1) such a file if there is one, else any entry.
struct Scan {
    bool force, found_left;
    char found[NAME_MAX + 1];
};

static bool scan_entry(const char* entry, void* data)
{
    auto* s = static_cast<Scan*>(data);
    bool left = is_own_temp(entry) && temp_left_over(outdir_fd, entry, s->force);
    if (!s->force && (left || !s->found[0])) {
        std::snprintf(s->found, sizeof s->found, "%s", entry);
        s->found_left = left;
    }
    return s->found_left;
}

// With force, in a sticky OUTDIR: the first of the capture's own names
// there that the rename into place could not replace, another user's file
// (or that --force could not remove, a frame past the new last).
struct Foreign {
    struct stat dir;
    char found[NAME_MAX + 1];
};

static bool foreign_entry(const char* entry, void* data)
{
    auto* f = static_cast<Foreign*>(data);
    struct stat st;
    if (is_own_name(entry) && fstatat(outdir_fd, entry, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !may_replace(f->dir, st.st_uid))
        std::snprintf(f->found, sizeof f->found, "%s", entry);
    return f->found[0] != '\0';
}

const char* open_outdir(const char* dir, bool force)
{
    bool made = mkdir(dir, 0777) == 0;
    if (!made && errno != EEXIST)
        return errno == ENOENT ? no_directory(dir) : std::strerror(errno);
    char target[PATH_MAX], shown[MESSAGE_BYTES / 2];
    if ((outdir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) {
        ssize_t n = errno != ENOENT ? -1 : readlink(dir, target, sizeof target - 1);
        if (n < 0)
            return errno == ENOTDIR ? "exists and is not a directory" : std::strerror(errno);
        target[n] = '\0';
        std::snprintf(reason, sizeof reason, "is a symbolic link to %s, which does not exist",
                      visible(target, shown, sizeof shown));
        return reason;
    }
    struct stat st;
    fstat(outdir_fd, &st);
    outdir_id = FileId{st.st_dev, st.st_ino};
    // Held on the directory itself, so that no lock file is in anyone's way;
    // it ends with the process. Without lock support (ENOLCK) it goes on unlocked.
    if (flock(outdir_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return "is in use by another demo-capture (it holds a lock on the directory)";
    // Only now is a directory this run made its own to remove again: a
    // capture that made it and lost the lock to another leaves it be.
    if (made)
        temp_made_dir(dir);
    // What would otherwise fail only at audio.wav or a frame; before --force
    // removes anything.
    if (faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) != 0) {
        std::snprintf(reason, sizeof reason, "cannot make files in it: %s", std::strerror(errno));
        return reason;
    }
    Foreign foreign{st, ""};
    if (force && (st.st_mode & S_ISVTX) && !each_entry(outdir_fd, foreign_entry, &foreign) && foreign.found[0]) {
        std::snprintf(reason, sizeof reason,
                      "holds %s, another user's file in this sticky directory: only its owner or the directory's "
                      "may replace or remove it, even with --force",
                      visible(foreign.found, shown, sizeof shown));
        return reason;
    }
    Scan scan{force, false, ""};
    if (const char* why = each_entry(outdir_fd, scan_entry, &scan))
        return why;
    if (!scan.found[0])
        return nullptr;
    std::snprintf(reason, sizeof reason, "is not empty: it holds %s%s", visible(scan.found, shown, sizeof shown),
                  scan.found_left
                      ? ", left by a capture that was killed (--force removes it and writes into the directory)"
                      : " (--force writes into it, replacing the capture's files)");
    return reason;
}

struct Holds {
    FileId id;
    bool held;
};

static bool holds_entry(const char* entry, void* data)
{
    auto* h = static_cast<Holds*>(data);
    struct stat st;
    h->held = (is_own_name(entry) || is_own_temp(entry)) && fstatat(outdir_fd, entry, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
              h->id == FileId{st.st_dev, st.st_ino};
    return h->held;
}

bool outdir_holds(const FileId& id)
{
    Holds h{id, false};
    return outdir_fd >= 0 && id.ino != 0 && !each_entry(outdir_fd, holds_entry, &h) && h.held;
}

// The number of frame name entry, or -1 when entry is not the name that
// frame_name gives that number (six digits or more, no extra leading zero).
static std::int64_t frame_number(const char* entry)
{
    if (!is_own_name(entry) || entry[0] != 'f')
        return -1;
    std::size_t digits = std::strlen(entry) - 10;  // is_own_name: "frame-" digits ".png"
    if (digits > 18 || (digits > 6 && entry[6] == '0'))
        return -1;
    return std::strtoll(entry + 6, nullptr, 10);
}

void outdir_remove_frames_from(std::int64_t first)
{
    auto remove = [](const char* entry, void* data) {
        if (frame_number(entry) >= *static_cast<std::int64_t*>(data))
            unlinkat(outdir_fd, entry, 0);
        return false;
    };
    each_entry(outdir_fd, remove, &first);
}
