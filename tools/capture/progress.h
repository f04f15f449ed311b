// One line on standard error, rewritten in place, while frames are written:
// only when standard error is a terminal.
#pragma once

#include <cstdint>

void progress_start(std::int64_t total);
// At most ten updates a second, and one for the last frame.
void progress_update(std::int64_t done);
// Ends the line, if one was shown.
void progress_end();
