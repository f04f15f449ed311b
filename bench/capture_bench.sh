#!/usr/bin/env bash
# Wall time of whole demo-capture runs, 10 s at 60 fps (600 frames), the
# demo-capture of BASE (a commit, by default the one before the capture's
# rebuild) against this tree's, in one run: PNG frames and audio.wav into an
# OUTDIR, and a GIF alone, at scales 1 and 4, with the default --jobs (one
# per usable core) and with --jobs 1. Each figure is the median of
# REPETITIONS runs, old and new taking turns; "new/old" is the ratio.
#
#   bench/capture_bench.sh BUILD_DIR [REPETITIONS] [BASE]    # make bench runs it
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [REPETITIONS] [BASE]}
repetitions=${2:-3}
base=${3:-1a317e9}
new=$build/tools/capture/demo-capture
old_tree=$build/capture-$base
old=$old_tree/build/tools/capture/demo-capture
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The old tool from git, built once into its own folder.
if [ ! -x "$old" ]; then
    if ! git rev-parse --verify -q "$base^{commit}" >/dev/null; then
        echo "capture_bench: commit $base is not in this clone (a shallow one?): no comparison"
        exit 0
    fi
    rm -rf "$old_tree"
    mkdir -p "$old_tree/src"
    git archive "$base" | tar -x -C "$old_tree/src"
    cmake -S "$old_tree/src" -B "$old_tree/build" -DCMAKE_BUILD_TYPE=Release \
        -DDEMO_TESTS=OFF -DDEMO_BENCH=OFF >/dev/null
    cmake --build "$old_tree/build" -j "$(nproc)" --target demo-capture >/dev/null
fi

# Microseconds of one run; the output is removed before and not timed after.
time_one() {
    rm -rf "$scratch/out" "$scratch/demo.gif"
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(( (end - start) / 1000 ))
}

median() { sort -n | sed -n "$(( (repetitions + 1) / 2 ))p"; }
seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "demo-capture $base against this tree, 10 s at 60 fps; $(nproc) cores; median of $repetitions runs"
echo
echo "| output | scale | --jobs | $base | new | new/old |"
echo "|---|---|---|---|---|---|"
for output in png gif; do
    for scale in 1 4; do
        for jobs in default 1; do
            args=(--seconds 10 --fps 60 --scale "$scale")
            [ "$jobs" = 1 ] && args+=(--jobs 1)
            if [ "$output" = png ]; then args+=("$scratch/out"); else args+=(--gif "$scratch/demo.gif"); fi
            old_times=() new_times=()
            for ((r = 0; r < repetitions; r++)); do
                old_times+=("$(time_one "$old" "${args[@]}")")
                new_times+=("$(time_one "$new" "${args[@]}")")
            done
            a=$(printf '%s\n' "${old_times[@]}" | median)
            b=$(printf '%s\n' "${new_times[@]}" | median)
            echo "| $output | $scale | $jobs | $(seconds "$a") s | $(seconds "$b") s | $(ratio "$b" "$a") |"
        done
    done
done
