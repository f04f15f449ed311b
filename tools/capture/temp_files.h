// SPDX-License-Identifier: MIT
// The temporary files through which demo-capture makes every file it names,
// and the clean-up on a failure or a signal. A file NAME is made as the
// hidden ".NAME.demo-capture-XXXXXX" beside it (NAME cut, at a character
// boundary, so that the whole fits any name the file system takes),
// written, then renamed to NAME: no half-written file ever has a real name.
// Each one is locked (flock) while it is open, so that --force of another
// capture removes only what no process writes any more, what a SIGKILL
// left. On a failure, SIGINT, SIGTERM or SIGHUP each one in flight is
// removed, and the directory that the run made and holds, if it is still
// empty.
//
//   catch_signals();                                           // first in main
//   int fd = temp_create(slot, dir_fd, "audio.wav", &why);     // any thread
//   ... write through fd ...
//   why = temp_commit(slot);                   // one thread; or temp_discard_all()
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include "options.h"

// The frames in flight, then audio.wav, then one for each single-file
// output (capture.cpp's table holds no more).
inline constexpr int FRAME_TEMPS = FRAMES_PER_JOB * MAX_JOBS;
inline constexpr int AUDIO_TEMP = FRAME_TEMPS;
inline constexpr int FILE_TEMPS = AUDIO_TEMP + 1;
inline constexpr int MAX_FILE_OUTPUTS = 4;
inline constexpr int TEMP_SLOTS = FILE_TEMPS + MAX_FILE_OUTPUTS;

// SIGINT, SIGTERM and SIGHUP remove the temporary files in flight and end
// the process by the same signal; one ignored from the start stays ignored
// (nohup). SIGPIPE and SIGXFSZ are ignored: a closed pipe or a file size
// limit fails a write instead.
void catch_signals();
// Blocks those three on the calling thread; old gets the mask it had.
void block_caught_signals(sigset_t* old);

// path, a directory this run has just made and holds the lock on: removed
// again, if it is empty, by a failure (temp_discard_all) or a caught signal.
void temp_made_dir(const char* path);

// Makes the temporary file of name in dir_fd for slot (0 .. TEMP_SLOTS - 1,
// one file at a time), 0666 under the umask, locked. Returns its
// descriptor, or -1 with why.
int temp_create(int slot, int dir_fd, const char* name, const char** why);
// Closes the file of slot, if it is still open: null or the reason (some
// file systems, NFS, report a failed write only there). Any thread.
const char* temp_close(int slot);
// Closes the file of slot and renames it to its name; on failure removes it.
const char* temp_commit(int slot);
// Closes and removes every temporary file still in flight, then the
// directory of temp_made_dir if nothing else is in it.
void temp_discard_all();

// Whether the rename into a directory (dir_st) may replace a file of owner
// there: in a sticky directory only the file's owner, the directory's, or
// a process with CAP_FOWNER may.
bool may_replace(const struct stat& dir_st, uid_t owner);

// The NAME (maybe cut) of a temporary name entry into name (NAME_MAX + 1);
// false if entry is no temporary name.
bool temp_name_of(const char* entry, char* name);
// Whether entry is a temporary name of final.
bool temp_of(const char* entry, const char* final);
// Whether entry of dir_fd, a temporary name, is a regular file that no
// process holds open (left by a killed capture); with remove, removes it.
bool temp_left_over(int dir_fd, const char* entry, bool remove);
// Each entry of dir_fd but "." and "..", passed to visit until it returns
// true. Returns null or why the directory cannot be read.
const char* each_entry(int dir_fd, bool (*visit)(const char* entry, void* data), void* data);
