// SPDX-License-Identifier: MIT
#include "wav_audio.h"

#include <cstdlib>

#include "files.h"
#include "music/synth.h"
#include "progress.h"

static constexpr std::int32_t CHUNK = 4096;  // samples per step

const std::int16_t* capture_samples = nullptr;

const char* make_samples(std::int32_t first, std::int32_t count)
{
    auto* samples = static_cast<std::int16_t*>(std::malloc(2 * static_cast<std::size_t>(count)));
    if (!samples)
        return "out of memory";
    seek_synth(first);
    for (std::int32_t done = 0; done < count; done += CHUNK) {
        synth_samples(samples + done, count - done < CHUNK ? count - done : CHUNK);
        progress_audio(done + CHUNK < count ? done + CHUNK : count);
    }
    capture_samples = samples;
    return nullptr;
}

// value into size bytes at at, low byte first on any processor.
static void little_endian(std::uint8_t* at, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

const char* write_wav(int fd, std::int32_t count)
{
    std::uint32_t data_bytes = 2 * static_cast<std::uint32_t>(count);
    // The RIFF chunk, "fmt " (PCM, mono, 11025 Hz, 2 bytes a sample) and "data".
    std::uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                               1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a'};
    little_endian(header + 4, 36 + data_bytes, 4);
    little_endian(header + 24, SAMPLE_RATE, 4);
    little_endian(header + 28, 2 * SAMPLE_RATE, 4);
    little_endian(header + 40, data_bytes, 4);
    const char* why = write_fully(fd, header, sizeof header);
    std::uint8_t bytes[2 * CHUNK];
    for (std::int32_t done = 0; done < count && !why; done += CHUNK) {
        std::int32_t n = count - done < CHUNK ? count - done : CHUNK;
        for (std::int32_t i = 0; i < n; ++i)
            little_endian(bytes + 2 * i, static_cast<std::uint16_t>(capture_samples[done + i]), 2);
        why = write_fully(fd, bytes, 2 * static_cast<std::size_t>(n));
    }
    return why;
}
