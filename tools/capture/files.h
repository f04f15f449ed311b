// SPDX-License-Identifier: MIT
// How demo-capture writes its files, in five parts:
//   bytes.h       bytes in memory, whole writes
//   message.h     messages that name files, every outside text escaped
//   temp_files.h  the temporary file behind every name, the signal clean-up
//   outdir.h      OUTDIR and its lock
//   out_file.h    a single output file (--gif FILE, --video FILE)
// Symbolic links are followed by the kernel, under its own rules
// (fs.protected_symlinks): nothing here second-guesses them.
#pragma once

#include "bytes.h"
#include "message.h"
#include "out_file.h"
#include "outdir.h"
#include "temp_files.h"
