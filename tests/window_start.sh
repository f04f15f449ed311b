#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How the demo starts from the descriptors and the environment it is given,
# in an X server of this test's own (Xvfb):
# - with standard input, output or error closed it runs, those descriptors
#   on /dev/null (not on the X connection), and a SIGTERM ends it;
# - with standard error a pipe that nobody reads it runs (no SIGPIPE);
# - with a DISPLAY where no server answers, its one failure line names
#   that DISPLAY, and it exits 1.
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

# DISPLAY, or "unset" | the demo's failure line
displays=(
    ":$n|$no_window (DISPLAY=\":$n\")"
    "bogus|$no_window (DISPLAY=\"bogus\")"
    "|$no_window (DISPLAY=\"\")"
    "unset|$no_window (DISPLAY is not set)"
)
# No Wayland display either: an empty runtime folder.
mkdir -m 700 "$tmp/runtime"
for case in "${displays[@]}"; do
    IFS='|' read -r display expected <<<"$case"
    display_env=(DISPLAY="$display")
    [ "$display" = unset ] && display_env=()
    timeout 20 env -u DISPLAY -u SDL_VIDEODRIVER -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$tmp/runtime" \
        SDL_AUDIODRIVER=dummy "${display_env[@]}" "$demo" >/dev/null 2>"$tmp/demo.err"
    status=$?
    [ "$status" -eq 1 ] || fail "DISPLAY \"$display\": status $status, not 1"
    ours=$(grep '^demo:' "$tmp/demo.err")
    [ "$ours" = "$expected" ] || fail "DISPLAY \"$display\": the demo wrote \"$ours\", not \"$expected\""
    summary+=("DISPLAY \"$display\": status 1, \"${ours#"$no_window "}\"")
done

printf '%s\n' "${summary[@]}"
