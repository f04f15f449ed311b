#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "visible.h"

static constexpr int SUFFIX = 6;  // random letters and digits after ".NAME."
static constexpr int MAX_LINKS = 40;  // as the kernel's limit on links in a path

// A temporary file in flight. The signal handler reads dir_fd and name once
// state is NAMED, which it only becomes after the file exists.
enum : int { FREE, NAMED };
struct Temp {
    char name[NAME_MAX + SUFFIX + 3];  // ".NAME.XXXXXX"
    const char* final_name;            // NAME, after the dot
    int dir_fd, fd;
    std::atomic<int> state;
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the states");
static Temp temps[TEMP_SLOTS];
// Threads making a file right now, and the handler's flag that no more may
// start: with both sequentially consistent, the handler waits for every
// file that it could otherwise miss.
static std::atomic<int> creating{0};
static std::atomic<bool> dying{false};
static constexpr int CAUGHT[] = {SIGINT, SIGTERM, SIGHUP};

static void remove_temps_and_die(int sig)
{
    dying.store(true);
    while (creating.load() != 0) {
    }
    for (Temp& t : temps)
        if (t.state.load() == NAMED)
            unlinkat(t.dir_fd, t.name, 0);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void catch_signals()
{
    struct sigaction action {};
    action.sa_handler = remove_temps_and_die;
    sigemptyset(&action.sa_mask);
    for (int sig : CAUGHT) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

// SUFFIX letters and digits from the kernel's random source, or the clock's.
static void random_suffix(char* out)
{
    static constexpr char SYMBOLS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[SUFFIX];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != SUFFIX) {
        std::uint64_t v = static_cast<std::uint64_t>(clock()) * 0x9E3779B97F4A7C15ull ^
                          reinterpret_cast<std::uintptr_t>(out);
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(v >>= 7);
    }
    for (int i = 0; i < SUFFIX; ++i)
        out[i] = SYMBOLS[bytes[i] % (sizeof SYMBOLS - 1)];
}

int temp_create(int slot, int dir_fd, const char* name, const char** why)
{
    Temp& t = temps[slot];
    std::size_t length = std::strlen(name);
    if (length > NAME_MAX - SUFFIX - 2) {
        *why = std::strerror(ENAMETOOLONG);
        return -1;
    }
    // The caught signals wait, so that the handler never runs on a thread
    // that it would wait for.
    sigset_t caught, old;
    sigemptyset(&caught);
    for (int sig : CAUGHT)
        sigaddset(&caught, sig);
    pthread_sigmask(SIG_BLOCK, &caught, &old);
    creating.fetch_add(1);
    int fd = -1;
    errno = EINTR;
    if (!dying.load()) {
        std::snprintf(t.name, sizeof t.name, ".%s.XXXXXX", name);
        t.final_name = t.name + 1;
        t.dir_fd = dir_fd;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            random_suffix(t.name + length + 2);
            // Read-write: the MP4 muxer reads its file back.
            fd = openat(dir_fd, t.name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        t.fd = fd;
        if (fd >= 0)
            t.state.store(NAMED);
    }
    *why = std::strerror(errno);
    creating.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return fd;
}

const char* temp_commit(int slot)
{
    Temp& t = temps[slot];
    char final_name[NAME_MAX + 1];
    std::snprintf(final_name, sizeof final_name, "%.*s", static_cast<int>(std::strlen(t.name) - SUFFIX - 2),
                  t.final_name);
    // Closed first: some file systems (NFS) report a failed write only there.
    int closed = close(t.fd);
    t.fd = -1;
    if (closed != 0 || renameat(t.dir_fd, t.name, t.dir_fd, final_name) != 0) {
        const char* why = std::strerror(errno);
        unlinkat(t.dir_fd, t.name, 0);
        t.state.store(FREE);
        return why;
    }
    t.state.store(FREE);
    return nullptr;
}

void temp_discard_all()
{
    for (Temp& t : temps) {
        if (t.state.load() != NAMED)
            continue;
        close(t.fd);
        unlinkat(t.dir_fd, t.name, 0);
        t.state.store(FREE);
    }
}

// ---- OUTDIR

int outdir_fd = -1;
bool outdir_made = false;
static dev_t outdir_dev;
static ino_t outdir_ino;
static char reason[MESSAGE_BYTES];

bool is_own_name(const char* name)
{
    if (std::strcmp(name, "audio.wav") == 0)
        return true;
    std::size_t length = std::strlen(name), digits = 0;
    if (length < 16 || std::strncmp(name, "frame-", 6) != 0 || std::strcmp(name + length - 4, ".png") != 0)
        return false;
    while (std::isdigit(static_cast<unsigned char>(name[6 + digits])))
        ++digits;
    return digits == length - 10;
}

// ".NAME.XXXXXX": the length of NAME if name is a temporary file's name, else 0.
static std::size_t temp_base_length(const char* name)
{
    std::size_t length = std::strlen(name);
    if (name[0] != '.' || length < SUFFIX + 3 || name[length - SUFFIX - 1] != '.')
        return 0;
    for (std::size_t i = length - SUFFIX; i < length; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return 0;
    return length - SUFFIX - 2;
}

static bool is_regular(int dir_fd, const char* name)
{
    struct stat st;
    return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Calls found(name) for each entry of dir_fd but "." and ".."; stops when it
// returns false. Returns null or the reason the directory cannot be read.
template <typename Found>
static const char* each_entry(int dir_fd, Found found)
{
    int list_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = list_fd < 0 ? nullptr : fdopendir(list_fd);
    if (!d)
        return std::strerror(errno);
    while (struct dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 && !found(e->d_name))
            break;
    closedir(d);
    return nullptr;
}

// A killed capture's temporary file of one of the own names: those are
// named first, and force removes them.
static bool is_stale_temp(const char* name)
{
    std::size_t base = temp_base_length(name);
    char own[NAME_MAX + 1];
    std::snprintf(own, sizeof own, "%.*s", static_cast<int>(base), name + 1);
    return base > 0 && is_own_name(own) && is_regular(outdir_fd, name);
}

static const char* check_entries(bool force)
{
    char other[NAME_MAX + 1] = "", stale[NAME_MAX + 1] = "";
    const char* why = each_entry(outdir_fd, [&](const char* name) {
        if (is_stale_temp(name)) {
            if (force)
                unlinkat(outdir_fd, name, 0);
            else
                std::snprintf(stale, sizeof stale, "%s", name);
        } else if (!force && !other[0]) {
            std::snprintf(other, sizeof other, "%s", name);
        }
        return !stale[0];
    });
    if (why || (!stale[0] && !other[0]))
        return why;
    char shown[4 * NAME_MAX + 8];
    std::snprintf(reason, sizeof reason,
                  stale[0] ? "is not empty: it holds %s, left by a capture that was killed "
                             "(--force removes it and writes into the directory)"
                           : "is not empty: it holds %s (--force writes into it, replacing the "
                             "capture's files)",
                  visible(stale[0] ? stale : other, shown, sizeof shown));
    return reason;
}

// The directory part of path, "." if none.
static void parent_of(const char* path, char* out, std::size_t size)
{
    const char* slash = std::strrchr(path, '/');
    if (!slash)
        std::snprintf(out, size, ".");
    else
        std::snprintf(out, size, "%.*s", static_cast<int>(slash == path ? 1 : slash - path), path);
}

const char* open_outdir(const char* dir, bool force)
{
    outdir_made = mkdir(dir, 0777) == 0;
    if (!outdir_made && errno == ENOENT) {
        char parent[4096], shown[MESSAGE_BYTES / 2];
        parent_of(dir, parent, sizeof parent);
        std::snprintf(reason, sizeof reason, "no directory %s to make it in",
                      visible(parent, shown, sizeof shown));
        return reason;
    }
    if (!outdir_made && errno != EEXIST)
        return std::strerror(errno);
    outdir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (outdir_fd < 0) {
        char target[4096], shown[MESSAGE_BYTES / 2];
        ssize_t n;
        if (errno == ENOTDIR)
            return "exists and is not a directory";
        if (errno != ENOENT || (n = readlink(dir, target, sizeof target - 1)) < 0)
            return std::strerror(errno);
        target[n] = '\0';
        std::snprintf(reason, sizeof reason, "is a symbolic link to %s, which does not exist",
                      visible(target, shown, sizeof shown));
        return reason;
    }
    fstat(outdir_fd, &st);
    outdir_dev = st.st_dev;
    outdir_ino = st.st_ino;
    // Held on the directory itself, so no lock file is in anyone's way; it
    // ends with the process. Without lock support (ENOLCK) it goes on unlocked.
    if (flock(outdir_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return "is in use by another demo-capture (it holds a lock on the directory)";
    return check_entries(force);
}

// ---- Single output files

// path with each symbolic link at its end replaced by what it names, in out
// (PATH_MAX): the name that a shell redirection would create or replace.
static const char* follow_links(const char* path, char* out)
{
    std::snprintf(out, PATH_MAX, "%s", path);
    for (int hops = 0; hops < MAX_LINKS; ++hops) {
        char target[PATH_MAX], joined[2 * PATH_MAX];
        ssize_t n = readlink(out, target, sizeof target - 1);
        if (n < 0)
            return errno == EINVAL || errno == ENOENT ? nullptr : std::strerror(errno);
        target[n] = '\0';
        parent_of(out, joined, PATH_MAX);
        std::size_t length = std::strlen(joined);
        if (target[0] == '/')
            length = 0;
        else
            joined[length++] = '/';
        if (length + static_cast<std::size_t>(n) >= PATH_MAX)
            return std::strerror(ENAMETOOLONG);
        std::memcpy(joined + length, target, static_cast<std::size_t>(n) + 1);
        std::memcpy(out, joined, length + static_cast<std::size_t>(n) + 1);
    }
    return std::strerror(ELOOP);
}

const char* out_file_shown(const OutFile& f)
{
    return std::strcmp(f.path, "-") == 0 ? "standard output" : f.path;
}

// Removes ".NAME.XXXXXX" beside f, regular files only.
static const char* remove_stale(const OutFile& f)
{
    std::size_t base = std::strlen(f.name);
    return each_entry(f.dir_fd, [&](const char* name) {
        if (temp_base_length(name) == base && std::strncmp(name + 1, f.name, base) == 0 &&
            is_regular(f.dir_fd, name))
            unlinkat(f.dir_fd, name, 0);
        return true;
    });
}

const char* out_file_check(OutFile* f, bool force)
{
    static int next_slot = AUDIO_TEMP + 1;
    f->slot = next_slot++;
    struct stat st, named;
    if (std::strcmp(f->path, "-") == 0) {
        f->fd = STDOUT_FILENO;
        if (isatty(f->fd))
            return "is a terminal (redirect it to a file or a pipe)";
        return fstat(f->fd, &st) == 0 ? nullptr : std::strerror(errno);
    }
    std::size_t length = std::strlen(f->path);
    if (length >= PATH_MAX)
        return std::strerror(ENAMETOOLONG);
    // The kernel's own walk, with its rules for links, decides what is there.
    bool exists = stat(f->path, &st) == 0;
    if (!exists && errno != ENOENT)
        return std::strerror(errno);
    if ((exists && S_ISDIR(st.st_mode)) || f->path[length - 1] == '/')
        return "is a directory";
    char resolved[PATH_MAX], dir[PATH_MAX];
    if (const char* why = follow_links(f->path, resolved))
        return why;
    // Written directly: what is not a regular file, or a link that names no
    // path (/dev/stdout, a /proc/self/fd entry).
    bool same = exists ? stat(resolved, &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino
                       : lstat(resolved, &named) != 0;
    if (exists && (!S_ISREG(st.st_mode) || !same)) {
        f->fd = open(f->path, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        f->dev = st.st_dev;
        f->ino = st.st_ino;
        return f->fd < 0 ? std::strerror(errno) : nullptr;
    }
    if (!same)
        return std::strerror(ENOENT);
    parent_of(resolved, dir, sizeof dir);
    const char* last = std::strrchr(resolved, '/');
    last = last ? last + 1 : resolved;
    if (std::strlen(last) >= sizeof f->name)
        return std::strerror(ENAMETOOLONG);
    std::memcpy(f->name, last, std::strlen(last) + 1);
    f->dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (f->dir_fd < 0) {
        char shown[MESSAGE_BYTES / 2];
        if (errno != ENOENT)
            return std::strerror(errno);
        std::snprintf(reason, sizeof reason, "no directory %s to make it in", visible(dir, shown, sizeof shown));
        return reason;
    }
    if (!exists)
        fstat(f->dir_fd, &st);
    f->dev = st.st_dev;
    f->ino = st.st_ino;
    return force ? remove_stale(*f) : nullptr;
}

const char* out_file_clash(const OutFile& f)
{
    if (outdir_fd < 0 || f.fd == STDOUT_FILENO)
        return nullptr;
    if (f.dev == outdir_dev && f.ino == outdir_ino)
        return "is OUTDIR itself";
    struct stat st;
    if (f.dir_fd < 0 || fstat(f.dir_fd, &st) != 0 || st.st_dev != outdir_dev || st.st_ino != outdir_ino)
        return nullptr;
    std::size_t base = temp_base_length(f.name);
    char own[NAME_MAX + 1];
    std::snprintf(own, sizeof own, "%.*s", static_cast<int>(base), f.name + 1);
    if (is_own_name(f.name) || (base > 0 && is_own_name(own)))
        return "is one of the files that the capture writes into OUTDIR";
    return nullptr;
}

bool out_files_clash(const OutFile& a, const OutFile& b)
{
    if (a.fd == STDOUT_FILENO || b.fd == STDOUT_FILENO)
        return a.fd == b.fd;
    if (a.dir_fd < 0 || b.dir_fd < 0)
        return a.dev == b.dev && a.ino == b.ino;
    struct stat sa, sb;
    return fstat(a.dir_fd, &sa) == 0 && fstat(b.dir_fd, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino && std::strcmp(a.name, b.name) == 0;
}

const char* out_file_open(OutFile* f)
{
    const char* why = nullptr;
    if (f->dir_fd >= 0)
        f->fd = temp_create(f->slot, f->dir_fd, f->name, &why);
    return f->fd < 0 ? why : nullptr;
}

const char* out_file_commit(OutFile* f)
{
    if (f->dir_fd >= 0)
        return temp_commit(f->slot);
    if (f->fd != STDOUT_FILENO && close(f->fd) != 0)
        return std::strerror(errno);
    return nullptr;
}

// ---- Bytes, writes and messages

bool append(Bytes* b, const void* data, std::size_t size)
{
    if (b->size + size > b->capacity) {
        std::size_t capacity = b->capacity ? b->capacity : 65536;
        while (capacity < b->size + size)
            capacity *= 2;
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
    std::snprintf(buf, MESSAGE_BYTES, "%s: %s", visible(path, shown, sizeof shown), why);
    return buf;
}
