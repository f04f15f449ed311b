#include "wav_audio.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "music/synth.h"
#include "outdir.h"
#include "progress.h"

static constexpr int CHUNK = 4096;  // samples per write

static char wav_reason[160];

// libsndfile writes through these, so that a failed call's errno is kept
// and the reason is told in this tool's words.
struct Sink {
    int fd;
    int error;  // errno of the first failed call, 0 if none
};

static sf_count_t failed(Sink* sink)
{
    if (sink->error == 0)
        sink->error = errno;
    return -1;
}

static sf_count_t sink_length(void* user)
{
    auto* sink = static_cast<Sink*>(user);
    struct stat st;
    return fstat(sink->fd, &st) == 0 ? st.st_size : failed(sink);
}

static sf_count_t sink_seek(sf_count_t offset, int whence, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    off_t at = lseek(sink->fd, offset, whence);
    return at >= 0 ? at : failed(sink);
}

static sf_count_t sink_tell(void* user)
{
    return sink_seek(0, SEEK_CUR, user);
}

static sf_count_t sink_read(void* data, sf_count_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    ssize_t n;
    while ((n = read(sink->fd, data, static_cast<std::size_t>(count))) < 0 && errno == EINTR) {
    }
    return n >= 0 ? n : failed(sink);
}

// count, or 0 after a failure.
static sf_count_t sink_write(const void* data, sf_count_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    int error = write_fully(sink->fd, data, static_cast<std::size_t>(count));
    if (error == 0)
        return count;
    errno = error;
    failed(sink);
    return 0;
}

// The failed call's reason if there was one, else libsndfile's own.
static const char* reason(const Sink& sink, const char* library_reason)
{
    std::snprintf(wav_reason, sizeof wav_reason, "%s",
                  sink.error != 0 ? std::strerror(sink.error) : library_reason);
    return wav_reason;
}

const char* write_audio_wav(int fd, std::int32_t first, std::int32_t count)
{
    SF_INFO format{};
    format.samplerate = SAMPLE_RATE;
    format.channels = 1;
    format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SF_VIRTUAL_IO io{sink_length, sink_seek, sink_read, sink_write, sink_tell};
    Sink sink{fd, 0};
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &format, &sink);
    if (!file)
        return reason(sink, sf_strerror(nullptr));

    std::int16_t samples[CHUNK];
    seek_synth(first);
    for (std::int32_t done = 0; done < count;) {
        int n = count - done < CHUNK ? count - done : CHUNK;
        synth_samples(samples, n);
        if (sf_write_short(file, samples, n) != n || sink.error != 0) {
            const char* why = reason(sink, sf_strerror(file));
            sf_close(file);
            return why;
        }
        done += n;
        progress_audio(done);
    }
    int status = sf_close(file);  // also completes the header
    if (status != 0 || sink.error != 0)
        return reason(sink, sf_error_number(status));
    return nullptr;
}
