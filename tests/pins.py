#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The picture and sound formulas once more, written out from their
description in Python alone, to pin what the C++ library must compute.

Python's floats are IEEE doubles; every single-precision step is rounded to
single with struct, after each operation, so each is the correctly rounded
single result. sin, cos, atan2, pow and fmod are the C library's, through
math. Nothing here is shared with the C++ code, not even a table.

    python3 tests/pins.py > tests/pins.h    # regenerate the pins
    python3 tests/pins.py --check tests/pins.h
"""

import math
import struct
import sys

_F32 = struct.Struct("<f")
_pack, _unpack = _F32.pack, _F32.unpack


def f32(x):
    """x rounded to single precision."""
    return _unpack(_pack(x))[0]


PI = f32(3.1415927)
TWO_PI = f32(6.2831855)
WIDTH, HEIGHT, POLAR = 320, 240, 256


def clamp(x, lo, hi):
    return lo if x < lo else hi if x > hi else x


def linear_step(x, a, b):
    return clamp(f32(f32(x - a) / f32(b - a)), 0.0, 1.0)


def fnv1a(data):
    h = 14695981039346656037
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def fnv1a_values(values):
    """32-bit values as four bytes each, low byte first."""
    return fnv1a(struct.pack("<%di" % len(values), *values))


def texture():
    out = bytearray(65536)
    i = 0
    for y in range(256):
        for x in range(256):
            dx = f32(x - 128.0)
            dy = f32(y - 128.0)
            d2 = f32(f32(dx * dx) + f32(dy * dy))
            r = f32(math.sqrt(d2))
            fade = f32(1.0 - linear_step(r, 0.0, 128.0))
            core = f32(1.0 - linear_step(r, 0.0, 25.0))
            theta = math.atan2(dx, dy)  # the column offset first
            star = abs(math.sin(theta * 6.0))
            value = f32(fade * star + core)  # in double, one rounding
            level = f32(value * 255.0)
            noise = (x * x * x * y) & 31
            total = f32(level + noise)
            out[i] = int(clamp(total, 0.0, 255.0))
            i += 1
    return bytes(out)


def lens_table():
    out = []
    for y in range(HEIGHT):
        for x in range(WIDTH):
            dx = f32(x - 160.0)
            dy = f32(y - 120.0)
            d2 = f32(f32(dx * dx) + f32(dy * dy))
            depth = 6400.0 if d2 <= 5625.0 else 4900.0
            h = f32(f32(depth - f32(dx * dx)) - f32(dy * dy))
            z = f32(math.sqrt(abs(h)))
            if z == 0.0:
                z = f32(1e-9)
            s = f32(f32(f32(f32(dy * 80.0) / z) + 120.0) + 256.0)
            rowbase = (int(s) & 255) << 8
            e = f32(f32(rowbase + f32(f32(dx * 80.0) / z)) + 160.0)
            out.append(int(e))
    return out


def polar_maps():
    cx = f32(f32(WIDTH - 1) / 2.0)
    cy = f32(f32(HEIGHT - 1) / 2.0)
    max_radius = f32(math.sqrt(f32(f32(cx * cx) + f32(cy * cy))))

    to_polar = []
    for y in range(HEIGHT):
        for x in range(WIDTH):
            dx = f32(x - cx)
            dy = f32(y - cy)
            angle = f32(math.atan2(dy, dx))
            r = f32(math.sqrt(f32(f32(dx * dx) + f32(dy * dy))))
            row = int(f32(f32(POLAR * r) / max_radius))
            row = min(row, POLAR - 1)  # the four corners lie exactly at max_radius
            fraction = f32(f32(angle + PI) / TWO_PI)
            to_polar.append(int(f32(POLAR * f32(fraction + row))))

    def point(angle, radius):
        x = f32(math.cos(angle) * radius + cx)
        y = f32(math.sin(angle) * radius + cy)
        return x, y

    to_screen = []
    for i in range(POLAR):
        for j in range(POLAR):
            angle = f32(f32(f32(j * TWO_PI) / POLAR) - PI)
            radius = f32(f32(i * max_radius) / POLAR)
            x, y = point(angle, radius)
            while x < 0.0 or y < 0.0 or x >= WIDTH or y >= HEIGHT:
                radius = f32(radius - 1.0)
                x, y = point(angle, radius)
            to_screen.append(int(y) * WIDTH + int(x))
    return to_polar, to_screen


def lens_offset(t):
    cs = int(math.cos(t * 0.0001) * 1000.0)
    rs = int(math.sin(t * 0.00009) * 1000.0)
    return (rs << 8) + cs


def lens_picture(t, tex, table):
    offset = lens_offset(t)
    return bytes(tex[(offset + e) & 0xFFFF] for e in table)


def blurred(picture, to_polar, to_screen):
    grid = [picture[p] for p in to_screen]
    filtered = [0] * (POLAR * POLAR)
    for n in range(POLAR):
        row = grid[n * POLAR:(n + 1) * POLAR]
        total = sum(row[POLAR - 16:])
        for j in range(POLAR):
            total += row[j]
            total -= row[(j - 16) & (POLAR - 1)]
            filtered[n * POLAR + j] = total // 16
    return bytes(filtered[c] for c in to_polar)


def palette(t):
    out = bytearray()
    factors = [math.sin(t * rate) * 0.2 + 0.8 for rate in (0.001, 0.0008, 0.0009)]
    for i in range(256):
        for factor in factors:
            out.append(int(i * factor))
    return bytes(out)


MELODY = ("q..............................."
          "EEHGHJHGAAHGHJHGCCJHJLJHEHGHJHGD"
          "EELJJJHHEEJHHHGGCCJHHHGGEEDEEEGG"
          "E.EGJHGEA.AHJLHGC.CJLJHGEHGHJLHG"
          "E.xxx.x.xv.vt.v.s.vvv.v.vt.ts.t.")
BASS = "qqxqqxqxmmtmmtmtoovoovovllsllsls"


def note(c, offset):
    if c < "a":
        return ord(c) - ord("A") + offset
    return ord(c) - ord("a") - 24 + offset


_pitch = {}


def pitch(c, offset):
    """2^(n/12) * 0.1: the power, then the product."""
    key = (c, offset)
    if key not in _pitch:
        _pitch[key] = math.pow(2.0, note(c, offset) / 12.0) * 0.1
    return _pitch[key]


KICK_LOW, KICK_HIGH, SCALE = f32(-0.8), f32(0.8), f32(10813.0)


def sample(t):
    """Sample t of the stream played in order from 0; the kick counter
    then holds 400 * ((t AND 4095) + 1) after its increment."""
    step = t >> 11
    m = MELODY[step % len(MELODY)]
    b = BASS[step % len(BASS)]
    mix = 0.0
    env = f32(f32(2048 - (t & 2047)) / 2048.0)
    if m != ".":
        s = f32(math.sin(pitch(m, 12) * t))
        mix = f32(mix + (f32(s * s) if s < 0.5 else 1.0))
    if b != ".":
        s = f32(math.sin(pitch(b, 0) * t))
        x = f32(s * 10.0)
        r = f32(math.fmod(x, 4.0))
        mix = f32(mix + f32(clamp(r, -1.0, 1.0) * env))
    counter = 400 * ((t & 4095) + 1)
    fade = linear_step(float(counter), 0.0, 1500000.0)
    phi = f32(f32(10000.0 - (t & 4095)) * counter) * 1e-8
    y = f32(math.sin(phi) * f32(1.0 - fade))
    mix = f32(mix + (KICK_LOW if y < 0.0 else KICK_HIGH))
    return int(f32(mix * SCALE))


I32_MIN, I32_MAX = -2147483648, 2147483647
FRAME_TICKS = [0, 1000, 17453, 40000, -1000, I32_MIN, I32_MAX, 123456789]
SAMPLE_TIMES = [0, 1, 78, 79, 2047, 2048, 4095, 4096, 65536, 65541, 100000, 200000,
                327679, 327680, 983817, 1000000, 10000000, 123456789, 1073741824,
                I32_MAX - 1, I32_MAX]
CYCLE = 80 * 4096  # one melody cycle: 160 steps of 2048 samples


def c_int(v):
    return "-2147483647 - 1" if v == I32_MIN else str(v)


def pins_header():
    tex = texture()
    table = lens_table()
    to_polar, to_screen = polar_maps()
    lines = [
        "// SPDX-License-Identifier: MIT",
        "// Generated by tests/pins.py, an independent transcription of the formulas",
        "// in Python with single-precision rounding after every step; do not edit.",
        "// Regenerate with: python3 tests/pins.py > tests/pins.h",
        "// Hashes are those of hash.h.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "inline constexpr std::uint64_t TEXTURE_HASH = %dull;" % fnv1a(tex),
        "inline constexpr std::uint64_t LENS_TABLE_HASH = %dull;" % fnv1a_values(table),
        "inline constexpr std::uint64_t SCREEN_TO_POLAR_HASH = %dull;" % fnv1a_values(to_polar),
        "inline constexpr std::uint64_t POLAR_TO_SCREEN_HASH = %dull;" % fnv1a_values(to_screen),
        "",
        "struct FramePin {",
        "    std::int32_t ticks;",
        "    std::int32_t offset;         // lens_offset(ticks)",
        "    std::uint64_t lens_hash;     // the screen after render_lens",
        "    std::uint64_t frame_hash;    // the screen after apply_angular_blur",
        "    std::uint64_t palette_hash;  // compute_palette(ticks), 768 bytes r, g, b",
        "};",
        "",
        "inline constexpr FramePin FRAME_PINS[] = {",
    ]
    for t in FRAME_TICKS:
        picture = lens_picture(t, tex, table)
        frame = blurred(picture, to_polar, to_screen)
        lines.append("    {%s, %d, %dull, %dull, %dull}," % (
            c_int(t), lens_offset(t), fnv1a(picture), fnv1a(frame), fnv1a(palette(t))))
    lines += [
        "};",
        "",
        "struct SamplePin {",
        "    std::int32_t t;       // sample_clock",
        "    std::int32_t sample;  // the sample there, played in order from 0",
        "};",
        "",
        "inline constexpr SamplePin SAMPLE_PINS[] = {",
    ]
    for t in SAMPLE_TIMES:
        lines.append("    {%d, %d}," % (t, sample(t)))
    cycle = [sample(t) for t in range(CYCLE)]
    lines += [
        "};",
        "",
        "// The first melody cycle, samples 0 .. %d." % (CYCLE - 1),
        "inline constexpr std::int64_t CYCLE_SUM = %d;" % sum(cycle),
        "inline constexpr std::int32_t CYCLE_LOWEST = %d;" % min(cycle),
        "inline constexpr std::int32_t CYCLE_HIGHEST = %d;" % max(cycle),
        "",
    ]
    return "\n".join(lines)


def main(argv):
    text = pins_header()
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2], encoding="utf-8") as f:
            if f.read() != text:
                print("FAILED: %s differs from what tests/pins.py computes" % argv[2])
                return 1
        print("%s matches the transcription" % argv[2])
        return 0
    if len(argv) != 1:
        print("usage: pins.py [--check PINS_H]", file=sys.stderr)
        return 2
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
