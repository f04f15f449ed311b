// SPDX-License-Identifier: MIT
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>


static constexpr std::size_t SUFFIX = 6;  // random letters and digits after ".NAME."
static constexpr int MAX_LINKS = 40;  // the kernel's limit on links in one path
static constexpr char SYMBOLS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A temporary file in flight. The signal handler reads dir_fd and name once
// named is set, which happens only after the file exists.
struct Temp {
    char name[NAME_MAX + 1];        // ".NAME.XXXXXX"
    char final_name[NAME_MAX + 1];  // NAME
    int dir_fd, fd;
    std::atomic<bool> named;
};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the flags");
static Temp temps[TEMP_SLOTS];
// Threads making a file right now, and the handler's flag that no more may
// start: both sequentially consistent, so that the handler waits for every
// file it could otherwise miss.
static std::atomic<int> creating{0};
static std::atomic<bool> dying{false};
static constexpr int CAUGHT[] = {SIGINT, SIGTERM, SIGHUP};
static char reason[MESSAGE_BYTES];

static void remove_temps_and_die(int sig)
{
    dying.store(true);
    while (creating.load() != 0) {
    }
    for (Temp& t : temps)
        if (t.named.load())
            unlinkat(t.dir_fd, t.name, 0);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void catch_signals()
{
    struct sigaction action {};
    action.sa_handler = remove_temps_and_die;
    for (int sig : CAUGHT) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void block_caught_signals(sigset_t* old)
{
    sigset_t caught;
    sigemptyset(&caught);
    for (int sig : CAUGHT)
        sigaddset(&caught, sig);
    pthread_sigmask(SIG_BLOCK, &caught, old);
}

int temp_create(int slot, int dir_fd, const char* name, const char** why)
{
    Temp& t = temps[slot];
    int fd = -1;
    // The caught signals wait meanwhile, so that the handler never waits
    // for the thread it runs on.
    sigset_t old;
    block_caught_signals(&old);
    creating.fetch_add(1);
    errno = dying.load() ? EINTR : std::strlen(name) + SUFFIX + 2 > NAME_MAX ? ENAMETOOLONG : EEXIST;
    for (int attempt = 0; attempt < 100 && fd < 0 && errno == EEXIST; ++attempt) {
        // Without getrandom (an old kernel, a seccomp filter) the attempt
        // number varies the name, and O_EXCL still refuses a clash.
        unsigned char random[SUFFIX];
        char letters[SUFFIX + 1] = {};
        bool got = getrandom(random, sizeof random, 0) == static_cast<ssize_t>(sizeof random);
        for (std::size_t i = 0; i < SUFFIX; ++i) {
            std::size_t n = got ? random[i] : static_cast<std::size_t>(attempt) * SUFFIX + i;
            letters[i] = SYMBOLS[n % (sizeof SYMBOLS - 1)];
        }
        std::snprintf(t.name, sizeof t.name, ".%s.%s", name, letters);
        // Read-write: the MP4 muxer reads its file back.
        fd = openat(dir_fd, t.name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    if (fd < 0)
        *why = std::strerror(errno);
    std::snprintf(t.final_name, sizeof t.final_name, "%s", name);
    t.dir_fd = dir_fd;
    t.fd = fd;
    t.named.store(fd >= 0);
    creating.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return fd;
}

const char* temp_close(int slot)
{
    Temp& t = temps[slot];
    int closed = t.fd < 0 ? 0 : close(t.fd);
    t.fd = -1;
    return closed == 0 ? nullptr : std::strerror(errno);
}

const char* temp_commit(int slot)
{
    Temp& t = temps[slot];
    const char* why = temp_close(slot);
    if (!why && renameat(t.dir_fd, t.name, t.dir_fd, t.final_name) != 0)
        why = std::strerror(errno);
    if (why)
        unlinkat(t.dir_fd, t.name, 0);
    t.named.store(false);
    return why;
}

void temp_discard_all()
{
    for (int slot = 0; slot < TEMP_SLOTS; ++slot)
        if (temps[slot].named.load()) {
            temp_close(slot);
            unlinkat(temps[slot].dir_fd, temps[slot].name, 0);
            temps[slot].named.store(false);
        }
}

// ---- OUTDIR

int outdir_fd = -1;
bool outdir_made = false;
static FileId outdir_id;

// audio.wav, frame-NNNNNN.png (six digits or more)
static bool is_own_name(const char* name)
{
    std::size_t length = std::strlen(name), digits = length > 6 ? std::strspn(name + 6, "0123456789") : 0;
    return std::strcmp(name, "audio.wav") == 0 ||
           (std::strncmp(name, "frame-", 6) == 0 && digits >= 6 && digits + 10 == length &&
            std::strcmp(name + 6 + digits, ".png") == 0);
}

// NAME of ".NAME.XXXXXX" into middle, or false if name is no temporary name.
static bool temp_name_of(const char* name, char* middle)
{
    std::size_t length = std::strlen(name);
    if (name[0] != '.' || length < SUFFIX + 3 || name[length - SUFFIX - 1] != '.' ||
        std::strspn(name + length - SUFFIX, SYMBOLS) != SUFFIX)
        return false;
    std::snprintf(middle, NAME_MAX + 1, "%.*s", static_cast<int>(length - SUFFIX - 2), name + 1);
    return true;
}

// A regular file ".NAME.XXXXXX" in dir_fd for NAME base (any own name if
// base is null): a temporary file that a killed capture left.
static bool is_stale_temp(int dir_fd, const char* name, const char* base)
{
    char middle[NAME_MAX + 1];
    struct stat st;
    return temp_name_of(name, middle) && (base ? std::strcmp(middle, base) == 0 : is_own_name(middle)) &&
           fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// With force removes the stale temporary files of base (null: of the own
// names) from dir_fd; without, names one of them in found (NAME_MAX + 1),
// else another entry. Returns null or why the directory cannot be read.
static const char* scan(int dir_fd, const char* base, bool force, char* found)
{
    int list_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = list_fd < 0 ? nullptr : fdopendir(list_fd);
    if (!d)
        return std::strerror(errno);
    bool found_stale = false;
    while (struct dirent* e = readdir(d)) {
        bool stale = is_stale_temp(dir_fd, e->d_name, base);
        if (stale && force)
            unlinkat(dir_fd, e->d_name, 0);
        else if (!force && !found_stale && (stale || !found[0]) && std::strcmp(e->d_name, ".") != 0 &&
                 std::strcmp(e->d_name, "..") != 0) {
            std::snprintf(found, NAME_MAX + 1, "%s", e->d_name);
            found_stale = stale;
        }
    }
    closedir(d);
    return nullptr;
}

// The directory part of path, "." if none.
static void parent_of(const char* path, char* out)
{
    const char* slash = std::strrchr(path, '/');
    std::snprintf(out, PATH_MAX, "%.*s", slash ? static_cast<int>(slash == path ? 1 : slash - path) : 1,
                  slash ? path : ".");
}

static const char* no_directory(const char* path)
{
    char parent[PATH_MAX], shown[MESSAGE_BYTES / 2];
    parent_of(path, parent);
    std::snprintf(reason, sizeof reason, "no directory %s to make it in", visible(parent, shown, sizeof shown));
    return reason;
}

const char* open_outdir(const char* dir, bool force)
{
    outdir_made = mkdir(dir, 0777) == 0;
    if (!outdir_made && errno != EEXIST)
        return errno == ENOENT ? no_directory(dir) : std::strerror(errno);
    char target[PATH_MAX], shown[MESSAGE_BYTES / 2], found[NAME_MAX + 1] = "";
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
    if (const char* why = scan(outdir_fd, nullptr, force, found))
        return why;
    if (!found[0])
        return nullptr;
    bool stale = is_stale_temp(outdir_fd, found, nullptr);
    std::snprintf(reason, sizeof reason, "is not empty: it holds %s%s", visible(found, shown, sizeof shown),
                  stale ? ", left by a capture that was killed (--force removes it and writes into the directory)"
                        : " (--force writes into it, replacing the capture's files)");
    return reason;
}

// ---- Single output files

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

const char* out_file_check(OutFile* f, bool force)
{
    static int next_slot = AUDIO_TEMP + 1;
    f->slot = next_slot++;
    struct stat st, named;
    if (std::strcmp(f->path, "-") == 0) {
        f->fd = STDOUT_FILENO;
        return isatty(f->fd) ? "is a terminal (redirect it to a file or a pipe)" : nullptr;
    }
    // The kernel's own walk, under its rules for links, says what is there.
    bool exists = stat(f->path, &st) == 0;
    f->id = exists ? FileId{st.st_dev, st.st_ino} : FileId{};
    char resolved[PATH_MAX], dir[PATH_MAX], found[NAME_MAX + 1] = "";
    const char* why = exists || errno == ENOENT ? nullptr : std::strerror(errno);
    if (!why && ((exists && S_ISDIR(st.st_mode)) || f->path[std::strlen(f->path) - 1] == '/'))
        why = "is a directory";
    if (why || (why = follow_links(f->path, resolved)))
        return why;
    // Written directly: what is not a regular file, or what a link names
    // without a path (/dev/stdout to a pipe).
    bool same = exists ? stat(resolved, &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino
                       : lstat(resolved, &named) != 0;
    if (exists && (!S_ISREG(st.st_mode) || !same)) {
        f->fd = open(f->path, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        return f->fd < 0 ? std::strerror(errno) : nullptr;
    }
    const char* last = std::strrchr(resolved, '/');
    last = last ? last + 1 : resolved;
    if (!same || std::strlen(last) >= sizeof f->name)
        return std::strerror(same ? ENAMETOOLONG : ENOENT);
    std::snprintf(f->name, sizeof f->name, "%s", last);
    parent_of(resolved, dir);
    if ((f->dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0)
        return errno == ENOENT ? no_directory(resolved) : std::strerror(errno);
    fstat(f->dir_fd, &st);
    f->dir_id = FileId{st.st_dev, st.st_ino};
    return force ? scan(f->dir_fd, f->name, true, found) : nullptr;
}

const char* out_file_clash(const OutFile& f)
{
    char middle[NAME_MAX + 1];
    if (outdir_fd < 0 || f.fd == STDOUT_FILENO)
        return nullptr;
    if (f.id == outdir_id)
        return "is OUTDIR itself";
    bool own = is_own_name(f.name) || (temp_name_of(f.name, middle) && is_own_name(middle));
    return f.dir_id == outdir_id && own ? "is one of the files that the capture writes into OUTDIR" : nullptr;
}

bool out_files_clash(const OutFile& a, const OutFile& b)
{
    if (a.fd == STDOUT_FILENO)
        return b.fd == STDOUT_FILENO;
    return a.id == b.id || (a.dir_fd >= 0 && a.dir_id == b.dir_id && std::strcmp(a.name, b.name) == 0);
}

const char* out_file_open(OutFile* f)
{
    const char* why = nullptr;
    if (f->dir_fd >= 0)
        f->fd = temp_create(f->slot, f->dir_fd, f->name, &why);
    return why;
}

const char* out_file_commit(OutFile* f)
{
    if (f->dir_fd >= 0)
        return temp_commit(f->slot);
    return f->fd == STDOUT_FILENO || close(f->fd) == 0 ? nullptr : std::strerror(errno);
}

// ---- Bytes, writes and messages

bool append(Bytes* b, const void* data, std::size_t size)
{
    if (b->size + size > b->capacity) {
        std::size_t capacity = std::max<std::size_t>({65536, 2 * b->capacity, b->size + size});
        auto* grown = static_cast<std::uint8_t*>(std::realloc(b->data, capacity));
        if (!grown)
            return false;
        b->data = grown;
        b->capacity = capacity;
    }
    std::memcpy(b->data + b->size, data, size);
    b->size += size;
    return true;
}

const char* write_fully(int fd, const void* data, std::size_t size)
{
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::strerror(n < 0 ? errno : EIO);
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return nullptr;
}

const char* say(char* buf, const char* path, const char* why)
{
    char shown[MESSAGE_BYTES - 200];
    if (!why)
        return nullptr;
    std::snprintf(buf, MESSAGE_BYTES, "%s: %s", visible(path, shown, sizeof shown), why);
    return buf;
}

const char* visible(const char* s, char* buf, std::size_t size)
{
    static constexpr std::size_t WIDEST = 4;  // "\x1b"
    static constexpr char CUT[] = "...";
    std::size_t n = 0;
    for (; *s; ++s) {
        if (n + WIDEST + sizeof CUT > size) {
            std::memcpy(buf + n, CUT, sizeof CUT);
            return buf;
        }
        unsigned char c = static_cast<unsigned char>(*s);
        if (c == '\\' || c == '\n' || c == '\t' || c == '\r') {
            buf[n++] = '\\';
            buf[n++] = c == '\\' ? '\\' : c == '\n' ? 'n' : c == '\t' ? 't' : 'r';
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(buf + n, WIDEST + 1, "\\x%02x", c);
            n += WIDEST;
        } else {
            buf[n++] = *s;
        }
    }
    buf[n] = '\0';
    return buf;
}
