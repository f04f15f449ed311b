#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How close Opus brings the sound at each rate: the 10 s of the exact .mkv's
# FLAC (11025 Hz mono) through libopus at 48000 Hz and back to 11025 Hz,
# against the exact samples as the log-spectral distance (dB, RMS over the
# bins of each 512-sample Hann window, averaged over the windows; lower is
# closer). "resampling alone" is the floor that 48000 Hz and back leaves.
#
#   bench/opus_rate.sh BUILD_DIR     # needs ffmpeg and python3
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$build/tools/capture/demo-capture" --seconds 10 --video "$scratch/exact.mkv"
raw() { ffmpeg -nostdin -loglevel error -y -i "$1" -vn -ar 11025 -ac 1 -f s16le "$2"; }
raw "$scratch/exact.mkv" "$scratch/exact.raw"
ffmpeg -nostdin -loglevel error -f s16le -ar 11025 -ac 1 -i "$scratch/exact.raw" -ar 48000 -f wav "$scratch/up.wav"
raw "$scratch/up.wav" "$scratch/resampling alone.raw"
for rate in 16 24 32 48 64 86; do
    ffmpeg -nostdin -loglevel error -i "$scratch/exact.mkv" -vn -c:a libopus -b:a ${rate}k -ar 48000 "$scratch/$rate.webm"
    raw "$scratch/$rate.webm" "$scratch/$rate kbit s.raw"
done
cd "$scratch"
python3 - exact.raw "resampling alone.raw" {16,24,32,48,64,86}" kbit s.raw" <<'PYTHON'
import array, cmath, math, sys

def fft(x):
    if len(x) == 1:
        return x
    even, odd = fft(x[0::2]), fft(x[1::2])
    turned = [cmath.exp(-2j * math.pi * k / len(x)) * odd[k] for k in range(len(x) // 2)]
    return [e + t for e, t in zip(even, turned)] + [e - t for e, t in zip(even, turned)]

N = 512
window = [0.5 - 0.5 * math.cos(2 * math.pi * i / N) for i in range(N)]
def power(samples, start):
    spectrum = fft([samples[start + i] * window[i] for i in range(N)])
    return [abs(v) ** 2 for v in spectrum[1:N // 2]]

exact = array.array('h', open(sys.argv[1], 'rb').read())
print('| Opus | log-spectral distance dB |')
print('|---|---|')
for name in sys.argv[2:]:
    other = array.array('h', open(name, 'rb').read())
    n = min(len(exact), len(other))
    distances = []
    for start in range(4000, n - N - 4000, 2048):
        a, b = power(exact, start), power(other, start)
        floor = max(a) * 1e-6
        d = [(10 * math.log10((x + floor) / (y + floor))) ** 2 for x, y in zip(a, b)]
        distances.append(math.sqrt(sum(d) / len(d)))
    print('| %s | %.2f |' % (name[:-4].replace(' s', '/s'), sum(distances) / len(distances)))
PYTHON
