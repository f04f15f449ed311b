// SPDX-License-Identifier: MIT
#include "temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <limits.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

static constexpr char MARK[] = ".demo-capture-";  // between NAME and the random letters
static constexpr std::size_t SUFFIX = 6;          // random letters and digits at the end
static constexpr std::size_t ADDED = 1 + sizeof MARK - 1 + SUFFIX;  // "." MARK XXXXXX
static constexpr char SYMBOLS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A temporary file in flight. The signal handler reads dir_fd and name once
// named is set, which happens only after the file exists.
struct Temp {
    char name[NAME_MAX + 1];        // ".NAME.demo-capture-XXXXXX"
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

// The directory of temp_made_dir, told by device and inode from whatever
// may take its path later.
static const char* made_dir;
static struct stat made_dir_stat;
static std::atomic<bool> dir_made{false};

static void remove_made_dir()
{
    struct stat st;
    if (dir_made.load() && stat(made_dir, &st) == 0 && st.st_dev == made_dir_stat.st_dev &&
        st.st_ino == made_dir_stat.st_ino)
        rmdir(made_dir);
}

static void remove_temps_and_die(int sig)
{
    dying.store(true);
    while (creating.load() != 0) {
    }
    for (Temp& t : temps)
        if (t.named.load())
            unlinkat(t.dir_fd, t.name, 0);
    remove_made_dir();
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

void temp_made_dir(const char* path)
{
    made_dir = path;
    dir_made.store(stat(path, &made_dir_stat) == 0);
}

// The part of name that a temporary name holds: all of it, or as much as
// leaves room for the rest, not ending inside a UTF-8 character. Bytes that
// are no UTF-8 character are cut anywhere, so that the part is never empty
// and a leftover is always known as its file's.
static int kept_length(const char* name)
{
    const auto* s = reinterpret_cast<const unsigned char*>(name);
    std::size_t n = std::strlen(name);
    if (n + ADDED <= NAME_MAX)
        return static_cast<int>(n);
    n = NAME_MAX - ADDED;
    // The lead byte of the character that the cut falls into, if it is one.
    std::size_t lead = n;
    while (lead > 0 && n - lead < 3 && (s[lead] & 0xc0) == 0x80)
        --lead;
    std::size_t length = s[lead] >= 0xf0 ? 4 : s[lead] >= 0xe0 ? 3 : s[lead] >= 0xc0 ? 2 : 1;
    bool inside = lead < n && s[lead] >= 0xc0 && lead + length > n;
    return static_cast<int>(inside ? lead : n);
}

// Locks fd, which was made as name in dir_fd, and tells whether the name
// still is its own: another capture's --force takes the lock of a file that
// it finds unlocked and removes it under that lock. Without lock support
// (ENOLCK) it goes on unlocked.
static bool lock_own(int dir_fd, const char* name, int fd)
{
    struct stat mine, named;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return fstat(fd, &mine) == 0 && fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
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
    errno = dying.load() ? EINTR : EEXIST;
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
        std::snprintf(t.name, sizeof t.name, ".%.*s%s%s", kept_length(name), name, MARK, letters);
        // Read-write: the MP4 muxer reads its file back.
        fd = openat(dir_fd, t.name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 && !lock_own(dir_fd, t.name, fd)) {
            close(fd);
            fd = -1;
            errno = EEXIST;
        }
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
    remove_made_dir();
}

bool may_replace(const struct stat& dir_st, uid_t owner)
{
    uid_t me = geteuid();
    if (!(dir_st.st_mode & S_ISVTX) || owner == me || dir_st.st_uid == me)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capget, &header, data) == 0 &&
           (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

bool temp_name_of(const char* entry, char* name)
{
    std::size_t length = std::strlen(entry);
    if (entry[0] != '.' || length <= ADDED ||
        std::strncmp(entry + length - SUFFIX - (sizeof MARK - 1), MARK, sizeof MARK - 1) != 0 ||
        std::strspn(entry + length - SUFFIX, SYMBOLS) != SUFFIX)
        return false;
    std::snprintf(name, NAME_MAX + 1, "%.*s", static_cast<int>(length - ADDED), entry + 1);
    return true;
}

bool temp_of(const char* entry, const char* final)
{
    char name[NAME_MAX + 1];
    int kept = kept_length(final);
    return temp_name_of(entry, name) && std::strlen(name) == static_cast<std::size_t>(kept) &&
           std::strncmp(name, final, static_cast<std::size_t>(kept)) == 0;
}

bool temp_left_over(int dir_fd, const char* entry, bool remove)
{
    // Non-blocking, in case it is a FIFO; read-only, which locks all the same.
    int fd = openat(dir_fd, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st, named;
    bool left = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (left && remove)
        left = fstatat(dir_fd, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
               named.st_ino == st.st_ino && unlinkat(dir_fd, entry, 0) == 0;
    if (fd >= 0)
        close(fd);
    return left;
}

const char* each_entry(int dir_fd, bool (*visit)(const char* entry, void* data), void* data)
{
    int list_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = list_fd < 0 ? nullptr : fdopendir(list_fd);
    if (!d)
        return std::strerror(errno);
    while (struct dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 && visit(e->d_name, data))
            break;
    closedir(d);
    return nullptr;
}
