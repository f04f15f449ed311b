// SPDX-License-Identifier: MIT
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "files.h"
#include "music/synth.h"
#include "version.h"
#include "video_out.h"

static constexpr std::int64_t INT32_LIMIT = std::numeric_limits<std::int32_t>::max();
// The latest start: even the shortest capture, 1 ms of 11 samples, must end
// on a sample position that fits a signed 32-bit value.
static constexpr std::int64_t MIN_SAMPLES = SAMPLE_RATE / 1000;
static constexpr std::int64_t MAX_START_MS =
    ((INT32_LIMIT - MIN_SAMPLES + 2) * 1000 - 1) / SAMPLE_RATE;
static_assert((MAX_START_MS * SAMPLE_RATE / 1000) + MIN_SAMPLES - 1 <= INT32_LIMIT &&
              ((MAX_START_MS + 1) * SAMPLE_RATE / 1000) + MIN_SAMPLES - 1 > INT32_LIMIT);

static char reason[160];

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

// getopt_long's table; the value of each is its index, and from 4 on,
// 4 + its index in RANGES below.
static const option OPTIONS[] = {
    {"start", required_argument, nullptr, 0},  {"seconds", required_argument, nullptr, 1},
    {"gif", required_argument, nullptr, 2},    {"video", required_argument, nullptr, 3},
    {"fps", required_argument, nullptr, 4},    {"scale", required_argument, nullptr, 5},
    {"jobs", required_argument, nullptr, 6},
    {"force", no_argument, nullptr, 'F'},      {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},    {nullptr, 0, nullptr, 0},
};
// The whole-number options, from index 4: their ranges and fields.
struct Range {
    std::int32_t lo, hi;
    std::int32_t CaptureOptions::*field;
};
static constexpr Range RANGES[] = {
    {MIN_FPS, MAX_FPS, &CaptureOptions::fps},
    {MIN_SCALE, MAX_SCALE, &CaptureOptions::scale},
    {1, MAX_JOBS, &CaptureOptions::jobs},
};

// Takes the value v of OPTIONS[k]; --start's is checked once it is known
// whether there is audio. Returns null or the reason.
static const char* take_value(CaptureOptions* o, int k, const char* v, const char** start)
{
    char name[16], what[64];
    std::snprintf(name, sizeof name, "--%s", OPTIONS[k].name);
    std::int64_t n;
    VideoKind kind;
    if (k == 0)
        *start = v;
    else if (k == 1 && (!parse_milliseconds(v, &o->seconds_ms) || o->seconds_ms == 0 ||
                        o->seconds_ms > MAX_SECONDS * 1000))
        return say_value(name, v, "not a number of seconds from 0.001 to 86400, 3 decimals at most");
    else if (k == 2 && !(o->gif = v)[0])
        return "--gif needs a file name";
    else if (k == 3 && !(o->video = v)[0])
        return "--video needs a file name";
    else if (k == 3 && !video_kind(v, &kind))
        return say_value(name, v, "not a video file name: its ending must be .mkv, .mp4 or .webm");
    else if (k == 3 && !video_supported())
        return "--video: this build of demo-capture has no video support";
    else if (k >= 4 && parse_number(v, nullptr, RANGES[k - 4].lo, RANGES[k - 4].hi, &n))
        o->*RANGES[k - 4].field = static_cast<std::int32_t>(n);
    else if (k >= 4) {
        std::snprintf(what, sizeof what, "not a whole number from %d to %d", RANGES[k - 4].lo, RANGES[k - 4].hi);
        return say_value(name, v, what);
    }
    return nullptr;
}

bool parse_options(int argc, char** argv, CaptureOptions* o, bool* help, const char** why)
{
    *o = CaptureOptions{0, 10000, 60, 1, 0, false, nullptr, nullptr, nullptr, false, 0, 0, 0, 0};
    *help = false;
    *why = nullptr;
    const char* start = "0";
    opterr = 0;  // the messages are this tool's own
    for (int c; !*why && (c = getopt_long(argc, argv, ":h", OPTIONS, nullptr)) != -1;) {
        char shown[64];
        if (c == 'h' || c == 'V') {
            *help = true;
            *why = c == 'V' ? VERSION_LINE : nullptr;
            return true;
        }
        o->force = o->force || c == 'F';
        if (c == ':' || c == '?')
            std::snprintf(reason, sizeof reason, c == ':' ? "%s needs a value" : "unknown option %s",
                          visible(argv[optind - 1], shown, sizeof shown));
        *why = c == ':' || c == '?' ? reason : c < 'F' ? take_value(o, c, optarg, &start) : nullptr;
    }
    for (int i = optind; i < argc && !*why; ++i) {
        *why = o->outdir ? "more than one OUTDIR" : argv[i][0] ? nullptr : "OUTDIR is an empty name";
        o->outdir = argv[i];
    }
    if (!*why && !o->outdir && !o->gif && !o->video)
        *why = "no OUTDIR given, nor --gif or --video FILE";
    if (*why)
        return false;
    o->audio = o->outdir != nullptr || o->video != nullptr;
    std::int64_t latest = o->audio ? MAX_START_MS : INT32_LIMIT;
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
