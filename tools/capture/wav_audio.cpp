// SPDX-License-Identifier: MIT
#include "wav_audio.h"

#include "bytes.h"
#include "progress.h"

// Streams synthesizer samples into a WAV file in bounded memory. A seek sets the position, and
// each later request carries on from there into one shared buffer. The header goes first, its
// sizes worked out from the count, so the output is written strictly forwards.
static constexpr std::int32_t CHUNK = 4096;  // samples per write

static std::int16_t step[MAX_SOUND_STEP];

void sound_from(std::int32_t first)
{
    seek_synth(first);
}

const std::int16_t* sound_next(std::int32_t count)
{
    synth_samples(step, count);
    return step;
}

// value into size bytes at at, low byte first on any processor.
static void little_endian(std::uint8_t* at, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

const char* write_wav(int fd, std::int32_t first, std::int32_t count)
{
    std::uint32_t data_bytes = 2 * static_cast<std::uint32_t>(count);
    // The RIFF chunk, "fmt " (PCM, mono, 11025 Hz, 2 bytes a sample) and "data".
    std::uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                               1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a'};
    // The RIFF size leaves out its own 8 bytes of tag and length: 5000 samples give 10000 data
    // bytes and 10036 here.
    little_endian(header + 4, 36 + data_bytes, 4);
    little_endian(header + 24, SAMPLE_RATE, 4);
    little_endian(header + 28, 2 * SAMPLE_RATE, 4);
    little_endian(header + 40, data_bytes, 4);
    const char* why = write_fully(fd, header, sizeof header);
    std::uint8_t bytes[2 * CHUNK];
    sound_from(first);
    // 5000 samples go out as 4096, then 904; a failed write ends the loop, and a zero count leaves
    // just the header.
    for (std::int32_t done = 0; done < count && !why; done += CHUNK) {
        std::int32_t n = count - done < CHUNK ? count - done : CHUNK;
        const std::int16_t* samples = sound_next(n);
        // The unsigned cast keeps the bit pattern: -2 becomes 0xFFFE, stored as FE FF.
        for (std::int32_t i = 0; i < n; ++i)
            little_endian(bytes + 2 * i, static_cast<std::uint16_t>(samples[i]), 2);
        why = write_fully(fd, bytes, 2 * static_cast<std::size_t>(n));
        progress_audio(done + n);
    }
    return why;
}
