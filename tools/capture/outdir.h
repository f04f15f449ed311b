// The output directory and its files. prepare_outdir opens OUTDIR once and
// every file is then made, named and removed through that descriptor (the
// GIF through its own directory's). Each file is written without a name
// (O_TMPFILE) or, where the file system cannot do that, under a hidden
// temporary name, ".NAME.XXXXXX", and given its name NAME only when
// complete, so that no half-written file ever has a real name. Several
// files may be in flight at once, each in a slot of its own (0 ..
// TEMP_SLOTS - 1); on a failure, SIGINT, SIGTERM or SIGHUP every temporary
// file in flight is removed. Files are made and named only by the thread
// that takes the signals, so that none can appear after the handler ran.
//
//   catch_signals();                                          // first in main
//   if (const char* why = prepare_outdir(dir, force)) ...    // status 1
//   int fd = open_temp(slot, "audio.wav", &why);             // -1 on failure
//   ... write through fd, any thread, without closing it ...
//   why = commit_temp(slot);    // or discard_temp(slot) after a failed write
#pragma once

#include <cstddef>
#include <cstdint>

// Two per encoder thread (at most 64) and one for the GIF.
inline constexpr int TEMP_SLOTS = 129;

// SIGINT, SIGTERM and SIGHUP remove the temporary files and end the process
// by the same signal; one that the process started with ignored stays
// ignored (nohup). SIGPIPE and SIGXFSZ are ignored, so that a closed
// standard error or a file size limit fails a write instead of killing the
// process.
void catch_signals();

// Creates dir if it does not exist (its parent must) and holds it for the
// rest of the process with an advisory lock; refuses one that is not a
// directory, one that another capture holds, and one that has entries
// unless force. Returns null or the reason.
const char* prepare_outdir(const char* dir, bool force);

// Creates the temporary file for name in OUTDIR, in slot, with the
// permissions a new file gets under the umask; returns its descriptor, or
// -1 with the reason in *why.
int open_temp(int slot, const char* name, const char** why);

// Opens the directory of --gif path and keeps path's last name; refuses a
// path that is a directory. Returns null or the reason.
const char* prepare_gif(const char* path);

// open_temp for the GIF file.
int open_gif_temp(int slot, const char** why);

// Gives the temporary file of slot its name and closes its descriptor. On
// failure removes it and returns the reason.
const char* commit_temp(int slot);

// Closes and removes the temporary file of slot.
void discard_temp(int slot);

// Removes OUTDIR/name; false if there was none or it could not be removed.
bool remove_file(const char* name);

// OUTDIR/name, or the GIF's path, of the file that slot writes, for messages.
const char* target_path(int slot);

// "frame-000042.png": the name of frame i, six digits at least.
void frame_file_name(std::int64_t i, char* name, std::size_t size);

// Writes all size bytes to fd, going on after interruptions. Returns 0, or
// the errno of the write that failed (EIO for one that wrote nothing).
int write_fully(int fd, const void* bytes, std::size_t size);
