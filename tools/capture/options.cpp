#include "options.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "music/synth.h"
#include "version.h"
#include "video_out.h"
#include "visible.h"

static constexpr std::int64_t INT32_LIMIT = std::numeric_limits<std::int32_t>::max();
static constexpr std::int64_t MAX_DIGITS = 10;  // more than any accepted value needs
// The latest start: even the shortest capture, 1 ms of 11 samples, must end
// on a sample position that fits a signed 32-bit value.
static constexpr std::int64_t MIN_SAMPLES = SAMPLE_RATE / 1000;
static constexpr std::int64_t MAX_START_MS =
    ((INT32_LIMIT - MIN_SAMPLES + 2) * 1000 - 1) / SAMPLE_RATE;
static_assert((MAX_START_MS * SAMPLE_RATE / 1000) + MIN_SAMPLES - 1 <= INT32_LIMIT &&
              ((MAX_START_MS + 1) * SAMPLE_RATE / 1000) + MIN_SAMPLES - 1 > INT32_LIMIT);

static char reason[160];

static const char* say(const char* option, const char* value, const char* what)
{
    char shown[64];
    std::snprintf(reason, sizeof reason, "%s %s: %s", option, visible(value, shown, sizeof shown),
                  what);
    return reason;
}

// Plain decimal digits only: no sign, no spaces, no exponent, up to the
// first other character, which *end points to. Leading zeros are skipped;
// more than MAX_DIGITS digits after them fail, so *out never overflows.
// *digits counts every digit, zeros included; fails if there is none.
static bool parse_digits(const char* s, const char** end, std::int64_t* out, int* digits)
{
    std::int64_t v = 0;
    int n = 0, significant = 0;
    for (; s[n] >= '0' && s[n] <= '9'; ++n) {
        if (v == 0 && s[n] == '0')
            continue;
        if (++significant > MAX_DIGITS)
            return false;
        v = v * 10 + (s[n] - '0');
    }
    *out = v;
    *digits = n;
    *end = s + n;
    return n > 0;
}

// A whole number from lo to hi.
static bool parse_integer(const char* s, std::int64_t lo, std::int64_t hi, std::int64_t* out)
{
    const char* end;
    int digits;
    return parse_digits(s, &end, out, &digits) && *end == '\0' && *out >= lo && *out <= hi;
}

// Seconds with up to three decimals, as whole milliseconds: "2", "0.5", "1.250".
static bool parse_milliseconds(const char* s, std::int64_t* ms)
{
    const char* end;
    std::int64_t seconds;
    int digits;
    if (!parse_digits(s, &end, &seconds, &digits))
        return false;
    std::int64_t fraction = 0;
    if (*end == '.') {
        if (!parse_digits(end + 1, &end, &fraction, &digits) || digits > 3)
            return false;
        for (; digits < 3; ++digits)
            fraction *= 10;
    }
    if (*end != '\0')
        return false;
    *ms = seconds * 1000 + fraction;
    return true;
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; null if
// argv[*i] is not that option. Advances *i past a separate value.
static const char* option_value(int argc, char** argv, int* i, const char* name, bool* missing)
{
    std::size_t n = std::strlen(name);
    const char* arg = argv[*i];
    if (std::strncmp(arg, name, n) != 0)
        return nullptr;
    if (arg[n] == '=')
        return arg + n + 1;
    if (arg[n] != '\0')
        return nullptr;
    if (*i + 1 >= argc) {
        *missing = true;
        return nullptr;
    }
    *i = *i + 1;
    return argv[*i];
}

// The derived counts, checked so that every ticks value and sample position
// of the capture fits a signed 32-bit value.
static bool plan(CaptureOptions* o, const char** why)
{
    std::int64_t first = o->start_ms * SAMPLE_RATE / 1000;
    std::int64_t wav_count = o->seconds_ms * SAMPLE_RATE / 1000;  // >= 11 for 1 ms
    o->frame_count = (o->seconds_ms * o->fps + 999) / 1000;
    // A video's sound lasts as long as its frames, up to a frame longer.
    std::int64_t count = o->video ? video_samples_before(o->frame_count, o->fps) : wav_count;
    std::int64_t last_ticks = o->start_ms + (o->frame_count - 1) * 1000 / o->fps;
    // At 11025 samples per second against 1000 ticks, the audio always
    // reaches its limit first.
    if ((o->audio && first + count - 1 > INT32_LIMIT) || last_ticks > INT32_LIMIT) {
        std::snprintf(reason, sizeof reason,
                      o->audio ? "--start %lld with --seconds %lld.%03lld: the audio would run past "
                                 "sample %lld (about 54 h 6 min from the start)"
                               : "--start %lld with --seconds %lld.%03lld: the frames would run past "
                                 "%lld ms",
                      static_cast<long long>(o->start_ms),
                      static_cast<long long>(o->seconds_ms / 1000),
                      static_cast<long long>(o->seconds_ms % 1000),
                      static_cast<long long>(INT32_LIMIT));
        *why = reason;
        return false;
    }
    o->first_sample = o->audio ? static_cast<std::int32_t>(first) : 0;
    o->sample_count = o->audio ? static_cast<std::int32_t>(wav_count) : 0;
    o->made_samples = o->audio ? static_cast<std::int32_t>(count) : 0;
    return true;
}

bool parse_options(int argc, char** argv, CaptureOptions* o, bool* help, const char** why)
{
    *o = CaptureOptions{0, 10000, 60, 1, 0, false, nullptr, nullptr, nullptr, false, 0, 0, 0, 0};
    *help = false;
    const char* start = "0";
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* name = arg;
        bool missing = false;
        const char* v;
        std::int64_t n;
        if (options_done || arg[0] != '-' || arg[1] == '\0') {
            if (o->outdir || arg[0] == '\0') {
                *why = o->outdir ? "more than one OUTDIR" : "OUTDIR is an empty name";
                return false;
            }
            o->outdir = arg;
        } else if (std::strcmp(arg, "--") == 0) {
            options_done = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            *help = true;
            return true;
        } else if (std::strcmp(arg, "--version") == 0) {
            *help = true;
            *why = VERSION_LINE;
            return true;
        } else if (std::strcmp(arg, "--force") == 0) {
            o->force = true;
        } else if ((v = option_value(argc, argv, &i, name = "--start", &missing))) {
            start = v;  // checked once it is known whether there is audio
        } else if (!missing && (v = option_value(argc, argv, &i, name = "--seconds", &missing))) {
            if (!parse_milliseconds(v, &o->seconds_ms) || o->seconds_ms == 0 ||
                o->seconds_ms > MAX_SECONDS * 1000) {
                *why = say(name, v, "not a number of seconds from 0.001 to 86400, 3 decimals at most");
                return false;
            }
        } else if (!missing && (v = option_value(argc, argv, &i, name = "--fps", &missing))) {
            if (!parse_integer(v, MIN_FPS, MAX_FPS, &n)) {
                *why = say(name, v, "not a whole number from 1 to 1000");
                return false;
            }
            o->fps = static_cast<std::int32_t>(n);
        } else if (!missing && (v = option_value(argc, argv, &i, name = "--scale", &missing))) {
            if (!parse_integer(v, MIN_SCALE, MAX_SCALE, &n)) {
                *why = say(name, v, "not a whole number from 1 to 8");
                return false;
            }
            o->scale = static_cast<std::int32_t>(n);
        } else if (!missing && (v = option_value(argc, argv, &i, name = "--jobs", &missing))) {
            if (!parse_integer(v, 1, MAX_JOBS, &n)) {
                *why = say(name, v, "not a whole number from 1 to 64");
                return false;
            }
            o->jobs = static_cast<std::int32_t>(n);
        } else if (!missing && (v = option_value(argc, argv, &i, name = "--gif", &missing))) {
            if (v[0] == '\0') {
                *why = "--gif needs a file name";
                return false;
            }
            o->gif = v;
        } else if (!missing && (v = option_value(argc, argv, &i, name = "--video", &missing))) {
            VideoKind kind;
            if (v[0] == '\0') {
                *why = "--video needs a file name";
                return false;
            }
            if (!video_kind(v, &kind)) {
                *why = say(name, v, "not a video file name: its ending must be .mkv, .mp4 or .webm");
                return false;
            }
            if (!video_supported()) {
                *why = "--video: this build of demo-capture has no video support";
                return false;
            }
            o->video = v;
        } else {
            char shown[64];
            std::snprintf(reason, sizeof reason, missing ? "%s needs a value" : "unknown option %s",
                          missing ? name : visible(arg, shown, sizeof shown));
            *why = reason;
            return false;
        }
    }
    if (!o->outdir && !o->gif && !o->video) {
        *why = "no OUTDIR given, nor --gif or --video FILE";
        return false;
    }
    o->audio = o->outdir != nullptr || o->video != nullptr;
    std::int64_t latest = o->audio ? MAX_START_MS : INT32_LIMIT;
    if (!parse_integer(start, 0, latest, &o->start_ms)) {
        char what[80];
        std::snprintf(what, sizeof what, "not a whole number of milliseconds from 0 to %lld",
                      static_cast<long long>(latest));
        *why = say("--start", start, what);
        return false;
    }
    return plan(o, why);
}

std::int32_t frame_ticks(const CaptureOptions& o, std::int64_t i)
{
    return static_cast<std::int32_t>(o.start_ms + i * 1000 / o.fps);
}
