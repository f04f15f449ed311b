#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The demo on a Wayland compositor of this test's own: Weston, shown in an
# X server of this test's own (Xvfb) by its X11 backend, which gives it a
# seat (keyboard and pointer) from that server. With DISPLAY unset, the
# demo takes SDL's Wayland driver, asked for by name or found by itself:
# its window opens at the whole scale for Weston's 1600x1000 output (3),
# each picture pixel a sharp 3x3 block of exactly the library's frame, and
# a key press ends it with status 0. On a compositor without a seat
# (Weston's headless backend), where SDL's Wayland driver cannot start, the
# demo says so in one line and exits 1.
# Usage: wayland_window.sh path/to/demo path/to/shot_frame
set -u
demo=$1
shot_frame=$2
# shellcheck source=xvfb_session.sh
. "$(dirname "$0")/xvfb_session.sh"

need_tools weston xdotool import convert identify
start_xvfb 1920x1080
mkdir -m 700 "$tmp/run"
k=3

# A magenta background and no panel: the window is what is not magenta.
cat >"$tmp/weston.ini" <<'INI'
[core]
idle-time=0
[shell]
background-color=0xffff00ff
panel-position=none
cursor-theme=invisible
INI
# An X cursor theme of one transparent pixel, for Weston's shell and the
# demo alike, so that no pointer is drawn over the window on the output.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
mkdir -p "$tmp/cursors/invisible/cursors"
image=$((0xfffd0002))
# Xcursor: the file header and its one table entry, then the 1x1 image
# chunk (header size, type, nominal size, version, width, height, hot spot,
# delay) and its one ARGB pixel.
printf '%b' "Xcur$(le32 16)$(le32 65536)$(le32 1)$(le32 $image)$(le32 24)$(le32 28)$(le32 36)$(le32 $image)$(le32 24)$(le32 1)$(le32 1)$(le32 1)$(le32 0)$(le32 0)$(le32 0)$(le32 0)" \
    >"$tmp/cursors/invisible/cursors/left_ptr"
for name in default top_left_arrow left-arrow; do
    cp "$tmp/cursors/invisible/cursors/left_ptr" "$tmp/cursors/invisible/cursors/$name"
done
export XCURSOR_PATH="$tmp/cursors" XCURSOR_THEME=invisible

socket=wayland-demo-test
XDG_RUNTIME_DIR="$tmp/run" weston --config="$tmp/weston.ini" --backend=x11-backend.so --use-pixman \
    --width=1600 --height=1000 --socket="$socket" >"$tmp/weston.log" 2>&1 &
other_pids+=($!)
for _ in $(seq 100); do
    [ -S "$tmp/run/$socket" ] && break
    sleep 0.1
done
[ -S "$tmp/run/$socket" ] || fail "Weston did not start: $(cat "$tmp/weston.log")"
output=''
for _ in $(seq 100); do
    output=$(timeout 10 xdotool search --classname '^weston-1$' 2>/dev/null | head -n1)
    [ -n "$output" ] && break
    sleep 0.1
done
[ -n "$output" ] || fail "Weston's output window did not appear"

# wayland_shot FILE: the window cut out of Weston's output, as a PPM file;
# false until the output shows a window of the expected size.
wayland_shot()
{
    timeout 10 import -window "$output" -depth 8 "ppm:$tmp/output.ppm" 2>/dev/null || return 1
    # Rows and columns of which the window covers more than a third: a few
    # stray pixels of another colour cover none.
    convert "$tmp/output.ppm" -fill black -opaque '#ff00ff' -fill white +opaque black -colorspace gray \
        "$tmp/mask.pgm" || return 1
    local columns rows
    columns=$(convert "$tmp/mask.pgm" -filter box -resize '1600x1!' -depth 8 txt:- | extent)
    rows=$(convert "$tmp/mask.pgm" -filter box -resize '1x1000!' -depth 8 txt:- | extent)
    [ "${columns% *}" = "$((320 * k))" ] && [ "${rows% *}" = "$((240 * k))" ] || return 1
    window_left=${columns#* } window_top=${rows#* }
    convert "$tmp/output.ppm" -crop "${columns% *}x${rows% *}+${columns#* }+${rows#* }" +repage -depth 8 "ppm:$1"
}

# extent: from ImageMagick's txt: listing of one row or column, the number
# of its pixels above a third and the first one's position.
extent()
{
    awk -F'[,:() ]+' 'NR > 1 { at = $1 + $2; if ($3 > 85) { if (n == 0) first = at; n++ } }
        END { print n + 0, first + 0 }'
}

# libdecor's decorations (a title bar drawn by the demo's process, where a
# desktop has libdecor's plugin) left out, wherever the plugin is installed:
# the window is then the picture alone.
mkdir "$tmp/no-plugins"

# name | the demo's video driver setting (env arguments)
cases=(
    "SDL_VIDEODRIVER=wayland|SDL_VIDEODRIVER=wayland"
    "no video driver named, no DISPLAY|-u SDL_VIDEODRIVER"
)

summary=()
for case in "${cases[@]}"; do
    IFS='|' read -r name driver_env <<<"$case"
    read -ra driver_args <<<"$driver_env"
    started_us=${EPOCHREALTIME/./}
    env -u DISPLAY -u SDL12COMPAT_WINDOW_SCALING -u SDL12COMPAT_SCALE_METHOD "${driver_args[@]}" \
        XDG_RUNTIME_DIR="$tmp/run" WAYLAND_DISPLAY="$socket" LIBDECOR_PLUGIN_DIR="$tmp/no-plugins" \
        SDL_AUDIODRIVER=dummy "$demo" >/dev/null 2>"$tmp/demo.err" &
    demo_pid=$!
    until=$((SECONDS + 20))
    until wayland_shot "$tmp/shot.ppm"; do
        running || { end_demo; fail "$name: the demo ended with status $status before its window appeared"; }
        [ "$SECONDS" -lt "$until" ] || fail "$name: no ${k}x window on Weston's output within 20 s"
        sleep 0.2
    done
    sleep 0.5  # a few frames
    wayland_shot "$tmp/shot.ppm" || fail "$name: the window went from Weston's output"
    "$shot_frame" "$tmp/shot.ppm" "$k" "$(ms_since_start)" >"$tmp/frame.txt" 2>"$tmp/frame.err" \
        || fail "$name: $(cat "$tmp/frame.err")"

    # The key goes to Weston's output window, and from Weston to the demo's,
    # which has had the keyboard since it was mapped. The X focus is left as
    # it is (PointerRoot: the window under the pointer): moving it made
    # Weston's seat leave the demo's window, and in 1 run in 2 with several
    # of these tests at once not enter it again, so that the key went nowhere.
    xdotool mousemove --window "$output" $((window_left + 160 * k)) $((window_top + 120 * k))
    xdotool key space
    wait_for_end
    [ -n "$ended_ms" ] || fail "$name: the demo still runs 1 s after a key press"
    end_demo
    [ "$status" -eq 0 ] || fail "$name: status $status after a key press"
    summary+=("$name: a $((320 * k))x$((240 * k)) window on Weston, $(cat "$tmp/frame.txt"), status 0 after a key")
done

# Weston's headless backend offers no seat, and SDL 2.26's Wayland driver
# dies on that (SIGSEGV in SDL_Init): the demo says so instead and exits 1,
# or, with no driver named, leaves SDL to its other drivers.
headless=wayland-demo-headless
XDG_RUNTIME_DIR="$tmp/run" weston --backend=headless-backend.so --width=1920 --height=1080 --idle-time=0 \
    --socket="$headless" >"$tmp/weston-headless.log" 2>&1 &
other_pids+=($!)
for _ in $(seq 100); do
    [ -S "$tmp/run/$headless" ] && break
    sleep 0.1
done
[ -S "$tmp/run/$headless" ] || fail "headless Weston did not start: $(cat "$tmp/weston-headless.log")"
no_window='demo: cannot open the 320x240 8-bit window'
# the demo's video driver setting (env arguments) | its one line
seatless=(
    "SDL_VIDEODRIVER=wayland|$no_window: the Wayland display offers no seat (no keyboard), which SDL's Wayland driver needs"
    "-u SDL_VIDEODRIVER|$no_window: no display to show it on (DISPLAY is not set; the Wayland display offers no seat)"
)
for case in "${seatless[@]}"; do
    IFS='|' read -r driver_env expected <<<"$case"
    read -ra driver_args <<<"$driver_env"
    timeout 20 env -u DISPLAY "${driver_args[@]}" XDG_RUNTIME_DIR="$tmp/run" WAYLAND_DISPLAY="$headless" \
        SDL_AUDIODRIVER=dummy "$demo" >/dev/null 2>"$tmp/demo.err"
    status=$?
    [ "$status" -eq 1 ] || fail "$driver_env on a compositor without a seat: status $status, not 1"
    [ "$(cat "$tmp/demo.err")" = "$expected" ] \
        || fail "$driver_env on a compositor without a seat: standard error is \"$(cat "$tmp/demo.err")\", not \"$expected\""
    summary+=("$driver_env on Weston without a seat: status 1, \"${expected#"$no_window: "}\"")
done

printf '%s\n' "${summary[@]}"
