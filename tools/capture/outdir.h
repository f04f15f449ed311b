// The output directory and its files. Each file is written under a hidden
// temporary name in OUTDIR and renamed to its own name only when complete,
// so that OUTDIR never holds a half-written file under a real name; on a
// failure, SIGINT, SIGTERM or SIGHUP the temporary file is removed.
//
//   if (const char* why = prepare_outdir(dir, force)) ...   // status 1
//   int fd = open_temp(dir, "audio.wav", &why);             // -1 on failure
//   ... write through fd ...
//   why = commit_temp();    // or discard_temp() after a failed write
#pragma once

// Creates dir if it does not exist (its parent must); refuses one that is
// not a directory, and one that has entries unless force. Returns null or
// the reason.
const char* prepare_outdir(const char* dir, bool force);

// Creates the temporary file for dir/name (only one at a time) with the
// permissions a new file gets under the umask; returns its descriptor, or
// -1 with the reason in *why.
int open_temp(const char* dir, const char* name, const char** why);

// Renames the temporary file, closed by the caller, to its name. On failure
// removes it and returns the reason.
const char* commit_temp();

// Removes the temporary file.
void discard_temp();

// The path of the file being written, for messages.
const char* target_path();
