#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The frame and the start-up tables timed natively and in WebAssembly under
# Node.js, side by side: each build runs five times, in turn, and the
# medians are shown with their ratio, and the fastest frames of all runs;
# then the page's own frame (demo.wasm's web_frame: the same frame and
# palette, then the lookup into the canvas's bytes), timed likewise, and the
# size of index.html, demo.js and demo.wasm after gzip -9.
# Usage: web/bench-web.sh NATIVE_FRAME_TIMING NODE_FRAME_TIMING_JS PAGE_DIR
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 NATIVE_FRAME_TIMING NODE_FRAME_TIMING_JS PAGE_DIR" >&2
    exit 2
fi
native=$1
wasm=$2
page=$3
runs=5
here=$(dirname "$0")

# The value of one "name value" line of frame_timing's output.
field() {
    awk -v name="$2" '$1 == name { print $2 }' <<<"$1"
}

median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

native_frame=() wasm_frame=() native_start=() wasm_start=() native_best=() wasm_best=()
page_frame=() page_best=()
for ((i = 0; i < runs; i++)); do
    n=$("$native")
    w=$(node "$wasm")
    if [ "$(field "$n" checksum)" != "$(field "$w" checksum)" ]; then
        echo "bench-web: the native and the WebAssembly frames differ" >&2
        exit 1
    fi
    native_frame+=("$(field "$n" frame_us)") wasm_frame+=("$(field "$w" frame_us)")
    native_start+=("$(field "$n" startup_ms)") wasm_start+=("$(field "$w" startup_ms)")
    native_best+=("$(field "$n" frame_best_us)") wasm_best+=("$(field "$w" frame_best_us)")
    p=$(node "$here/bench-page.mjs" "$page/demo.wasm")
    page_frame+=("$(field "$p" page_frame_us)") page_best+=("$(field "$p" page_frame_best_us)")
done

nf=$(median "${native_frame[@]}") wf=$(median "${wasm_frame[@]}")
ns=$(median "${native_start[@]}") ws=$(median "${wasm_start[@]}")
nb=$(printf '%s\n' "${native_best[@]}" | sort -g | head -n 1)
wb=$(printf '%s\n' "${wasm_best[@]}" | sort -g | head -n 1)
pf=$(median "${page_frame[@]}")
pb=$(printf '%s\n' "${page_best[@]}" | sort -g | head -n 1)
bytes=$(( $(gzip -9c "$page/index.html" | wc -c) + $(gzip -9c "$page/demo.js" | wc -c) + $(gzip -9c "$page/demo.wasm" | wc -c) ))
echo "Medians of $runs runs each (node $(node --version)):"
awk -v nf="$nf" -v wf="$wf" -v ns="$ns" -v ws="$ws" -v nb="$nb" -v wb="$wb" -v pf="$pf" -v pb="$pb" 'BEGIN {
    printf "%-26s %12s %14s %7s\n", "", "native", "WebAssembly", "ratio"
    printf "%-26s %9.1f us %11.1f us %6.2fx\n", "frame and palette", nf, wf, wf / nf
    printf "%-26s %9.1f us %11.1f us %6.2fx\n", "  fastest round", nb, wb, wb / nb
    printf "%-26s %9.2f ms %11.2f ms %6.2fx\n", "start-up tables", ns, ws, ws / ns
    printf "%-26s %12s %11.1f us %6.2fx\n", "the page'"'"'s web_frame", "", pf, pf / nf
    printf "%-26s %12s %11.1f us %6.2fx\n", "  fastest round", "", pb, pb / nb
}'
echo "index.html, demo.js and demo.wasm after gzip -9: $bytes bytes"
