// SPDX-License-Identifier: MIT
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "message.h"
#include "music/synth.h"
#include "version.h"
#include "video_out.h"

static constexpr std::int64_t INT32_LIMIT = std::numeric_limits<std::int32_t>::max();
// The shortest capture, 1 ms, has 11 samples.
static constexpr std::int64_t MIN_SAMPLES = SAMPLE_RATE / 1000;

static char reason[256];

// "OPTION VALUE: what", the value shown with escapes.
static const char* say_value(const char* option, const char* value, const char* what)
{
    char shown[64];
    std::snprintf(reason, sizeof reason, "%s %s: %s", option, visible(value, shown, sizeof shown), what);
    return reason;
}

// Plain decimal digits (no sign, no spaces), a value from lo to hi: up to
// *end, or without end the whole of s.
static bool parse_number(const char* s, char** end, std::int64_t lo, std::int64_t hi, std::int64_t* out)
{
    char* stop;
    errno = 0;
    *out = std::strtoll(s, end ? end : &stop, 10);
    return *s >= '0' && *s <= '9' && errno == 0 && *out >= lo && *out <= hi && (end || *stop == '\0');
}

// Seconds with up to three decimals, as whole milliseconds: "2", "0.5", "1.250".
static bool parse_milliseconds(const char* s, std::int64_t* ms)
{
    char* end;
    std::int64_t seconds, fraction = 0;
    if (!parse_number(s, &end, 0, MAX_SECONDS, &seconds))
        return false;
    std::size_t digits = *end == '.' ? std::strspn(end + 1, "0123456789") : 0;
    if (*end == '.' && (digits < 1 || digits > 3 || !parse_number(end + 1, &end, 0, 999, &fraction)))
        return false;
    for (; digits < 3; ++digits)
        fraction *= 10;
    *ms = seconds * 1000 + fraction;
    return *end == '\0';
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
        std::snprintf(reason, sizeof reason, "--start %lld with --seconds %lld.%03lld: the %s",
                      static_cast<long long>(o->start_ms), static_cast<long long>(o->seconds_ms / 1000),
                      static_cast<long long>(o->seconds_ms % 1000),
                      o->audio ? "audio would run past sample 2147483647 (about 54 h 6 min from the start)"
                               : "frames would run past 2147483647 ms");
        *why = reason;
        return false;
    }
    o->first_sample = o->audio ? static_cast<std::int32_t>(first) : 0;
    o->sample_count = o->audio ? static_cast<std::int32_t>(wav_count) : 0;
    o->made_samples = o->audio ? static_cast<std::int32_t>(count) : 0;
    return true;
}

// The options as getopt_long returns them: past the characters it returns
// for itself (':', '?'), but for -h.
enum Option : int {
    OPT_HELP = 'h',
    OPT_START = 256,
    OPT_SECONDS,
    OPT_FPS,
    OPT_SCALE,
    OPT_JOBS,
    OPT_GIF,
    OPT_VIDEO,
    OPT_CODEC,
    OPT_FORCE,
    OPT_VERSION,
};
static const option OPTIONS[] = {
    {"start", required_argument, nullptr, OPT_START}, {"seconds", required_argument, nullptr, OPT_SECONDS},
    {"fps", required_argument, nullptr, OPT_FPS},     {"scale", required_argument, nullptr, OPT_SCALE},
    {"jobs", required_argument, nullptr, OPT_JOBS},   {"gif", required_argument, nullptr, OPT_GIF},
    {"video", required_argument, nullptr, OPT_VIDEO}, {"codec", required_argument, nullptr, OPT_CODEC},
    {"force", no_argument, nullptr, OPT_FORCE},
    {"help", no_argument, nullptr, OPT_HELP},         {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

// A whole number from lo to hi for option into *field.
static const char* take_whole(const char* option, const char* v, std::int32_t lo, std::int32_t hi,
                              std::int32_t* field)
{
    std::int64_t n;
    char what[64];
    if (parse_number(v, nullptr, lo, hi, &n)) {
        *field = static_cast<std::int32_t>(n);
        return nullptr;
    }
    std::snprintf(what, sizeof what, "not a whole number from %d to %d", lo, hi);
    return say_value(option, v, what);
}

// A file name for option into *field, given once.
static const char* take_file(const char* option, const char* v, const char** field)
{
    std::snprintf(reason, sizeof reason, *field ? "%s given twice" : "%s needs a file name", option);
    if (*field || !v[0])
        return reason;
    *field = v;
    return nullptr;
}

// Why the argument arg, which getopt_long refused, is refused: c is ':'
// (a value missing) or '?', and code getopt's optopt: the option's own
// code for a missing or unwanted value, a character for an unknown short
// option, 0 for a long option that is unknown or abbreviates more than one.
static const char* refuse(int c, int code, const char* arg)
{
    char shown[64], names[80] = "";
    for (const option* o = OPTIONS; code != 0 && o->name; ++o)
        if (o->val == code) {
            std::snprintf(reason, sizeof reason, c == ':' ? "--%s needs a value" : "--%s takes no value", o->name);
            return reason;
        }
    if (code != 0) {
        const char letter[] = {'-', static_cast<char>(code), '\0'};
        std::snprintf(reason, sizeof reason, "unknown option %s", visible(letter, shown, sizeof shown));
        return reason;
    }
    std::size_t length = std::strcspn(arg + 2, "=");
    int matches = 0;
    for (const option* o = OPTIONS; o->name; ++o)
        if (std::strncmp(o->name, arg + 2, length) == 0) {
            std::snprintf(names + std::strlen(names), sizeof names - std::strlen(names), "%s--%s",
                          matches++ ? ", " : "", o->name);
        }
    if (matches > 1)
        std::snprintf(reason, sizeof reason, "option %s is ambiguous: %s", visible(arg, shown, sizeof shown), names);
    else
        std::snprintf(reason, sizeof reason, "unknown option %s", visible(arg, shown, sizeof shown));
    return reason;
}

// Takes the value v of option c; --start's is checked once it is known
// whether there is audio. Returns null or the reason.
static const char* take_value(CaptureOptions* o, int c, const char* v, const char** start)
{
    VideoKind kind;
    const char* why = nullptr;
    switch (c) {
    case OPT_START:
        *start = v;
        break;
    case OPT_SECONDS:
        if (!parse_milliseconds(v, &o->seconds_ms) || o->seconds_ms == 0 || o->seconds_ms > MAX_SECONDS * 1000)
            why = say_value("--seconds", v, "not a number of seconds from 0.001 to 86400, 3 decimals at most");
        break;
    case OPT_FPS:
        why = take_whole("--fps", v, MIN_FPS, MAX_FPS, &o->fps);
        break;
    case OPT_SCALE:
        why = take_whole("--scale", v, MIN_SCALE, MAX_SCALE, &o->scale);
        break;
    case OPT_JOBS:
        why = take_whole("--jobs", v, 1, MAX_JOBS, &o->jobs);
        break;
    case OPT_GIF:
        why = take_file("--gif", v, &o->gif);
        break;
    case OPT_VIDEO:
        // "-" has no ending to tell the kind by: a FIFO named so streams.
        if (!(why = take_file("--video", v, &o->video)) && !video_kind(v, &kind))
            why = say_value("--video", v,
                            std::strcmp(v, "-") == 0 ? "standard output has no ending to tell the kind by (to "
                                                       "stream, name a FIFO .mkv or .webm)"
                                                     : "not a video file name: its ending must be .mkv, .mp4 or .webm");
        else if (!why && !video_supported())
            why = "--video: this build of demo-capture has no video support";
        break;
    case OPT_CODEC:
        o->av1 = std::strcmp(v, "av1") == 0;
        if (!o->av1)
            why = say_value("--codec", v, "not a codec of demo-capture's: av1 (in .mp4 or .webm)");
        break;
    case OPT_FORCE:
        o->force = true;
        break;
    }
    return why;
}

// The latest --start: even the shortest capture, one frame of 1 ms, must
// end on a sample position that fits a signed 32-bit value; a video's
// sound lasts the whole frame.
static std::int64_t latest_start(const CaptureOptions& o)
{
    if (!o.audio)
        return INT32_LIMIT;
    std::int64_t shortest = o.video ? std::max(MIN_SAMPLES, video_samples_before(1, o.fps)) : MIN_SAMPLES;
    return ((INT32_LIMIT - shortest + 2) * 1000 - 1) / SAMPLE_RATE;
}

bool parse_options(int argc, char** argv, CaptureOptions* o, bool* help, const char** why)
{
    *o = CaptureOptions{0, 10000, 60, 1, 0, false, nullptr, nullptr, nullptr, false, false, 0, 0, 0, 0};
    *help = false;
    *why = nullptr;
    const char* start = "0";
    opterr = 0;  // the messages are this tool's own
    optind = 0;  // getopt's own state started over, for every call
    for (int c; !*why && (c = getopt_long(argc, argv, ":h", OPTIONS, nullptr)) != -1;) {
        switch (c) {
        case OPT_HELP:
        case OPT_VERSION:
            *help = true;
            *why = c == OPT_VERSION ? VERSION_LINE : nullptr;
            return true;
        case ':':
        case '?':
            *why = refuse(c, optopt, argv[optind - 1]);
            break;
        default:
            *why = take_value(o, c, optarg, &start);
        }
    }
    for (int i = optind; i < argc && !*why; ++i) {
        *why = o->outdir ? "more than one OUTDIR" : argv[i][0] ? nullptr : "OUTDIR is an empty name";
        o->outdir = argv[i];
    }
    if (!*why && !o->outdir && !o->gif && !o->video)
        *why = "no OUTDIR given, nor --gif or --video FILE";
    VideoKind kind;
    if (!*why && o->av1 && !(o->video && video_kind(o->video, &kind) && kind != VIDEO_MKV))
        *why = "--codec av1 is for a --video FILE ending .mp4 or .webm (the .mkv is lossless FFV1)";
    if (*why)
        return false;
    o->audio = o->outdir != nullptr || o->video != nullptr;
    std::int64_t latest = latest_start(*o);
    if (!parse_number(start, nullptr, 0, latest, &o->start_ms)) {
        char what[80];
        std::snprintf(what, sizeof what, "not a whole number of milliseconds from 0 to %lld",
                      static_cast<long long>(latest));
        *why = say_value("--start", start, what);
        return false;
    }
    return plan(o, why);
}

std::int32_t frame_ticks(const CaptureOptions& o, std::int64_t i)
{
    return static_cast<std::int32_t>(o.start_ms + i * 1000 / o.fps);
}
