#include "wav_audio.h"

#include <sndfile.h>

#include <cstdio>

#include "music/synth.h"

static constexpr int CHUNK = 4096;  // samples per write

static char wav_reason[160];

static const char* sndfile_reason(SNDFILE* file)
{
    std::snprintf(wav_reason, sizeof wav_reason, "%s", sf_strerror(file));
    return wav_reason;
}

const char* write_audio_wav(int fd, std::int32_t first, std::int32_t count)
{
    SF_INFO format{};
    format.samplerate = SAMPLE_RATE;
    format.channels = 1;
    format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &format, SF_FALSE);
    if (!file)
        return sndfile_reason(nullptr);

    std::int16_t samples[CHUNK];
    seek_synth(first);
    for (std::int32_t done = 0; done < count;) {
        int n = count - done < CHUNK ? count - done : CHUNK;
        synth_samples(samples, n);
        if (sf_write_short(file, samples, n) != n) {
            const char* why = sndfile_reason(file);
            sf_close(file);
            return why;
        }
        done += n;
    }
    int status = sf_close(file);  // also completes the header
    if (status != 0)
        return sf_error_number(status);
    return nullptr;
}
