#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole demo, start-up, frames and sound, under SDL's dummy video and
# audio drivers for a few seconds, in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (-fno-sanitize-recover: a report aborts it).
# The dummy driver has no keyboard, so this script's own timer ends the run
# with SIGTERM, which the demo answers by shutting SDL down and ending by
# that signal; any other end (SIGKILL 5 s later if it runs on), or any
# report in its output, fails.
# Usage: headless_run.sh path/to/demo [seconds]
set -u
demo=$1
seconds=${2:-5}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Leak checking would only run at a normal exit, and the demo frees
# nothing by design.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout --preserve-status -s TERM -k 5 "$seconds" "$demo" >"$log" 2>&1
status=$?
if grep -qE 'runtime error|ERROR: AddressSanitizer|ERROR: LeakSanitizer|SUMMARY: .*Sanitizer' "$log"; then
    echo "FAILED: sanitizer report:"; cat "$log"; exit 1
fi
if [ "$status" -ne 143 ]; then
    echo "FAILED: expected to end by SIGTERM after $seconds s (status 143), got $status:"
    cat "$log"; exit 1
fi
echo "ran $seconds s with no report"
