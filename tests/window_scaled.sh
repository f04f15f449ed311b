#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The demo's window scaled up by SDL's compatibility layer, in an X server
# of this test's own (Xvfb): three times as large, each picture pixel is a
# sharp 3x3 block and the picture is exactly the library's; a scaling
# method that the user chose is kept.
# Usage: window_scaled.sh path/to/demo path/to/shot_frame
set -u
demo=$1
shot_frame=$2
# shellcheck source=xvfb_session.sh
. "$(dirname "$0")/xvfb_session.sh"

need_tools xdotool import
start_xvfb 1280x1024

# name | environment of the demo | "sharp" blocks showing the frame, or "smoothed"
cases=(
    "the window scaled|SDL12COMPAT_WINDOW_SCALING=3|sharp"
    "the user's own method|SDL12COMPAT_WINDOW_SCALING=3 SDL12COMPAT_SCALE_METHOD=linear|smoothed"
)

summary=()
for case in "${cases[@]}"; do
    IFS='|' read -r name environment expected <<<"$case"
    read -ra assignments <<<"$environment"
    start_demo "${assignments[@]}" SDL_AUDIODRIVER=dummy
    eval "$(xdotool getwindowgeometry --shell "$win")"
    { [ "$WIDTH" = 960 ] && [ "$HEIGHT" = 720 ]; } || fail "$name: window is ${WIDTH}x${HEIGHT}, not 960x720"
    sleep 0.5  # a few frames
    screenshot "$tmp/shot.ppm"
    "$shot_frame" "$tmp/shot.ppm" 3 "$(ms_since_start)" >"$tmp/frame.txt" 2>"$tmp/frame.err"
    found=$?
    if [ "$expected" = sharp ]; then
        [ "$found" -eq 0 ] || fail "$name: $(cat "$tmp/frame.err")"
        summary+=("$name: ${WIDTH}x${HEIGHT}, $(cat "$tmp/frame.txt")")
    else
        grep -q 'is not one uniform 3x3 block' "$tmp/frame.err" \
            || fail "$name: expected smoothed pixels, got: $(cat "$tmp/frame.txt" "$tmp/frame.err")"
        summary+=("$name: ${WIDTH}x${HEIGHT}, smoothed")
    fi
    kill -TERM "$demo_pid"
    wait_for_end
    [ -n "$ended_ms" ] || fail "$name: the demo still runs 1 s after SIGTERM"
    end_demo
    [ "$status" -eq 143 ] || fail "$name: status $status after SIGTERM"
done

printf '%s\n' "${summary[@]}"
