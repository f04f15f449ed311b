#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The demo's start-up in its order, as the real SDL 1.2 sees it (the
# sdl_calls library, through LD_PRELOAD), in an X server of this test's own
# (Xvfb) at 1920x1080, with SDL's disk audio driver:
# - what SDL reads from the environment is set first, while the process
#   has one thread: the scaling method, and where no Wayland display can be
#   reached the video drivers but wayland;
# - the screen is probed (video started, read, shut down) and the scale set
#   before SDL starts for the demo, again with one thread;
# - then SDL_Init for audio and video together (0x30), the 320x240 8-bit
#   software mode, the audio device (11025 Hz, signed 16-bit little-endian,
#   mono, 4096 samples, no obtained format), the unpause, the frame loop;
#   no audio callback before the unpause;
# - a key press ends it with status 0 after one SDL_Quit.
# Usage: start_order.sh path/to/demo path/to/sdl_calls.so
set -u
demo=$1
sdl_calls=$2
# shellcheck source=xvfb_session.sh
. "$(dirname "$0")/xvfb_session.sh"

need_tools xdotool
start_xvfb 1920x1080
mkdir -m 700 "$tmp/runtime"

# The start-up, in order; the frame loop's first flip and the first audio
# callback come after the unpause, the callback at any point after it.
start=(
    "setenv SDL12COMPAT_SCALE_METHOD=nearest, 1 thread(s)"
    "SDL_Init 0x20, 1 thread(s)"
    "SDL_GetVideoInfo 1920x1080"
    "SDL_Quit"
    "setenv SDL12COMPAT_WINDOW_SCALING=4, 1 thread(s)"
    "SDL_Init 0x30, 1 thread(s)"
    "SDL_SetVideoMode 320 240 8 0x0, SDL12COMPAT_WINDOW_SCALING 4"
    "SDL_OpenAudio 11025 Hz, format 0x8010, 1 channel(s), 4096 samples, userdata null, obtained null"
    "SDL_PauseAudio 0"
    "first SDL_Flip"
    "SDL_Quit"
)
# The drivers that SDL 2 tries, wayland left out, set after the method.
drivers_set="setenv SDL_VIDEODRIVER=x11,KMSDRM,offscreen,dummy,evdev, 1 thread(s)"

# name | the Wayland environment (env arguments) | the setenv of the video
# drivers expected as the second line, or none
cases=(
    "a Wayland runtime folder|XDG_RUNTIME_DIR=$tmp/runtime|"
    "no Wayland display to be reached|-u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY -u WAYLAND_SOCKET|$drivers_set"
)

summary=()
for case in "${cases[@]}"; do
    IFS='|' read -r name wayland_env drivers <<<"$case"
    read -ra wayland_args <<<"$wayland_env"
    rm -f "$tmp/calls.log" "$tmp/sound.raw"
    start_demo -u SDL12COMPAT_WINDOW_SCALING -u SDL12COMPAT_SCALE_METHOD -u SDL_VIDEODRIVER "${wayland_args[@]}" \
        SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$tmp/sound.raw" LD_PRELOAD="$sdl_calls" DEMO_SDL_CALLS="$tmp/calls.log"
    for _ in $(seq 100); do
        grep -q '^audio callback' "$tmp/calls.log" && break
        sleep 0.1
    done
    xdotool key space
    wait_for_end
    [ -n "$ended_ms" ] || fail "$name: the demo still runs 1 s after a key press"
    end_demo
    [ "$status" -eq 0 ] || fail "$name: status $status after a key press"

    # sdl12-compat's SDL_Init calls its own SDL_InitSubSystem: not the demo's.
    awk '/^SDL_Init 0x/ { init = $2; sub(/,$/, "", init); print; next }
         /^SDL_InitSubSystem / && $2 == init { init = ""; next }
         { init = ""; print }' "$tmp/calls.log" >"$tmp/calls.txt"
    grep -n '^audio callback' "$tmp/calls.txt" >"$tmp/callback.txt" || fail "$name: no audio callback within 10 s"
    callback_line=$(cut -d: -f1 "$tmp/callback.txt")
    unpause_line=$(grep -n '^SDL_PauseAudio 0$' "$tmp/calls.txt" | cut -d: -f1)
    if [ -z "$unpause_line" ] || [ "$callback_line" -le "$unpause_line" ]; then
        fail "$name: an audio callback before the unpause: $(cat "$tmp/calls.txt")"
    fi
    expected=("${start[0]}" ${drivers:+"$drivers"} "${start[@]:1}")
    grep -v '^audio callback' "$tmp/calls.txt" >"$tmp/sequence.txt"
    printf '%s\n' "${expected[@]}" >"$tmp/expected.txt"
    diff "$tmp/expected.txt" "$tmp/sequence.txt" >"$tmp/diff.txt" \
        || fail "$name: the start-up differs (- expected, + seen): $(cat "$tmp/diff.txt")"
    summary+=("$name: ${#expected[@]} calls in order, the first audio callback after the unpause, status 0")
done

printf '%s\n' "${summary[@]}"
