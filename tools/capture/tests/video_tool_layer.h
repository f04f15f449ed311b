// SPDX-License-Identifier: MIT
// The tool's layer for the checks of video_checks.h: the real demo-capture
// (DEMO_CAPTURE) run with --video.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_run.h"
#include "video_checks.h"

namespace video_checks {

// The tool's layer for the checks of video_checks.h: "" when it ends with
// status 0 and says nothing, the reason when it ends with status 1 and the
// one line "demo-capture: cannot write PATH: why", else all it said.
inline std::string write_with_tool(const fs::path& path, const Video& v, rlim_t file_limit)
{
    std::int64_t ms = std::int64_t{v.frames} * 1000 / v.fps;  // and the tool makes v.frames frames of it
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    RunSetup setup;
    setup.file_limit = file_limit;
    std::vector<std::string> args = {"--start", std::to_string(v.start_ms), "--seconds", seconds,
                                     "--fps", std::to_string(v.fps), "--scale", std::to_string(v.scale),
                                     "--jobs", std::to_string(v.threads), "--video", path.string()};
    if (v.codec == CODEC_AV1)
        args.insert(args.end(), {"--codec", "av1"});
    Outcome run = run_capture(args, setup);
    const std::string head = "demo-capture: cannot write " + path.string() + ": ";
    const std::string& said = run.stderr_text;
    if (run.status == 0 && said.empty())
        return "";
    if (run.status == 1 && said.rfind(head, 0) == 0 && said.find('\n') == said.size() - 1)
        return said.substr(head.size(), said.size() - head.size() - 1);
    return "status " + std::to_string(run.status) + ": " + said;
}

}  // namespace video_checks
