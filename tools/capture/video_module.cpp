// SPDX-License-Identifier: MIT
// demo-capture-video.so: video_out.cpp's functions in the table that
// video_load.cpp looks up.
#include "video_module.h"

extern "C" const VideoWriter demo_video_writer = {video_open,        video_prepare, video_add_frame,
                                                  video_add_samples, video_finish,  video_abort};
