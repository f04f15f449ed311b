#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The demo as a person uses it, in an X server of this test's own (Xvfb):
# its 320x240 window (the 640x480 screen is too small for 2x) shows a
# picture, mouse motion, a click and a key release leave it running, a key
# press ends it with status 0, and its sound reaches the audio device
# (SDL's disk driver writes it to a file).
# The window is titled "demo", of class "demo", and shows exactly the
# library's picture.
# Usage: in_a_window.sh path/to/demo path/to/shot_frame
set -u
demo=$1
shot_frame=$2
# shellcheck source=xvfb_session.sh
. "$(dirname "$0")/xvfb_session.sh"

need_tools xdotool xev xlogo xprop import identify
start_xvfb 640x480

# A window of another program, where the key released later is pressed.
xlogo -geometry 100x100+0+0 &
other_pids+=($!)

start_demo SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$tmp/sound.raw"
other=$(timeout 10 xdotool search --sync --classname '^xlogo$' 2>/dev/null | head -n1)
[ -n "$other" ] || fail "the other program's window did not appear"

eval "$(xdotool getwindowgeometry --shell "$win")"
{ [ "$WIDTH" = 320 ] && [ "$HEIGHT" = 240 ]; } || fail "window is ${WIDTH}x${HEIGHT}, not 320x240"

# Window managers show the title; xdotool and desktop files find the class.
title=$(xprop -id "$win" WM_NAME)
[ "$title" = 'WM_NAME(STRING) = "demo"' ] || fail "the window's title is $title"
class=$(xprop -id "$win" WM_CLASS)
[ "$class" = 'WM_CLASS(STRING) = "demo", "demo"' ] || fail "the window's class is $class"
timeout 10 xdotool search --classname '^demo$' | grep -qx "$win" || fail "xdotool finds no window of class name demo"

sleep 0.5  # a few frames
screenshot "$tmp/shot.ppm"
read -r shot_w shot_h colours < <(identify -format '%w %h %k\n' "$tmp/shot.ppm")
{ [ "$shot_w" = 320 ] && [ "$shot_h" = 240 ]; } || fail "screenshot is ${shot_w}x${shot_h}"
# Of the palette's 256 colours the picture shows nearly all; a blank
# window shows 1.
[ "$colours" -ge 200 ] || fail "screenshot has only $colours distinct colours"
# The screenshot's frame, pixel for pixel, at a time until now.
"$shot_frame" "$tmp/shot.ppm" 1 "$(ms_since_start)" >"$tmp/frame.txt" || fail "the window does not show the library's picture"

# Every key event that reaches the demo's window, to show that the release
# below is the only one before the final press.
stdbuf -oL xev -id "$win" -event keyboard >"$tmp/xev.log" 2>/dev/null &
other_pids+=($!)
sleep 0.5

xdotool mousemove --window "$win" 40 40 mousemove --window "$win" 200 150 mousemove --window "$win" 100 200
xdotool click 1
# A key pressed in the other window and released in the demo's: the demo's
# window gets the release alone, with two focus changes (X drops a release
# of a key that is not down, so a bare keyup would send nothing). SDL in
# turn drops a release of a key that it never saw pressed, so this proves
# the whole path; the frame's own handling of SDL_KEYUP is in driver_tests.
timeout 10 xdotool windowfocus --sync "$other" keydown x || fail "cannot focus the other window"
timeout 10 xdotool windowfocus --sync "$win" keyup x || fail "cannot focus the demo's window"
sleep 1
running || fail "the demo ended on mouse motion, a click or a key release"
grep -q '^KeyRelease event' "$tmp/xev.log" || fail "the key release did not reach the demo's window"
grep -q '^KeyPress event' "$tmp/xev.log" && fail "a key press reached the demo's window too early"

# The press alone, so that a demo ending on the release would fail here.
xdotool keydown space
for _ in $(seq 20); do
    running || break
    sleep 0.1
done
xdotool keyup space
running && fail "the demo still runs 2 s after a key press"
end_demo
[ "$status" -eq 0 ] || fail "the demo exited with status $status after the key press"
grep -q '^KeyPress event' "$tmp/xev.log" || fail "the key press was not seen in the demo's window"

# Signed 16-bit samples: at least one device buffer written, not all zero.
size=$(stat -c %s "$tmp/sound.raw" 2>/dev/null || echo 0)
[ "$size" -ge 8192 ] || fail "the audio device got $size bytes"
nonzero=$(tr -d '\000' <"$tmp/sound.raw" | wc -c)
[ "$nonzero" -gt 0 ] || fail "the audio stream is silent"

echo "window ${WIDTH}x${HEIGHT} \"demo\", $colours colours, $(cat "$tmp/frame.txt"), exit status $status, $size audio bytes ($nonzero non-zero)"
