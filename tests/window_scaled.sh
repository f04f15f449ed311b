#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The size of the demo's window on screens of several sizes, each an X
# server of this test's own (Xvfb): with no scale set it opens at the
# largest whole scale k that keeps 320k x 240k within nine tenths of each
# side of the screen (1 on a screen too small for 2x), and SDL's
# compatibility layer shows each picture pixel as a sharp k x k block, the
# picture exactly the library's. A scale that the user sets wins, 1 too,
# and so does a scaling method of theirs.
# Usage: window_scaled.sh path/to/demo path/to/shot_frame
set -u
demo=$1
shot_frame=$2
# shellcheck source=xvfb_session.sh
. "$(dirname "$0")/xvfb_session.sh"

need_tools xdotool import

bad='demo: SDL12COMPAT_WINDOW_SCALING'
shown='the window is shown at scale'
not_whole="is not a whole number from 1 to 4; $shown 4"

# screen | environment of the demo | its scale | "sharp" blocks showing the
# frame, or "smoothed" | the demo's one line on standard error, if any
cases=(
    "800x600||2|sharp|"
    "1366x768||2|sharp|"
    "1920x1080||4|sharp|"
    # A scale of the user's from 1 to the largest that fits the screen (4
    # here, 1080 / 240) is taken as it stands, leading zeros too; a larger
    # whole number becomes that largest; anything else is ignored. Either
    # way the line names the variable, its value and the scale used.
    "1920x1080|SDL12COMPAT_WINDOW_SCALING=03|3|sharp|"
    "1920x1080|SDL12COMPAT_WINDOW_SCALING=100|4|sharp|$bad=\"100\" is larger than the 1920x1080 screen holds; $shown 4"
    "1920x1080|SDL12COMPAT_WINDOW_SCALING=99999999999999999999|4|sharp|$bad=\"99999999999999999999\" is larger than the 1920x1080 screen holds; $shown 4"
    "1920x1080|SDL12COMPAT_WINDOW_SCALING=1e9|4|sharp|$bad=\"1e9\" $not_whole"
    "1920x1080|SDL12COMPAT_WINDOW_SCALING=1.5|4|sharp|$bad=\"1.5\" $not_whole"
    "1920x1080|SDL12COMPAT_WINDOW_SCALING=abc|4|sharp|$bad=\"abc\" $not_whole"
    "1920x1080|SDL12COMPAT_WINDOW_SCALING=|4|sharp|$bad=\"\" $not_whole"
    "1920x1080|SDL12COMPAT_WINDOW_SCALING=0|4|sharp|$bad=\"0\" $not_whole"
    "1920x1080|SDL12COMPAT_WINDOW_SCALING=-1|4|sharp|$bad=\"-1\" $not_whole"
    "1920x1080|SDL12COMPAT_WINDOW_SCALING=+2|4|sharp|$bad=\"+2\" $not_whole"
    # A value with control characters is shown with escapes (printf %b).
    "1920x1080|SDL12COMPAT_WINDOW_SCALING=\\e[2J\\n3|4|sharp|$bad=\"\\x1b[2J\\n3\" $not_whole"
    "1080x1920||3|sharp|"  # turned on its side: the width sets the scale
    "3840x2160||8|sharp|"
    "3840x2160|SDL12COMPAT_WINDOW_SCALING=1|1|sharp|"
    "3840x2160|SDL12COMPAT_WINDOW_SCALING=3|3|sharp|"
    "3840x2160|SDL12COMPAT_WINDOW_SCALING=9|9|sharp|"
    "3840x2160|SDL12COMPAT_WINDOW_SCALING=10|9|sharp|$bad=\"10\" is larger than the 3840x2160 screen holds; $shown 9"
    "3840x2160|SDL12COMPAT_WINDOW_SCALING=3 SDL12COMPAT_SCALE_METHOD=linear|3|smoothed|"
    # 2x takes 640 of 712 columns and 480 of 534 lines, just within nine
    # tenths; one line fewer, and 480 lines are more than nine tenths.
    "712x534||2|sharp|"
    "712x533||1|sharp|"
)

summary=()
screen=''
for case in "${cases[@]}"; do
    IFS='|' read -r size environment k expected line <<<"$case"
    read -ra assignments <<<"$environment"
    for i in "${!assignments[@]}"; do
        assignments[i]=$(printf '%b' "${assignments[i]}")
    done
    name="$size${environment:+ $environment}"
    if [ "$size" != "$screen" ]; then
        [ -n "$screen" ] && stop_xvfb
        start_xvfb "$size"
        screen=$size
    fi
    start_demo -u SDL12COMPAT_WINDOW_SCALING -u SDL12COMPAT_SCALE_METHOD "${assignments[@]}" SDL_AUDIODRIVER=dummy
    [ "$(cat "$tmp/demo.err")" = "$line" ] \
        || fail "$name: standard error is \"$(cat "$tmp/demo.err")\", not \"$line\""
    eval "$(xdotool getwindowgeometry --shell "$win")"
    { [ "$WIDTH" = $((320 * k)) ] && [ "$HEIGHT" = $((240 * k)) ]; } \
        || fail "$name: window is ${WIDTH}x${HEIGHT}, not $((320 * k))x$((240 * k))"
    sleep 0.5  # a few frames
    screenshot "$tmp/shot.ppm"
    "$shot_frame" "$tmp/shot.ppm" "$k" "$(ms_since_start)" >"$tmp/frame.txt" 2>"$tmp/frame.err"
    found=$?
    if [ "$expected" = sharp ]; then
        [ "$found" -eq 0 ] || fail "$name: $(cat "$tmp/frame.err")"
        summary+=("$name: ${WIDTH}x${HEIGHT}, $(cat "$tmp/frame.txt")${line:+; \"${line#demo: }\"}")
    else
        grep -q "is not one uniform ${k}x${k} block" "$tmp/frame.err" \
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
