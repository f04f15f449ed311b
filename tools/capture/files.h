// SPDX-License-Identifier: MIT
// How demo-capture writes its files. Every file it names is made as a hidden
// ".NAME.XXXXXX" beside NAME, written and then renamed to NAME, so that no
// half-written file ever has a real name. On a failure, SIGINT, SIGTERM or
// SIGHUP each temporary file in flight is removed; what a SIGKILL leaves,
// --force removes. Symbolic links are followed by the kernel, under its own
// rules (fs.protected_symlinks): nothing here second-guesses them.
//
//   catch_signals();                              // first in main
//   why = open_outdir(dir, force);                // OUTDIR, made if missing
//   int fd = temp_create(slot, outdir_fd, "audio.wav", &why);  // any thread
//   ... write through fd ...
//   why = temp_commit(slot);                      // one thread; or temp_discard_all()
//
// A single output file (--gif FILE) follows the rules of a shell redirection:
//
//   OutFile f{path};
//   why = out_file_check(&f, force);   // before anything is rendered: status 1
//   why = out_file_clash(f);           // one of OUTDIR's own names: status 2
//   why = out_file_open(&f);           // then write through f.fd
//   why = out_file_commit(&f);         // complete: named, or closed
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "options.h"

// The frames in flight, then audio.wav and the single files.
inline constexpr int FRAME_TEMPS = FRAMES_PER_JOB * MAX_JOBS;
inline constexpr int AUDIO_TEMP = FRAME_TEMPS;
inline constexpr int TEMP_SLOTS = FRAME_TEMPS + 4;
inline constexpr int MESSAGE_BYTES = 4 * 4096 + 200;  // a path shown with escapes, and why

// SIGINT, SIGTERM and SIGHUP remove the temporary files in flight and end
// the process by the same signal; one ignored from the start stays ignored
// (nohup). SIGPIPE and SIGXFSZ are ignored: a closed pipe or a file size
// limit fails a write instead.
void catch_signals();
// Blocks those three on the calling thread; old gets the mask it had.
void block_caught_signals(sigset_t* old);

// Makes ".name.XXXXXX" in dir_fd for slot (0 .. TEMP_SLOTS - 1, one file at
// a time), 0666 under the umask. Returns its descriptor, or -1 with why.
int temp_create(int slot, int dir_fd, const char* name, const char** why);
// Closes the file of slot, if it is still open: null or the reason (some
// file systems, NFS, report a failed write only there). Any thread.
const char* temp_close(int slot);
// Closes the file of slot and renames it to its name; on failure removes it.
const char* temp_commit(int slot);
// Closes and removes every temporary file still in flight.
void temp_discard_all();

// OUTDIR, made if it does not exist, locked for the rest of the process
// (flock), refused when another capture holds it or when it has entries and
// not force; force removes a killed capture's temporary files from it.
extern int outdir_fd;
extern bool outdir_made;  // by this run: removed again if a check fails
const char* open_outdir(const char* dir, bool force);

// A file or directory, told apart by device and inode; all 0 for none.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId& other) const { return ino != 0 && dev == other.dev && ino == other.ino; }
};

struct OutFile {
    const char* path;      // as given; "-" is standard output
    int fd = -1;           // open from out_file_open (or the check, if written directly)
    int dir_fd = -1;       // where it is renamed into; -1: written directly into fd
    char name[256] = {};   // its last name in dir_fd
    int slot = -1;         // its temporary file's slot
    FileId id, dir_id;     // of the file that exists under the path, and of dir_fd
};

// Standard output must not be a terminal; an existing file that is not a
// regular file (a device, a FIFO) is opened to be written directly; a
// regular or new file is to be replaced by rename, in the directory the
// last symbolic link names; force removes its killed temporary files.
const char* out_file_check(OutFile* f, bool force);
// Null, or why f would overwrite OUTDIR or one of its files.
const char* out_file_clash(const OutFile& f);
// Both name the same file.
bool out_files_clash(const OutFile& a, const OutFile& b);
const char* out_file_open(OutFile* f);
const char* out_file_commit(OutFile* f);
// What messages call f: its path, or "standard output".
const char* out_file_shown(const OutFile& f);

// Bytes in memory, grown as needed and kept for reuse.
struct Bytes {
    std::uint8_t* data = nullptr;
    std::size_t size = 0, capacity = 0;
};
bool append(Bytes* b, const void* data, std::size_t size);  // false: out of memory

// Writes all of it, going on after interruptions; null or the reason.
const char* write_fully(int fd, const void* data, std::size_t size);

// s with each control character and the backslash written as an escape
// (\n, \t, \r, \x1b, \\), so that a path with a newline or a terminal
// sequence in it shows what it is on one line. Cut, ending in "...", to fit
// size bytes. Returns buf.
const char* visible(const char* s, char* buf, std::size_t size);

// "PATH: why" into buf (MESSAGE_BYTES), the path shown with escapes; null
// if why is null.
const char* say(char* buf, const char* path, const char* why);
