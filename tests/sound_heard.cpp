// SPDX-License-Identifier: MIT
// Whether a recording of a sound server's output (raw signed 16-bit
// little-endian stereo at RATE Hz, as parec writes it) is the library's
// music, as the window plays it through SDL and the server: neither is
// bit-exact there (SDL converts 11025 Hz mono to the server's format), so
// the library's samples are brought to RATE here (windowed sinc) and
// compared over SECONDS from the recording's first sound on:
// - its normalised correlation with the music over the whole span, at the
//   one delay that fits best (to a fraction of a sample), at least
//   MIN_CORRELATION;
// - in every window of WINDOW_SECONDS, the best delay within +-10 ms is
//   that same delay (a gap or a repeat would move it on) and the
//   correlation is at least MIN_CORRELATION;
// - no 10 ms in the span is silent where the music is not;
// - the two channels are the same sound.
// Usage: sound_heard RECORDING RATE SECONDS; prints the figures, exit 0 when
// all hold, 1 with the reason when not, 2 on a usage or file error.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "music/synth.h"

namespace {

// Samples indexed by signed positions.
struct Signal {
    std::vector<double> samples;
    std::int64_t size() const { return static_cast<std::int64_t>(samples.size()); }
    double operator[](std::int64_t i) const { return samples.data()[i]; }
    // Silence before the start and after the end.
    double at(std::int64_t i) const { return i >= 0 && i < size() ? samples.data()[i] : 0.0; }
};

constexpr double MIN_CORRELATION = 0.99;
constexpr double WINDOW_SECONDS = 0.5;
constexpr double LOCAL_SEARCH = 0.01;  // s either way
constexpr double SILENT_RUN = 0.01;    // s
constexpr double SOUND = 0.01 * 32768;     // the first sound: 1% of full scale
constexpr double SILENT = 8;               // a silent sample: within +-8
constexpr int MAX_APART = 2;               // left and right, at most this apart

// The recording's two channels, averaged; in apart, the most they differ
// by (the music is mono: they should not).
bool read_recording(const char* path, Signal& out, int* apart)
{
    *apart = 0;
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    unsigned char frame[4];
    while (std::fread(frame, 1, 4, f) == 4) {
        auto sample = [](const unsigned char* b) { return static_cast<std::int16_t>(b[0] | b[1] << 8); };
        const int left = sample(frame), right = sample(frame + 2);
        *apart = std::max(*apart, std::abs(left - right));
        out.samples.push_back((left + right) / 2.0);
    }
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// The library's music at rate, count samples, as a band-limited signal
// (a Kaiser-windowed sinc over 2 * HALF of its 11025 Hz samples) sampled
// at n / rate + shift / rate seconds: shift, in output samples, places
// the samples between those of a recording to compare them with.
Signal music_at(int rate, std::int64_t count, double shift)
{
    count = std::max<std::int64_t>(count, 0);
    constexpr int HALF = 32;
    constexpr int STEPS = 1024;  // kernel table entries per 11025 Hz sample
    constexpr double BETA = 8.0;
    static std::vector<double> kernel;
    if (kernel.empty()) {
        const double pi = std::acos(-1.0);
        for (int i = -HALF * STEPS; i <= HALF * STEPS; ++i) {
            const double x = static_cast<double>(i) / STEPS, r = x / HALF;
            const double sinc = i == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
            kernel.push_back(sinc * std::cyl_bessel_i(0.0, BETA * std::sqrt(std::max(0.0, 1 - r * r))) /
                             std::cyl_bessel_i(0.0, BETA));
        }
    }
    const double ratio = static_cast<double>(SAMPLE_RATE) / rate;
    const std::int64_t inputs = static_cast<std::int64_t>(static_cast<double>(count) * ratio) + HALF + 2;
    std::vector<std::int16_t> music(static_cast<std::size_t>(inputs));
    seek_synth(0);
    synth_samples(music.data(), static_cast<std::int32_t>(inputs));
    Signal out;
    out.samples.assign(static_cast<std::size_t>(count), 0.0);
    double* o = out.samples.data();
    const std::int16_t* in = music.data();
    const double* h = kernel.data() + HALF * STEPS;  // h[0] at x = 0
    for (std::int64_t n = 0; n < count; ++n) {
        const double t = (static_cast<double>(n) + shift) * ratio;  // in 11025 Hz samples
        const auto centre = static_cast<std::int64_t>(std::floor(t));
        const double within = (t - static_cast<double>(centre)) * STEPS;
        const auto step = static_cast<std::int64_t>(within);
        const double part = within - static_cast<double>(step);
        double sum = 0;
        // x = t - k = (centre - k) + within / STEPS, from -HALF + 1 to HALF.
        for (std::int64_t j = -HALF + 1; j < HALF; ++j) {
            const std::int64_t k = centre - j;
            if (k < 0 || k >= inputs)
                continue;
            const std::int64_t at = j * STEPS + step;
            sum += in[k] * (h[at] + part * (h[at + 1] - h[at]));
        }
        o[n] = sum;
    }
    return out;
}

// Normalised correlation of rec[from .. from + length) with
// music[from - delay ..], silent before its start; 0 past its end.
double correlation(const Signal& rec, const Signal& music, std::int64_t from,
                   std::int64_t length, std::int64_t delay)
{
    double rm = 0, rr = 0, mm = 0;
    for (std::int64_t i = from; i < from + length; ++i) {
        const std::int64_t j = i - delay;
        if (j >= music.size())
            return 0;
        const double m = j < 0 ? 0.0 : music[j];  // silence before the music's start
        rm += rec[i] * m;
        rr += rec[i] * rec[i];
        mm += m * m;
    }
    return rr > 0 && mm > 0 ? rm / std::sqrt(rr * mm) : 0;
}

std::int64_t best_delay(const Signal& rec, const Signal& music, std::int64_t from,
                        std::int64_t length, std::int64_t lo, std::int64_t hi, double* best)
{
    std::int64_t at = lo;
    *best = -2;
    for (std::int64_t d = lo; d <= hi; ++d) {
        double c = correlation(rec, music, from, length, d);
        if (c > *best) {
            *best = c;
            at = d;
        }
    }
    return at;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rate = argc == 4 ? std::atoi(argv[2]) : 0;
    const double seconds = argc == 4 ? std::atof(argv[3]) : 0;
    if (rate < SAMPLE_RATE || rate > 384000 || seconds <= 0) {
        std::fprintf(stderr, "usage: sound_heard RECORDING RATE SECONDS\n");
        return 2;
    }
    Signal rec;
    int apart;
    if (!read_recording(argv[1], rec, &apart)) {
        std::fprintf(stderr, "sound_heard: cannot read %s\n", argv[1]);
        return 2;
    }
    if (apart > MAX_APART) {
        std::printf("the two channels differ by up to %d\n", apart);
        return 1;
    }
    std::int64_t first = 0;
    while (first < rec.size() && std::fabs(rec[first]) < SOUND)
        ++first;
    const auto span = static_cast<std::int64_t>(seconds * rate);
    if (first + span > rec.size()) {
        std::printf("the recording holds %.2f s of sound from its first, not %.2f s\n",
                    static_cast<double>(rec.size() - first) / rate, seconds);
        return 1;
    }
    const std::int64_t count = span + 2 * rate;
    Signal music = music_at(rate, count, 0.0);

    // The music's own first sound, then the delay that fits the first
    // second best; then, over the two seconds after it (the first may hold
    // a server's start), to a whole sample and to a sixteenth.
    std::int64_t music_first = 0;
    while (music_first < music.size() && std::fabs(music[music_first]) < SOUND)
        ++music_first;
    double c;
    const std::int64_t guess = first - music_first;
    std::int64_t delay = best_delay(rec, music, first, rate, guess - rate / 10, guess + rate / 10, &c);
    const std::int64_t fit_from = first + std::min<std::int64_t>(rate, span / 3);
    const std::int64_t fit_length = std::min<std::int64_t>(2 * rate, span / 3);
    delay = best_delay(rec, music, fit_from, fit_length, delay - 8, delay + 8, &c);
    double fraction = 0;
    for (int sixteenths = -8; sixteenths <= 8; ++sixteenths) {
        const double f = sixteenths / 16.0;
        const Signal shifted = music_at(rate, fit_from + fit_length - delay + rate, -f);
        const double fc = correlation(rec, shifted, fit_from, fit_length, delay);
        if (fc > c) {
            c = fc;
            fraction = f;
        }
    }
    music = music_at(rate, count, -fraction);
    const double whole = correlation(rec, music, first, span, delay);
    std::printf("first sound at %.3f s of the recording; the music's sample 0 at %.4f s\n",
                static_cast<double>(first) / rate, (static_cast<double>(delay) + fraction) / rate);
    std::printf("correlation over %.1f s: %.5f\n", seconds, whole);
    int faults = 0;
    if (whole < MIN_CORRELATION) {
        std::printf("FAULT: correlation %.5f is below %.2f\n", whole, MIN_CORRELATION);
        ++faults;
    }

    const auto window = static_cast<std::int64_t>(WINDOW_SECONDS * rate);
    const auto search = static_cast<std::int64_t>(LOCAL_SEARCH * rate);
    double lowest = 1;
    for (std::int64_t from = first; from + window <= first + span; from += window) {
        double local;
        std::int64_t d = best_delay(rec, music, from, window, delay - search, delay + search, &local);
        double at_delay = correlation(rec, music, from, window, delay);
        lowest = std::min(lowest, at_delay);
        double t = static_cast<double>(from - first) / rate;
        if (d != delay && local > at_delay) {
            std::printf("FAULT: at %.2f s the sound is %+lld samples off the delay: a gap, a repeat or a loss\n",
                        t, static_cast<long long>(d - delay));
            ++faults;
        }
        if (at_delay < MIN_CORRELATION) {
            std::printf("FAULT: correlation %.5f at %.2f s\n", at_delay, t);
            ++faults;
        }
    }
    std::printf("lowest correlation in a %.1f s window: %.5f\n", WINDOW_SECONDS, lowest);

    // Silent runs where the music sounds.
    const auto silent_run = static_cast<std::int64_t>(SILENT_RUN * rate);
    std::int64_t run = 0;
    bool loud = false;
    for (std::int64_t i = first; i < first + span; ++i) {
        bool silent = std::fabs(rec[i]) <= SILENT;
        run = silent ? run + 1 : 0;
        const bool sounds = std::fabs(music.at(i - delay)) > SILENT;
        loud = silent && (run == 1 ? sounds : loud || sounds);
        if (run == silent_run && loud) {
            std::printf("FAULT: silence at %.3f s where the music sounds\n",
                        static_cast<double>(i - silent_run + 1 - first) / rate);
            ++faults;
        }
    }
    std::printf("%s\n", faults ? "the recording is not the music as it should sound" : "no gap, no repeat");
    return faults ? 1 : 0;
}
