#include "gif_anim.h"

#include <gif_lib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "main/geometry.h"
#include "outdir.h"
#include "png_frame.h"

static GifFileType* gif = nullptr;
static int gif_fd = -1;
static std::size_t gif_scale = 1;  // 1 .. MAX_SCALE
static int write_errno = 0;  // errno of the first failed write
static char gif_reason[160];

// giflib's output function: all count bytes to gif_fd, or 0.
static int write_bytes(GifFileType*, const GifByteType* data, int count)
{
    int error = write_fully(gif_fd, data, static_cast<std::size_t>(count));
    if (error == 0)
        return count;
    if (write_errno == 0)
        write_errno = error;
    return 0;
}

// The reason for a failed giflib call: the write's own error if it was one.
static const char* failure(int error)
{
    if (write_errno != 0)
        return std::strerror(write_errno);
    const char* text = GifErrorString(error);
    std::snprintf(gif_reason, sizeof gif_reason, "%s", text ? text : "GIF error");
    return gif_reason;
}

std::int32_t gif_delay(std::int64_t i, std::int32_t fps)
{
    // round(100 * n / fps) = floor((200 * n + fps) / (2 * fps))
    auto start = [fps](std::int64_t n) { return (200 * n + fps) / (2 * fps); };
    return static_cast<std::int32_t>(start(i + 1) - start(i));
}

const char* gif_start(int fd, std::int32_t scale)
{
    gif_fd = fd;
    gif_scale = static_cast<std::size_t>(scale);
    write_errno = 0;
    int error = 0;
    gif = EGifOpen(nullptr, write_bytes, &error);
    if (!gif)
        return failure(error);
    EGifSetGifVersion(gif, true);  // GIF89a: delays and the loop
    // No global colour table: every frame brings its own.
    if (EGifPutScreenDesc(gif, SCREEN_WIDTH * scale, SCREEN_HEIGHT * scale, 8, 0, nullptr) ==
        GIF_ERROR)
        return failure(gif->Error);
    // NETSCAPE2.0 application extension: loop count 0, forever.
    static constexpr GifByteType LOOP[3] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
        EGifPutExtensionBlock(gif, sizeof LOOP, LOOP) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif) == GIF_ERROR)
        return failure(gif->Error);
    return nullptr;
}

const char* gif_add_frame(const std::uint8_t* pixels, const std::uint8_t rgb[256][3],
                          std::int64_t i, std::int32_t fps, std::uint8_t* row)
{
    GraphicsControlBlock control{DISPOSE_DO_NOT, false, gif_delay(i, fps), NO_TRANSPARENT_COLOR};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension) == GIF_ERROR)
        return failure(gif->Error);

    GifColorType colours[256];
    for (int c = 0; c < 256; ++c)
        colours[c] = GifColorType{rgb[c][0], rgb[c][1], rgb[c][2]};
    ColorMapObject* map = GifMakeMapObject(256, colours);
    if (!map)
        return "out of memory";
    int scale = static_cast<int>(gif_scale);
    int width = SCREEN_WIDTH * scale;
    int status = EGifPutImageDesc(gif, 0, 0, width, SCREEN_HEIGHT * scale, false, map);
    GifFreeMapObject(map);  // EGifPutImageDesc keeps a copy
    if (status == GIF_ERROR)
        return failure(gif->Error);
    for (std::int32_t y = 0; y < SCREEN_HEIGHT; ++y) {
        scale_row(pixels + y * SCREEN_WIDTH, scale, row);
        for (int k = 0; k < scale; ++k)
            if (EGifPutLine(gif, row, width) == GIF_ERROR)
                return failure(gif->Error);
    }
    return nullptr;
}

const char* gif_finish()
{
    int error = 0;
    int status = EGifCloseFile(gif, &error);  // the trailer; frees gif, leaves gif_fd open
    gif = nullptr;
    return status == GIF_ERROR ? failure(error) : nullptr;
}
