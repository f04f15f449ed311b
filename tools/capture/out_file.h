// SPDX-License-Identifier: MIT
// A single output file (--gif FILE, --video FILE), taken as a shell
// redirection takes it: "-" is standard output, and so is any name that
// leads to one of the process's own open descriptors (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N), written into as it is; an existing file that
// is not a regular file (a device, a FIFO) is written directly; a regular
// or new file is made as a temporary file and renamed over it, in the
// directory that the last symbolic link names, with the permissions of the
// file it replaces and its owner and group where the process may set them;
// a regular file that the process may not write is refused, as the shell
// refuses it, unless force. Every check comes before any open that may
// wait (a FIFO with no reader), so that a refusal never waits.
//
//   closed_standard_fds = open_standard_fds();   // first in main
//   OutFile f{path, slot};             // slot: FILE_TEMPS + k, its own
//   why = out_file_check(&f, force);   // before anything is rendered: status 1
//   why = out_file_clash(f);           // OUTDIR or one of its files: status 2
//   why = out_file_open(&f, force);    // after every check, f.waits last; then write through f.fd
//   why = out_file_commit(&f);         // complete: named, or closed
#pragma once

#include <sys/types.h>

#include "outdir.h"

struct OutFile {
    const char* path;      // as given; "-" is standard output
    int slot = -1;         // its temporary file's slot
    int fd = -1;           // open from out_file_open (a device, a descriptor: from the check)
    int dir_fd = -1;       // where it is renamed into; -1: written directly into fd
    char name[256] = {};   // its last name in dir_fd
    FileId id, dir_id;     // of the file that exists under the path, and of dir_fd
    bool replaces = false; // a regular file exists under the name: its permissions, owner and group
    bool waits = false;    // a FIFO: its open waits for a reader
    bool descriptor = false;  // one of the process's own, fd: never closed
    bool regular = false;  // what is there (or behind the descriptor) is a regular file
    mode_t mode = 0;       // 0777 bits only: no set-user-ID bit on a file just written
    uid_t owner = 0;
    gid_t group = 0;
};

// What main's open_standard_fds() returned: the descriptors of 0, 1 and 2
// that were closed, on which "-" and /dev/stdout name no file.
extern int closed_standard_fds;

const char* out_file_check(OutFile* f, bool force);
// Null, or why f would overwrite OUTDIR or one of its files.
const char* out_file_clash(const OutFile& f);
// Both name the same file.
bool out_files_clash(const OutFile& a, const OutFile& b);
// Opens f, for a FIFO waiting for a reader; with force first removes what
// killed captures left beside it.
const char* out_file_open(OutFile* f, bool force);
const char* out_file_commit(OutFile* f);
// What messages call f: its path, or "standard output".
const char* out_file_shown(const OutFile& f);
