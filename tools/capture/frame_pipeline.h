// The frames of a capture: rendered in order on the calling thread, the only
// one that runs the library (its passes keep module-level buffers), then
// compressed and written as PNG files by a pool of encoder threads and
// appended to the GIF by a thread of its own. A fixed number of frames is in
// flight (two per encoder); the calling thread names the finished files in
// frame order, so that after a failure the frames present are a complete
// run from frame 0. The files are the same for any number of encoders.
#pragma once

#include <cstdint>

#include "options.h"

// The encoder threads this process may run at once: the cores it may use
// (its affinity mask), at most MAX_JOBS.
std::int32_t usable_cores();

// Writes OUTDIR's frames (when o.outdir) and the GIF (when o.gif, opened with
// prepare_gif), counting finished frames in the progress line. jobs 1 does
// everything on the calling thread. Returns null, or the reason with the
// path of the file that failed in *failed; nothing half-written is left.
const char* capture_frames(const CaptureOptions& o, std::int32_t jobs, const char** failed);
