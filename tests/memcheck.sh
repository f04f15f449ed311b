#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The demo's start-up and a few hundred of its frames, with the sound
# playing, under valgrind's memcheck and SDL's dummy drivers. Any error
# fails, except those that sdl.supp lists from SDL's own libraries.
# Usage: memcheck.sh path/to/demo_frames [frames]
set -u
frames_bin=$1
frames=${2:-300}
here=$(cd "$(dirname "$0")" && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

command -v valgrind >/dev/null || { echo "FAILED: valgrind is not installed (tools/install-deps.sh test)"; exit 1; }

SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy valgrind --tool=memcheck --error-exitcode=99 \
    --leak-check=no --track-origins=yes --fair-sched=yes --suppressions="$here/sdl.supp" --log-file="$log" \
    "$frames_bin" "$frames"
status=$?
if [ "$status" -ne 0 ] || ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
    echo "FAILED: status $status"; cat "$log"; exit 1
fi
grep -E 'ERROR SUMMARY|suppressed:' "$log"
