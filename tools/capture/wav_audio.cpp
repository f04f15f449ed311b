#include "wav_audio.h"

#include <cstdlib>

#include "files.h"
#include "music/synth.h"
#include "progress.h"

static constexpr std::int32_t CHUNK = 4096;  // samples per step
static constexpr int HEADER_BYTES = 44;

const std::int16_t* capture_samples = nullptr;
std::int32_t capture_sample_count = 0;

const char* make_samples(std::int32_t first, std::int32_t count)
{
    auto* samples = static_cast<std::int16_t*>(std::malloc(static_cast<std::size_t>(count) * 2));
    if (!samples)
        return "out of memory";
    seek_synth(first);
    for (std::int32_t done = 0; done < count; done += CHUNK) {
        synth_samples(samples + done, count - done < CHUNK ? count - done : CHUNK);
        progress_audio(done + CHUNK < count ? done + CHUNK : count);
    }
    capture_samples = samples;
    capture_sample_count = count;
    return nullptr;
}

// value as size bytes, low byte first, whatever the processor's order.
static std::uint8_t* little_endian(std::uint8_t* at, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        *at++ = static_cast<std::uint8_t>(value >> (8 * i));
    return at;
}

const char* write_wav(int fd, std::int32_t count)
{
    std::uint32_t data_bytes = 2 * static_cast<std::uint32_t>(count);
    // RIFF chunk, "fmt " chunk (PCM, 1 channel, 11025 Hz, 2 bytes a sample), "data" chunk.
    std::uint8_t header[HEADER_BYTES], *at = header;
    auto tag = [&at](const char* four) {
        for (int i = 0; i < 4; ++i)
            *at++ = static_cast<std::uint8_t>(four[i]);
    };
    tag("RIFF");
    at = little_endian(at, HEADER_BYTES - 8 + data_bytes, 4);
    tag("WAVE");
    tag("fmt ");
    at = little_endian(at, 16, 4);
    at = little_endian(at, 1, 2);
    at = little_endian(at, 1, 2);
    at = little_endian(at, SAMPLE_RATE, 4);
    at = little_endian(at, 2 * SAMPLE_RATE, 4);
    at = little_endian(at, 2, 2);
    at = little_endian(at, 16, 2);
    tag("data");
    little_endian(at, data_bytes, 4);
    if (const char* why = write_fully(fd, header, sizeof header))
        return why;
    std::uint8_t bytes[2 * CHUNK];
    for (std::int32_t done = 0; done < count; done += CHUNK) {
        std::int32_t n = count - done < CHUNK ? count - done : CHUNK;
        for (std::int32_t i = 0; i < n; ++i)
            little_endian(bytes + 2 * i, static_cast<std::uint16_t>(capture_samples[done + i]), 2);
        if (const char* why = write_fully(fd, bytes, 2 * static_cast<std::size_t>(n)))
            return why;
    }
    return nullptr;
}
