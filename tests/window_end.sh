#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How the demo's window ends, in an X server of this test's own (Xvfb):
# SIGINT and SIGTERM end it within a second with the shell's status for
# that signal (it shuts SDL down first), while the window's close request
# and a SIGINT that it was started with ignored leave it running; a SIGTERM
# then still ends it. While the server is stopped (SIGSTOP), so that the
# demo waits for it in the middle of a frame, one signal cannot end the
# loop, but a second one ends the process within a second, by that signal.
# Usage: window_end.sh path/to/demo path/to/send_close
set -u
demo=$1
send_close=$2
# shellcheck source=xvfb_session.sh
. "$(dirname "$0")/xvfb_session.sh"

need_tools xdotool
start_xvfb 640x480

# name | env(1) options for the demo | what is done to it | status, or "running"
# A script's background job starts with SIGINT ignored: the cases that
# expect it to work give it back its default first.
cases=(
    "SIGINT|--default-signal=INT|kill -INT|130"
    "SIGTERM|--default-signal=INT|kill -TERM|143"
    "close request|--default-signal=INT|close|running"
    "SIGINT ignored from the start|--ignore-signal=INT|kill -INT|running"
    "SIGINT twice, the display stopped|--default-signal=INT|stuck INT INT|130"
    "SIGTERM twice, the display stopped|--default-signal=INT|stuck TERM TERM|143"
    "SIGINT then SIGTERM, the display stopped|--default-signal=INT|stuck INT TERM|143"
)

summary=()
for case in "${cases[@]}"; do
    IFS='|' read -r name options action expected <<<"$case"
    read -ra action_words <<<"$action"
    start_demo "$options" SDL_AUDIODRIVER=dummy
    sleep 0.5  # frames are being drawn
    running || fail "$name: the demo ended before anything was done to it"
    case $action in
        close) "$send_close" "$win" || fail "$name: cannot send the close request" ;;
        stuck\ *)
            kill -STOP "$xvfb_pid"
            sleep 0.3  # the demo now waits for the server's answer
            kill -"${action_words[1]}" "$demo_pid"
            sleep 0.3
            running || fail "$name: the first signal ended the demo: it did not wait for the stopped server"
            kill -"${action_words[2]}" "$demo_pid"
            ;;
        *) "${action_words[@]}" "$demo_pid" ;;
    esac
    wait_for_end
    kill -CONT "$xvfb_pid"
    if [ "$expected" = running ]; then
        [ -z "$ended_ms" ] || fail "$name: the demo ended $ended_ms ms after it"
        # Still alive, not stuck: the usual way out still works.
        kill -TERM "$demo_pid"
        wait_for_end
        [ -n "$ended_ms" ] || fail "$name: a SIGTERM did not end the demo afterwards within 1 s"
        end_demo
        [ "$status" -eq 143 ] || fail "$name: a SIGTERM afterwards gave status $status"
        summary+=("$name: still running 1 s later")
    else
        [ -n "$ended_ms" ] || fail "$name: the demo still runs 1 s after it"
        end_demo
        [ "$status" -eq "$expected" ] || fail "$name: status $status, not $expected"
        summary+=("$name: status $status after $ended_ms ms")
    fi
done

printf '%s\n' "${summary[@]}"
