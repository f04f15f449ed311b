#!/usr/bin/env bash
# The demo as a person uses it, in an X server of this test's own (Xvfb):
# its 320x240 window shows a picture, mouse motion, a click and a key
# release leave it running, a key press ends it with status 0, and its
# sound reaches the audio device (SDL's disk driver writes it to a file).
# Usage: in_a_window.sh path/to/demo
set -u
demo=$1
tmp=$(mktemp -d)
xvfb_pid='' demo_pid='' xev_pid='' other_pid=''

cleanup()
{
    # Only what this script started, by process id. The demo drops SIGTERM.
    [ -n "$demo_pid" ] && kill -KILL "$demo_pid" 2>/dev/null
    [ -n "$xev_pid" ] && kill "$xev_pid" 2>/dev/null
    [ -n "$other_pid" ] && kill "$other_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

fail()
{
    echo "FAILED: $*"
    [ -s "$tmp/demo.err" ] && { echo "demo's standard error:"; cat "$tmp/demo.err"; }
    exit 1
}

running() { kill -0 "$demo_pid" 2>/dev/null; }

for tool in Xvfb xdotool xev xlogo import identify; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (tools/install-deps.sh test)"
done

# Xvfb picks a free display number itself and writes it once it accepts
# clients; nothing here touches any other display.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$tmp/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$tmp/xvfb.log"; fail "Xvfb did not start"; }
    sleep 0.1
done
[ -s "$tmp/display" ] || fail "Xvfb gave no display number"
DISPLAY=":$(head -n1 "$tmp/display")"
export DISPLAY

# A window of another program, where the key released later is pressed.
xlogo -geometry 100x100+0+0 &
other_pid=$!

SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$tmp/sound.raw" "$demo" >/dev/null 2>"$tmp/demo.err" &
demo_pid=$!

win=$(timeout 10 xdotool search --sync --pid "$demo_pid" 2>/dev/null | head -n1)
[ -n "$win" ] || fail "no window of the demo appeared"
other=$(timeout 10 xdotool search --sync --classname '^xlogo$' 2>/dev/null | head -n1)
[ -n "$other" ] || fail "the other program's window did not appear"

eval "$(xdotool getwindowgeometry --shell "$win")"
{ [ "$WIDTH" = 320 ] && [ "$HEIGHT" = 240 ]; } || fail "window is ${WIDTH}x${HEIGHT}, not 320x240"

sleep 0.5  # a few frames
import -window "$win" "$tmp/shot.png" 2>"$tmp/import.err" || fail "no screenshot: $(cat "$tmp/import.err")"
read -r shot_w shot_h colours < <(identify -format '%w %h %k\n' "$tmp/shot.png")
{ [ "$shot_w" = 320 ] && [ "$shot_h" = 240 ]; } || fail "screenshot is ${shot_w}x${shot_h}"
# Of the palette's 256 colours the picture shows nearly all; a blank
# window shows 1.
[ "$colours" -ge 200 ] || fail "screenshot has only $colours distinct colours"

# Every key event that reaches the demo's window, to show that the release
# below is the only one before the final press.
stdbuf -oL xev -id "$win" -event keyboard >"$tmp/xev.log" 2>/dev/null &
xev_pid=$!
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
wait "$demo_pid"
status=$?
demo_pid=''
[ "$status" -eq 0 ] || fail "the demo exited with status $status after the key press"
grep -q '^KeyPress event' "$tmp/xev.log" || fail "the key press was not seen in the demo's window"

# Signed 16-bit samples: at least one device buffer written, not all zero.
size=$(stat -c %s "$tmp/sound.raw" 2>/dev/null || echo 0)
[ "$size" -ge 8192 ] || fail "the audio device got $size bytes"
nonzero=$(tr -d '\000' <"$tmp/sound.raw" | wc -c)
[ "$nonzero" -gt 0 ] || fail "the audio stream is silent"

echo "window ${WIDTH}x${HEIGHT}, $colours colours, exit status $status, $size audio bytes ($nonzero non-zero)"
echo "1 passed, 0 failed"
