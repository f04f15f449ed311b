// SPDX-License-Identifier: MIT
// The checks of video_checks.h over both layers that write videos: the
// writer by itself (video_writer_layer.h) and the real tool
// (video_tool_layer.h), each file read back with libavformat and libavcodec.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>

#include "tables.h"
#include "video_checks.h"
#include "video_out.h"
#include "video_tool_layer.h"
#include "video_writer_layer.h"

using namespace video_checks;

namespace {

using scratch::ScratchDir;

struct WritingLayer {
    const char* name;
    Layer write;
    const char* mp4_to_a_pipe;  // what the layer says of an MP4 to a pipe; null: the writer's own reason
};

const WritingLayer LAYERS[] = {
    {"Writer", write_with_writer, nullptr},
    {"Tool", write_with_tool, VIDEO_NEEDS_A_FILE},  // refused before any frame
};

struct Check {
    const char* name;
    void (*run)(const WritingLayer& layer, const fs::path& dir);
};

const Check CHECKS[] = {
    {"MkvHoldsTheExactFramesAndSamples", [](const WritingLayer& l, const fs::path& d) { check_exact_mkv(l.write, d); }},
    {"Mp4AndWebmKeepTimeAndLookLikeTheDemo", [](const WritingLayer& l, const fs::path& d) { check_lossy(l.write, d); }},
    {"ChunksEncodedAtOnceMakeOneStreamThatSeeks",
     [](const WritingLayer& l, const fs::path& d) { check_chunks(l.write, d); }},
    {"MkvDoesNotDependOnTheNumberOfThreads",
     [](const WritingLayer& l, const fs::path& d) { check_mkv_for_any_threads(l.write, d); }},
    {"PipesTakeMkvAndWebmOnly",
     [](const WritingLayer& l, const fs::path& d) { check_pipes(l.write, d, l.mp4_to_a_pipe); }},
};

// Each parameter shown by its name.
void PrintTo(const WritingLayer& layer, std::ostream* out)
{
    *out << layer.name;
}
void PrintTo(const Check& check, std::ostream* out)
{
    *out << check.name;
}

class VideoLayers : public ::testing::TestWithParam<std::tuple<WritingLayer, Check>> {};

TEST_P(VideoLayers, Holds)
{
    ASSERT_TRUE(tables_ready());
    ScratchDir scratch;
    std::get<1>(GetParam()).run(std::get<0>(GetParam()), scratch.path);
}

INSTANTIATE_TEST_SUITE_P(, VideoLayers, ::testing::Combine(::testing::ValuesIn(LAYERS), ::testing::ValuesIn(CHECKS)),
                         [](const ::testing::TestParamInfo<VideoLayers::ParamType>& p) {
                             return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
                         });

}  // namespace
