# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2034,SC2154  # demo is set by, ended_ms and status are read by the sourcing script
# Sourced by the window tests: an X server of the test's own (Xvfb), the
# demo started in it, and, at exit, the end of everything the test started,
# by process id. Nothing here touches any other display.
# The sourcing script sets demo (the program) and may add process ids to
# other_pids.

tmp=$(mktemp -d)
xvfb_pid='' demo_pid=''
other_pids=()

cleanup()
{
    local pids=() live=()
    [ -n "$demo_pid" ] && { kill -KILL "$demo_pid"; pids+=("$demo_pid"); } 2>/dev/null
    for pid in "${other_pids[@]}"; do
        kill "$pid" 2>/dev/null
        pids+=("$pid")
    done
    # A server that a test stopped (SIGSTOP) must go on to see its SIGTERM.
    [ -n "$xvfb_pid" ] && { kill "$xvfb_pid"; kill -CONT "$xvfb_pid"; pids+=("$xvfb_pid"); } 2>/dev/null
    # Up to 5 s for them to end (the shell reaps each as it does), then
    # SIGKILL for any that ignores SIGTERM: a bare wait would wait for ever.
    for _ in $(seq 50); do
        live=()
        for pid in "${pids[@]}"; do
            kill -0 "$pid" 2>/dev/null && live+=("$pid")
        done
        [ ${#live[@]} -eq 0 ] && break
        sleep 0.1
    done
    [ ${#live[@]} -gt 0 ] && kill -KILL "${live[@]}" 2>/dev/null
    [ ${#pids[@]} -gt 0 ] && wait "${pids[@]}" 2>/dev/null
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

need_tools()
{
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is not installed (tools/install-deps.sh test)"
    done
}

# start_xvfb WIDTHxHEIGHT: the screen's size; exports DISPLAY. Xvfb picks a
# free display number itself and writes it once it accepts clients.
start_xvfb()
{
    need_tools Xvfb
    # Emptied here, before the server starts: the redirection below is made
    # by the background child, which under load may come to it only after
    # the loop has read the number of the server that stop_xvfb ended.
    # -noreset: else the server resets when a case's demo, its last client,
    # has gone, and may close the next demo's new connection as it does.
    : >"$tmp/display"
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$tmp/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || { cat "$tmp/xvfb.log"; fail "Xvfb did not start"; }
        sleep 0.1
    done
    [ -s "$tmp/display" ] || fail "Xvfb gave no display number"
    DISPLAY=":$(head -n1 "$tmp/display")"
    export DISPLAY
}

# stop_xvfb: ends this test's X server, if one runs, so that another may start.
stop_xvfb()
{
    [ -n "$xvfb_pid" ] || return 0
    kill "$xvfb_pid"
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=''
}

# start_demo [ENV ARGUMENTS...]: the demo through env(1) with these
# arguments (variables, --default-signal=...), its output in $tmp; sets
# demo_pid and started_us (microseconds) and, once it is shown, win.
start_demo()
{
    started_us=${EPOCHREALTIME/./}
    env "$@" "$demo" >/dev/null 2>"$tmp/demo.err" &
    demo_pid=$!
    find_window
}

# find_window: waits up to 20 s for the window of demo_pid to show a
# picture; sets win. SDL maps a first window and replaces it within
# SDL_SetVideoMode, so a window found mapped may be gone at the next
# request, and one that goes during a search ends xdotool with BadWindow.
# The window that shows more than one colour, a frame, is the one that stays;
# its tables and first frame took up to 9 s at a load average of 110.
find_window()
{
    need_tools xdotool import identify
    local until=$((SECONDS + 20)) found
    while :; do
        found=$(timeout 10 xdotool search --onlyvisible --pid "$demo_pid" 2>"$tmp/xdotool.err")
        for win in $found; do
            timeout 10 import -window "$win" -depth 8 "ppm:$tmp/found.ppm" 2>/dev/null \
                && [ "$(identify -format '%k' "$tmp/found.ppm")" -gt 1 ] && return
        done
        running || { end_demo; fail "the demo ended with status $status before its window appeared"; }
        [ "$SECONDS" -lt "$until" ] \
            || fail "no window of the demo showed a picture within 20 s on $DISPLAY${found:+ (found: $found)}; xdotool: $(cat "$tmp/xdotool.err")"
        sleep 0.1
    done
}

# Milliseconds since start_demo.
ms_since_start() { echo $(( (${EPOCHREALTIME/./} - started_us) / 1000 )); }

# Polls every 10 ms for up to a second; sets ended_ms, empty if it runs on.
wait_for_end()
{
    local from=${EPOCHREALTIME/./}
    ended_ms=''
    for _ in $(seq 100); do
        running || { ended_ms=$(( (${EPOCHREALTIME/./} - from) / 1000 )); return; }
        sleep 0.01
    done
}

# end_demo: waits for the demo to end; sets status.
end_demo()
{
    wait "$demo_pid"
    status=$?
    demo_pid=''
}

# screenshot FILE: the demo's window as a binary 8-bit PPM file.
screenshot()
{
    timeout 10 import -window "$win" -depth 8 "ppm:$1" 2>"$tmp/import.err" \
        || fail "no screenshot: $(cat "$tmp/import.err")"
}
