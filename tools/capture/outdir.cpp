#include "outdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "visible.h"

static constexpr int PATH_BYTES = 4096;
static constexpr int NAME_BYTES = 64;      // the tool's own names and their temporary names
static constexpr int FILE_NAME_BYTES = 272;  // any last name (NAME_MAX 255) and a temporary suffix
static constexpr int SUFFIX_LENGTH = 6;    // random letters and digits after ".NAME."
static constexpr int CREATE_ATTEMPTS = 100;

// The names the capture writes: prefix, then at least min_digits decimal
// digits (none when 0), then suffix.
struct NamePattern {
    const char* prefix;
    int min_digits;
    const char* suffix;
};
static constexpr NamePattern OWN_NAMES[] = {
    {"audio.wav", 0, ""},
    {"frame-", 6, ".png"},
};

static const char* outdir_path = "";
static char reason[PATH_BYTES + 160];
static int outdir_fd = -1;

// A file being written, in the directory dir_fd. Where the file system
// allows, it has no name at all until complete (O_TMPFILE) and is then
// linked under its final name, so that neither a failure nor a directory
// made read-only can leave anything behind; elsewhere it is made as
// ".NAME.XXXXXX" and renamed. in_flight is set while name may exist on
// disk; the signal handler reads dir_fd and name then, so both are written
// before the flag goes up (all but the random part of name, which at worst
// makes the handler remove a name that does not exist).
struct TempSlot {
    char name[FILE_NAME_BYTES];  // ".NAME.XXXXXX"
    char final_name[FILE_NAME_BYTES];
    char path[PATH_BYTES];       // DIR/NAME, for messages
    int dir_fd = -1;
    int fd = -1;                 // open from open_temp to commit_temp or discard_temp
    bool unnamed = false;        // made with O_TMPFILE
    std::atomic<int> in_flight;
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the flags");

static TempSlot slots[TEMP_SLOTS];

// The directory of --gif FILE and FILE's last name.
static int gif_dir_fd = -1;
static char gif_name[FILE_NAME_BYTES];
static const char* gif_path = "";

static void remove_temps_and_die(int sig)
{
    for (TempSlot& s : slots)
        if (s.in_flight.load())
            unlinkat(s.dir_fd, s.name, 0);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void catch_signals()
{
    static constexpr int CAUGHT[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_temps_and_die;
    sigemptyset(&action.sa_mask);
    for (int sig : CAUGHT) {
        // One ignored from the start stays so: under nohup SIGHUP must not end the run.
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

static bool matches(const NamePattern& p, const char* name, std::size_t length)
{
    std::size_t prefix = std::strlen(p.prefix), suffix = std::strlen(p.suffix);
    if (length < prefix + suffix || std::strncmp(name, p.prefix, prefix) != 0 ||
        std::strncmp(name + length - suffix, p.suffix, suffix) != 0)
        return false;
    std::size_t digits = length - prefix - suffix;
    if (digits < static_cast<std::size_t>(p.min_digits) || (p.min_digits == 0 && digits != 0))
        return false;
    for (std::size_t i = prefix; i < prefix + digits; ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

// ".NAME.XXXXXX" for one of the capture's own names: a temporary file left
// by a capture that was killed before it could remove it.
static bool is_stale_temp(const char* name)
{
    std::size_t length = std::strlen(name);
    if (name[0] != '.' || length < SUFFIX_LENGTH + 3 || name[length - SUFFIX_LENGTH - 1] != '.')
        return false;
    for (std::size_t i = length - SUFFIX_LENGTH; i < length; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    for (const NamePattern& p : OWN_NAMES)
        if (matches(p, name + 1, length - SUFFIX_LENGTH - 2))
            return true;
    return false;
}

// Null if OUTDIR is empty or force, or the reason naming one entry in the
// way. With force, removes the stale temporary files.
static const char* check_entries(bool force)
{
    int list_fd = dup(outdir_fd);
    DIR* d = list_fd < 0 ? nullptr : fdopendir(list_fd);
    if (!d) {
        if (list_fd >= 0)
            close(list_fd);
        return std::strerror(errno);
    }
    const char* why = nullptr;
    while (struct dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st;
        bool stale = is_stale_temp(name) && fstatat(outdir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISREG(st.st_mode);
        if (force) {
            if (stale)
                unlinkat(outdir_fd, name, 0);
            continue;
        }
        char shown[4 * NAME_MAX + 8];
        std::snprintf(reason, sizeof reason,
                      stale ? "is not empty: it holds %s, left by a capture that was killed "
                              "(--force removes it and writes into the directory)"
                            : "is not empty: it holds %s (--force writes into it, replacing the "
                              "capture's files)",
                      visible(name, shown, sizeof shown));
        why = reason;
        break;
    }
    closedir(d);
    return why;
}

// Held on the directory itself, so no lock file can be in the way of a
// later run or be removed by --force; it ends with the process, however
// that ends. Taken before the directory is read: a capture that finds it
// empty has it to itself. Where the file system has no such locks (NFS
// without lock support gives ENOLCK or EBADF) the capture goes on unlocked.
static const char* lock_outdir()
{
    if (flock(outdir_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return "is in use by another demo-capture (it holds a lock on the directory)";
    return nullptr;
}

// Splits path into its parent directory and last name, trailing slashes
// dropped: "a/b/" gives "a" and "b", "b" gives "." and "b", "/" gives "/"
// and ".". Both point into buf.
static void split_path(const char* path, char* buf, std::size_t size, const char** parent,
                       const char** base)
{
    std::snprintf(buf, size, "%s", path);
    std::size_t length = std::strlen(buf);
    while (length > 1 && buf[length - 1] == '/')
        buf[--length] = '\0';
    char* slash = std::strrchr(buf, '/');
    if (!slash) {
        *parent = ".";
        *base = buf;
    } else if (slash == buf) {
        *parent = "/";
        *base = slash[1] ? slash + 1 : ".";
    } else {
        *slash = '\0';
        *parent = buf;
        *base = slash + 1;
    }
}

// The kernel's rule for symbolic links when fs.protected_symlinks is on: in
// a sticky, world-writable directory such as /tmp, a link is followed only
// if it belongs to the user following it or to the directory's owner.
// Anyone may place a link there, pointing wherever they like.
static bool link_is_safe(const struct stat& link, const struct stat& parent)
{
    bool shared = (parent.st_mode & S_ISVTX) && (parent.st_mode & S_IWOTH);
    return !shared || link.st_uid == geteuid() || link.st_uid == parent.st_uid;
}

static const char* dangling_link(int parent_fd, const char* base)
{
    char target[PATH_BYTES], shown[PATH_BYTES];
    ssize_t n = readlinkat(parent_fd, base, target, sizeof target - 1);
    if (n < 0)
        return std::strerror(errno);
    target[n] = '\0';
    std::snprintf(reason, sizeof reason, "is a symbolic link to %s, which does not exist",
                  visible(target, shown, sizeof shown));
    return reason;
}

// Opens OUTDIR, made if missing, through its parent's descriptor: what was
// checked about the last name is what gets opened.
static const char* open_outdir(const char* dir)
{
    char buf[PATH_BYTES];
    const char *parent, *base;
    split_path(dir, buf, sizeof buf, &parent, &base);
    int parent_fd = open(parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0)
        return std::strerror(errno);
    const char* why = nullptr;
    struct stat st, parent_st;
    if (mkdirat(parent_fd, base, 0777) != 0 && errno != EEXIST) {
        why = std::strerror(errno);
    } else if (fstatat(parent_fd, base, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
               fstat(parent_fd, &parent_st) != 0) {
        why = std::strerror(errno);
    } else if (S_ISLNK(st.st_mode) && !link_is_safe(st, parent_st)) {
        std::snprintf(reason, sizeof reason,
                      "is a symbolic link owned by another user (uid %lu) in a sticky, "
                      "world-writable directory: refused, as it may lead anywhere that user chose",
                      static_cast<unsigned long>(st.st_uid));
        why = reason;
    } else {
        // A name that was no link must not have become one since.
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (S_ISLNK(st.st_mode) ? 0 : O_NOFOLLOW);
        outdir_fd = openat(parent_fd, base, flags);
        if (outdir_fd >= 0)
            why = nullptr;
        else if (errno == ENOENT && S_ISLNK(st.st_mode))
            why = dangling_link(parent_fd, base);
        else if (errno != ENOTDIR && errno != ELOOP)
            why = std::strerror(errno);
        else if (!S_ISLNK(st.st_mode) && fstatat(parent_fd, base, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISLNK(st.st_mode))
            why = "was replaced by a symbolic link while being opened";
        else
            why = "exists and is not a directory";
    }
    close(parent_fd);
    return why;
}

const char* prepare_outdir(const char* dir, bool force)
{
    if (std::strlen(dir) + NAME_BYTES >= PATH_BYTES)
        return "path too long";
    outdir_path = dir;
    if (const char* why = open_outdir(dir))
        return why;
    if (const char* why = lock_outdir())
        return why;
    return check_entries(force);
}

// SUFFIX_LENGTH letters and digits, from the kernel's random source or, if
// that fails, the clock.
static void random_suffix(char* out)
{
    static constexpr char SYMBOLS[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned> counter{0};
    unsigned char bytes[SUFFIX_LENGTH];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long v = static_cast<unsigned long long>(now.tv_nsec) * 2654435761u +
                               counter.fetch_add(1) + static_cast<unsigned>(getpid());
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(v);
            v = v >> 8 | v << 56;
            v *= 0x9E3779B97F4A7C15ull;
        }
    }
    for (int i = 0; i < SUFFIX_LENGTH; ++i)
        out[i] = SYMBOLS[bytes[i] % (sizeof SYMBOLS - 1)];
}

// OUTDIR/name or the GIF's path, in slot, before its file is made.
static void name_slot(TempSlot& t, int dir_fd, const char* name, const char* dir_path)
{
    t.dir_fd = dir_fd;
    t.fd = -1;
    std::snprintf(t.final_name, sizeof t.final_name, "%s", name);
    if (dir_path)
        std::snprintf(t.path, sizeof t.path, "%s/%s", dir_path, name);
    else
        std::snprintf(t.path, sizeof t.path, "%s", gif_path);
}

// Makes ".NAME.XXXXXX" in the slot's directory, by openat, or by linking the
// unnamed file link_from ("/proc/self/fd/N") when given. The flag goes up
// before the name can exist: removing a name that does not exist is harmless.
static int make_named(TempSlot& t, const char* link_from)
{
    std::size_t base = std::strlen(t.final_name);
    if (base + 2 + SUFFIX_LENGTH >= sizeof t.name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    t.name[0] = '.';
    std::memcpy(t.name + 1, t.final_name, base);
    std::memcpy(t.name + 1 + base, ".XXXXXX", SUFFIX_LENGTH + 2);  // with its terminator
    int length = static_cast<int>(base) + 2 + SUFFIX_LENGTH;
    t.in_flight.store(1);
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        random_suffix(t.name + length - SUFFIX_LENGTH);
        if (link_from) {
            if (linkat(AT_FDCWD, link_from, t.dir_fd, t.name, AT_SYMLINK_FOLLOW) == 0)
                return 0;
        } else {
            // 0666 under the umask: a finished capture is meant to be shared.
            int fd = openat(t.dir_fd, t.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0666);
            if (fd >= 0)
                return fd;
        }
        if (errno != EEXIST)
            break;
    }
    int error = errno;
    t.in_flight.store(0);
    errno = error;
    return -1;
}

// Unnamed files need the file system's support and /proc to be linked. The
// tests' second build of the tool never makes them, to check the other way
// on file systems that all have them.
static bool unnamed_files_possible()
{
#ifdef CAPTURE_NAMED_TEMPORARY_FILES_ONLY
    return false;
#else
    static const bool possible = access("/proc/self/fd", X_OK) == 0;
    return possible;
#endif
}

static int open_slot(int slot, const char** why)
{
    TempSlot& t = slots[slot];
    t.unnamed = false;
    if (unnamed_files_possible()) {
        t.fd = openat(t.dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (t.fd >= 0) {
            t.unnamed = true;
            return t.fd;
        }
        // Without support: EOPNOTSUPP, or EISDIR / EINVAL from older kernels.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            *why = std::strerror(errno);
            return -1;
        }
    }
    t.fd = make_named(t, nullptr);
    if (t.fd < 0)
        *why = std::strerror(errno);
    return t.fd;
}

int open_temp(int slot, const char* name, const char** why)
{
    name_slot(slots[slot], outdir_fd, name, outdir_path);
    return open_slot(slot, why);
}

const char* prepare_gif(const char* path)
{
    char buf[PATH_BYTES];
    const char *parent, *base;
    if (std::strlen(path) >= PATH_BYTES)
        return "path too long";
    split_path(path, buf, sizeof buf, &parent, &base);
    if (std::strlen(base) + 1 + 1 + SUFFIX_LENGTH >= FILE_NAME_BYTES)
        return "name too long";
    gif_path = path;
    std::snprintf(gif_name, sizeof gif_name, "%s", base);
    std::size_t length = std::strlen(path);
    gif_dir_fd = open(parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (gif_dir_fd < 0)
        return std::strerror(errno);
    struct stat st;
    if (path[length - 1] == '/' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0 ||
        (fstatat(gif_dir_fd, base, &st, 0) == 0 && S_ISDIR(st.st_mode)))
        return "is a directory";
    return nullptr;
}

int open_gif_temp(int slot, const char** why)
{
    name_slot(slots[slot], gif_dir_fd, gif_name, nullptr);
    return open_slot(slot, why);
}

// Gives the unnamed file of t its final name: linked there directly when
// the name is free, else linked as ".NAME.XXXXXX" and renamed over the file
// it replaces, which so stays whole until then.
static int link_unnamed(TempSlot& t)
{
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", t.fd);
    if (linkat(AT_FDCWD, proc_path, t.dir_fd, t.final_name, AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != EEXIST || make_named(t, proc_path) != 0)
        return -1;
    return renameat(t.dir_fd, t.name, t.dir_fd, t.final_name);
}

const char* commit_temp(int slot)
{
    TempSlot& t = slots[slot];
    int named = t.unnamed ? link_unnamed(t) : renameat(t.dir_fd, t.name, t.dir_fd, t.final_name);
    if (named != 0) {
        const char* why = std::strerror(errno);
        discard_temp(slot);
        return why;
    }
    t.in_flight.store(0);
    if (close(t.fd) != 0) {
        // The data may not have reached the file (NFS reports late).
        const char* why = std::strerror(errno);
        t.fd = -1;
        unlinkat(t.dir_fd, t.final_name, 0);
        return why;
    }
    t.fd = -1;
    return nullptr;
}

void discard_temp(int slot)
{
    TempSlot& t = slots[slot];
    if (t.fd >= 0)
        close(t.fd);
    t.fd = -1;
    if (t.in_flight.load())
        unlinkat(t.dir_fd, t.name, 0);
    t.in_flight.store(0);
}

bool remove_file(const char* name)
{
    return unlinkat(outdir_fd, name, 0) == 0;
}

const char* target_path(int slot)
{
    return slots[slot].path;
}

void frame_file_name(std::int64_t i, char* name, std::size_t size)
{
    std::snprintf(name, size, "frame-%06lld.png", static_cast<long long>(i));
}

int write_fully(int fd, const void* bytes, std::size_t size)
{
    const auto* at = static_cast<const std::uint8_t*>(bytes);
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}
