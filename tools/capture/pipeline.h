// SPDX-License-Identifier: MIT
// The frames of a capture, for any --jobs N: N workers each take the next
// frame, render it and run every sink's work on it (compress it, write a
// file), in parallel; the calling thread alone commits the frames in frame
// order, running every sink's commit on each (name its file, append it to
// a stream). After a failure the frames committed are a run from frame 0.
// At most FRAMES_PER_JOB x N frames are in flight, fewer where the sinks'
// bytes for them would pass IN_FLIGHT_BYTES; the files do not depend on N.
// The workers are started, and their frames allocated, before any file is
// opened, so that a want of threads or memory fails before anything is
// written; where fewer threads than asked can be had, fewer do the work.
//
//   Sink sinks[] = {{png_work, png_commit}, ...};
//   jobs = pipeline_start(opts, sinks, count, jobs, &why);  // 0: why
//   jobs = pipeline_keep(n);         // if need be, fewer, to free threads
//   ... open the files ...
//   why = run_pipeline();            // the frames, through the sinks
//   pipeline_stop();                 // after either, or on any failure
#pragma once

#include <cstdint>

#include "effects/palette.h"
#include "bytes.h"
#include "message.h"
#include "main/geometry.h"
#include "options.h"

inline constexpr int MAX_SINKS = 4;
// What the frames in flight and their sinks' work may hold, but never fewer
// than two (one made while one is committed). It binds only for a large
// video, where the encoder on the committing thread sets the pace anyway.
inline constexpr std::int64_t IN_FLIGHT_BYTES = 64LL << 20;

struct Frame {
    std::int64_t index;   // 0 .. frame_count - 1
    std::uint8_t pixels[SCREEN_PIXELS];          // render_frame at frame_ticks(opts, index)
    std::uint8_t rgb[PALETTE_ENTRIES][3];        // compute_palette at the same time
    Bytes out[MAX_SINKS];  // what sink k's work made of the frame, for its commit
    bool done;             // its work is over (under the pipeline's lock)
    char message[MESSAGE_BYTES];  // the failure of a work, "PATH: why"
};

// An output fed with every frame: work on the worker that rendered the
// frame (numbered 0 .. jobs - 1, on one frame at a time), on any number of
// frames at once; commit on the calling thread, in frame order, after every
// work of that frame. Each returns null or a failure message "PATH: why"
// (work's in f.message).
struct Sink {
    const char* (*work)(Frame& f, std::int32_t worker, Bytes* out);
    const char* (*commit)(const Frame& f, const Bytes& out);
    std::int64_t frame_bytes = 0;  // about what work makes of a frame, when it is large
};

// Worker threads by default: the cores this process may use (its affinity
// mask, and its cgroup's CPU quota, cpu.max), 1 .. MAX_JOBS.
std::int32_t usable_cores();

// Allocates the frames in flight for the sinks and starts up to jobs
// workers, waiting for run_pipeline. Returns how many started (>= 1), or 0
// with why ("out of memory", "cannot start the worker threads: ...").
std::int32_t pipeline_start(const CaptureOptions& opts, const Sink* sinks, int count, std::int32_t jobs,
                            const char** why);
// Ends the workers past the first count (at least one), before run_pipeline,
// so that their threads are free for another use. Returns how many are left.
std::int32_t pipeline_keep(std::int32_t count);
// Runs the frames of opts through the sinks, counting them in the progress
// line. Returns null, or the first failure.
const char* run_pipeline();
// Ends the workers; harmless when none started.
void pipeline_stop();
