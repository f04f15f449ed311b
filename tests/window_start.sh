#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How the demo starts from the descriptors and the environment it is given,
# in an X server of this test's own (Xvfb):
# - with standard input, output or error closed it runs, those descriptors
#   on /dev/null (not on the X connection), and a SIGTERM ends it;
# - with standard error a pipe that nobody reads it runs (no SIGPIPE);
# - with a DISPLAY where no server answers, or none, its one failure line
#   names that DISPLAY, and it exits 1; control characters there, or in
#   SDL's reason (which may name SDL_VIDEODRIVER), are shown as escapes;
#   that line is all it writes, with XDG_RUNTIME_DIR unset too.
# In the first cases ALSA, asked for a device that does not exist, writes
# its own lines to standard error once the window is open.
# Usage: window_start.sh path/to/demo
set -u
demo=$1
# shellcheck source=xvfb_session.sh
. "$(dirname "$0")/xvfb_session.sh"

need_tools xdotool
start_xvfb 640x480

# A pipe with a writer and no reader: opened for both (which does not
# block), then given a writer of its own, then the first closed.
mkfifo "$tmp/pipe"
# shellcheck disable=SC2094  # both ends of the one pipe, on purpose
exec {both}<>"$tmp/pipe" {broken}>"$tmp/pipe" {both}>&-

# name | the demo's redirections | the descriptors that it starts without
cases=(
    "standard error a file|>/dev/null 2>\"\$tmp/demo.err\"|"
    "standard error closed|>/dev/null 2>&-|2"
    "descriptors 0, 1 and 2 closed|<&- >&- 2>&-|0 1 2"
    "standard error a pipe that nobody reads|>/dev/null 2>&$broken|"
)

summary=()
for case in "${cases[@]}"; do
    IFS='|' read -r name redirections closed <<<"$case"
    : >"$tmp/demo.err"
    eval "env SDL_AUDIODRIVER=alsa AUDIODEV=no-such-pcm \"\$demo\" $redirections &"
    demo_pid=$!
    find_window
    sleep 0.5  # the sound device has been tried, frames are being drawn
    if ! running; then
        end_demo
        fail "$name: the demo ended with status $status"
    fi
    for fd in $closed; do
        target=$(readlink "/proc/$demo_pid/fd/$fd")
        [ "$target" = /dev/null ] || fail "$name: the demo's descriptor $fd is $target, not /dev/null"
    done
    # Not stuck: one SIGTERM ends it as usual.
    kill -TERM "$demo_pid"
    wait_for_end
    [ -n "$ended_ms" ] || fail "$name: a SIGTERM did not end the demo within 1 s"
    end_demo
    [ "$status" -eq 143 ] || fail "$name: status $status after a SIGTERM, not 143"
    # The other cases prove something only if a library writes there.
    if [ "$name" = "standard error a file" ] && ! [ -s "$tmp/demo.err" ]; then
        fail "$name: no library wrote to standard error"
    fi
    summary+=("$name: ran, ended by SIGTERM after $ended_ms ms")
done
exec {broken}>&-

# A display number that no server here has.
n=999
while [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
no_window='demo: cannot open the 320x240 8-bit window: no display to show it on'

# The demo's display, as an assignment with escapes that printf %b reads,
# or none | its Wayland runtime folder: "empty" (a folder of this test's,
# and SDL's dummy audio), or "none" (XDG_RUNTIME_DIR not set, as after su
# or sudo, and the sound libraries at their defaults) | the demo's failure
# line, outside text in it shown with escapes, the only line on standard
# error: no library's probe of Wayland or of a sound device adds one
displays=(
    "DISPLAY=:$n|empty|$no_window (DISPLAY=\":$n\")"
    "DISPLAY=bogus|empty|$no_window (DISPLAY=\"bogus\")"
    "DISPLAY=|empty|$no_window (DISPLAY=\"\")"
    "|empty|$no_window (DISPLAY is not set)"
    "DISPLAY=:$n\\e[31m\\nX|empty|$no_window (DISPLAY=\":$n\\x1b[31m\\nX\")"
    "DISPLAY=:$n\\xc2\\x9b31m|empty|$no_window (DISPLAY=\":$n\\xc2\\x9b31m\")"
    "SDL_VIDEODRIVER=x11\\e[2J|empty|demo: cannot open the 320x240 8-bit window: x11\\x1b[2J not available"
    "|none|$no_window (DISPLAY is not set)"
    "DISPLAY=:$n|none|$no_window (DISPLAY=\":$n\")"
)
# No Wayland display either: an empty runtime folder.
mkdir -m 700 "$tmp/runtime"
for case in "${displays[@]}"; do
    IFS='|' read -r written runtime expected <<<"$case"
    display_env=()
    [ -n "$written" ] && display_env=("$(printf '%b' "$written")")
    if [ "$runtime" = empty ]; then
        runtime_env=(XDG_RUNTIME_DIR="$tmp/runtime" SDL_AUDIODRIVER=dummy)
    else
        runtime_env=(-u XDG_RUNTIME_DIR -u SDL_AUDIODRIVER -u AUDIODEV)
    fi
    timeout 20 env -u DISPLAY -u SDL_VIDEODRIVER -u WAYLAND_DISPLAY -u WAYLAND_SOCKET "${runtime_env[@]}" \
        "${display_env[@]}" "$demo" >/dev/null 2>"$tmp/demo.err"
    status=$?
    written="${written:-no DISPLAY}, runtime folder $runtime"
    [ "$status" -eq 1 ] || fail "$written: status $status, not 1"
    # The whole of standard error: a newline let through would add a line.
    ours=$(cat "$tmp/demo.err")
    [ "$ours" = "$expected" ] || fail "$written: standard error is \"$ours\", not \"$expected\""
    summary+=("$written: status 1, \"${ours#*window: }\"")
done

printf '%s\n' "${summary[@]}"
