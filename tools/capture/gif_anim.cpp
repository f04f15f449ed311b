// SPDX-License-Identifier: MIT
#include "gif_anim.h"

#include <algorithm>

#include <gif_lib.h>

#include "main/geometry.h"
#include "options.h"
#include "png_frame.h"

// giflib's output function: into the Bytes of UserData.
static int to_memory(GifFileType* gif, const GifByteType* data, int count)
{
    return append(static_cast<Bytes*>(gif->UserData), data, static_cast<std::size_t>(count)) ? count : 0;
}

// round(100 * n / fps) = floor((200 * n + fps) / (2 * fps)): when frame n
// starts, in hundredths of a second (halves rounded up), so that the GIF
// never drifts from the frames' times by more than half a hundredth.
static std::int64_t gif_start(std::int64_t n, std::int32_t fps)
{
    return (200 * n + fps) / (2 * fps);
}

static constexpr std::int64_t MIN_DELAY = 2;  // hundredths; browsers stretch shorter ones to 10

// k = ceil(fps / 50): the GIF keeps every k-th frame, k / fps >= 2 hundredths apart.
static std::int64_t gif_step(std::int32_t fps)
{
    return (fps + 49) / 50;
}

// Frame i is kept if it is on a step and, after frame 0, has at least
// MIN_DELAY left before the end.
static bool gif_keeps(std::int64_t i, std::int64_t count, std::int32_t fps)
{
    return i < count && i % gif_step(fps) == 0 &&
           (i == 0 || gif_start(count, fps) - gif_start(i, fps) >= MIN_DELAY);
}

std::int32_t gif_delay(std::int64_t i, std::int64_t count, std::int32_t fps)
{
    if (!gif_keeps(i, count, fps))
        return 0;
    std::int64_t next = i + gif_step(fps);
    std::int64_t end = gif_start(gif_keeps(next, count, fps) ? next : count, fps);
    return static_cast<std::int32_t>(std::max(end - gif_start(i, fps), MIN_DELAY));
}

// Each frame is made as a GIF stream of its own, of which it keeps only its
// part of the file: giflib keeps nothing from one image to the next, so the
// block has the bytes it has in one stream of every frame. Writes into
// memory fail only for want of it, and so does everything else here.
const char* gif_frame(const std::uint8_t* pixels, const std::uint8_t rgb[256][3], std::int64_t i, std::int64_t count,
                      std::int32_t fps, std::int32_t scale, Bytes* out)
{
    int error = 0, width = SCREEN_WIDTH * scale;
    out->size = 0;
    std::int32_t delay = gif_delay(i, count, fps);
    if (delay == 0)
        return nullptr;  // left out: an empty block
    GifFileType* gif = EGifOpen(out, to_memory, &error);
    if (!gif)
        return "out of memory";
    EGifSetGifVersion(gif, true);  // GIF89a: delays and the loop
    // No global colour table: every frame brings its own. After the header,
    // the NETSCAPE2.0 application extension: loop count 0, forever.
    static constexpr GifByteType LOOP[3] = {1, 0, 0};
    bool failed = EGifPutScreenDesc(gif, width, SCREEN_HEIGHT * scale, 8, 0, nullptr) == GIF_ERROR ||
                  (i == 0 && (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
                              EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
                              EGifPutExtensionBlock(gif, sizeof LOOP, LOOP) == GIF_ERROR ||
                              EGifPutExtensionTrailer(gif) == GIF_ERROR));
    if (i > 0)
        out->size = 0;  // the header is the first frame's alone
    GraphicsControlBlock control{DISPOSE_DO_NOT, false, delay, NO_TRANSPARENT_COLOR};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    GifColorType colours[256];
    for (int c = 0; c < 256; ++c)
        colours[c] = GifColorType{rgb[c][0], rgb[c][1], rgb[c][2]};
    ColorMapObject* map = GifMakeMapObject(256, colours);
    failed = failed || !map ||
             EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension) == GIF_ERROR ||
             EGifPutImageDesc(gif, 0, 0, width, SCREEN_HEIGHT * scale, false, map) == GIF_ERROR;
    GifFreeMapObject(map);  // EGifPutImageDesc keeps a copy
    std::uint8_t row[SCREEN_WIDTH * MAX_SCALE];
    for (std::int32_t y = 0; y < SCREEN_HEIGHT * scale && !failed; ++y) {
        if (y % scale == 0)
            scale_row(pixels + y / scale * SCREEN_WIDTH, scale, row);
        failed = EGifPutLine(gif, row, width) == GIF_ERROR;
    }
    std::size_t size = out->size;
    bool last = !gif_keeps(i + gif_step(fps), count, fps);
    EGifCloseFile(gif, &error);  // writes the trailer, frees gif
    if (!last)
        out->size = size;  // the trailer is the last kept frame's alone
    return failed || (last && out->size != size + 1) ? "out of memory" : nullptr;
}
