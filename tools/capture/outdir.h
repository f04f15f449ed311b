// SPDX-License-Identifier: MIT
// OUTDIR: made if it does not exist, locked for the rest of the process
// (flock on the directory itself), refused when another capture holds it or
// when it has entries and not force; force removes the temporary files
// that a killed capture left in it.
//
//   why = open_outdir(dir, force);
//   int fd = temp_create(slot, outdir_fd, "audio.wav", &why);
#pragma once

#include <sys/types.h>

#include <cstdint>

// A file or directory, told apart by device and inode; all 0 for none.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId& other) const { return ino != 0 && dev == other.dev && ino == other.ino; }
};

extern int outdir_fd;    // -1 until open_outdir
extern FileId outdir_id;

const char* open_outdir(const char* dir, bool force);

// audio.wav, frame-NNNNNN.png (six digits or more): the names a capture
// writes into OUTDIR.
bool is_own_name(const char* name);
// Removes every frame of OUTDIR numbered first or more: after --force, what
// an earlier, longer capture left past the new last frame, which a
// numbered-input reader such as ffmpeg would take in.
void outdir_remove_frames_from(std::int64_t first);
// Whether id is one of the capture's own files in OUTDIR, under any of its
// own names.
bool outdir_holds(const FileId& id);
