#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Wall time of whole demo-capture runs: 10 s at 60 fps (600 frames and
# audio.wav) at scales 1 and 2, with the PNG settings it had first
# (demo-capture-first-png, a build for this benchmark only) and today's,
# each with --jobs 1 and with one encoder per core, and on two cores
# (taskset -c 0,1) --jobs 1 against --jobs 2. Each figure is the median of
# REPETITIONS runs; "x" is the speed-up over the first settings on one core.
#
#   bench/capture_bench.sh BUILD_DIR [REPETITIONS]     # make bench runs it
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [REPETITIONS]}
repetitions=${2:-3}
now_capture=$build/tools/capture/demo-capture
first_capture=$build/tools/capture/demo-capture-first-png
cores=$(nproc)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Seconds of one run of the given command line, into a fresh OUTDIR.
time_one() {
    rm -rf "$scratch/out"
    local start end
    start=$(date +%s%N)
    "$@" --seconds 10 --fps 60 "$scratch/out" >/dev/null
    end=$(date +%s%N)
    echo $(( (end - start) / 1000 ))
}

# Median of the runs, in microseconds.
median() {
    local times=()
    for ((r = 0; r < repetitions; r++)); do
        times+=("$(time_one "$@")")
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (repetitions + 1) / 2 ))p"
}

seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }

echo "demo-capture, 10 s at 60 fps; $cores cores; median of $repetitions runs"
echo
echo "| scale | PNG settings | cores | --jobs | wall time | x |"
echo "|---|---|---|---|---|---|"
for scale in 1 2; do
    base=$(median "$first_capture" --scale "$scale" --jobs 1)
    row() {  # settings cores jobs microseconds
        echo "| $scale | $1 | $2 | $3 | $(seconds "$4") s | $(ratio "$base" "$4") |"
    }
    row first "$cores" 1 "$base"
    row first "$cores" "$cores" "$(median "$first_capture" --scale "$scale" --jobs "$cores")"
    row today "$cores" 1 "$(median "$now_capture" --scale "$scale" --jobs 1)"
    row today "$cores" "$cores" "$(median "$now_capture" --scale "$scale" --jobs "$cores")"
    if [ "$cores" -ge 2 ]; then
        one=$(median taskset -c 0,1 "$now_capture" --scale "$scale" --jobs 1)
        two=$(median taskset -c 0,1 "$now_capture" --scale "$scale" --jobs 2)
        row today 2 1 "$one"
        row today 2 2 "$two"
        echo "|  | on 2 cores, --jobs 2 against --jobs 1 | | | | $(ratio "$one" "$two") |"
    fi
done
