#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window's music as a desktop's sound server plays it: a server of this
# test's own with a null sink, PulseAudio and then PipeWire (its PulseAudio
# service, which SDL uses on such a desktop), in an X server of this
# test's own (Xvfb). The sink's monitor is recorded (parec) while the demo
# plays, then compared with the library's music brought to the recording's
# rate (sound_heard): over 20 s from the first sound, a normalised
# correlation of at least 0.99 at one delay, with no gap of silence and no
# repeat or loss. With a server there, no sound library writes a line.
# Every server is ended by process id; none of the user's is touched.
# DEMO_KEEP_RECORDING=FILE keeps a recording that fails, for sound_heard.
# Usage: sound_server.sh path/to/demo path/to/sound_heard
set -u
demo=$1
sound_heard=$2
# shellcheck source=xvfb_session.sh
. "$(dirname "$0")/xvfb_session.sh"

need_tools pulseaudio pipewire pipewire-pulse wireplumber dbus-daemon parec pactl xdotool
seconds=20
start_xvfb 640x480

# One home and runtime folder for each server and its clients, so that no
# server or library reads or writes the user's.
server_env()
{
    local dir=$tmp/$1
    echo HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_STATE_HOME="$dir/home/.local/state" \
        XDG_DATA_HOME="$dir/home/.local/share" XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run/pulse" \
        DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/run/bus" PULSE_SERVER="unix:$dir/run/pulse/native"
}

# wait_for FILE NAME: up to 10 s for a server's socket.
wait_for()
{
    for _ in $(seq 100); do
        [ -S "$1" ] && return
        sleep 0.1
    done
    fail "$2 did not start: $(cat "$tmp"/*.log 2>/dev/null)"
}

# start_SERVER DIR: the server, with a null sink "capture" as the default.
start_pulseaudio()
{
    local env
    read -ra env <<<"$(server_env "$1")"
    cat >"$tmp/$1/server.pa" <<PA
load-module module-null-sink sink_name=capture rate=44100 channels=2
load-module module-native-protocol-unix socket=$tmp/$1/run/pulse/native auth-anonymous=1
set-default-sink capture
PA
    env -u DISPLAY "${env[@]}" pulseaudio -n -F "$tmp/$1/server.pa" --daemonize=no --exit-idle-time=-1 \
        --use-pid-file=no --log-target=stderr >"$tmp/$1.log" 2>&1 &
    other_pids+=($!)
    wait_for "$tmp/$1/run/pulse/native" pulseaudio
}

start_pipewire()
{
    local env
    read -ra env <<<"$(server_env "$1")"
    # The session bus that WirePlumber, the session manager, needs.
    env -u DISPLAY "${env[@]}" dbus-daemon --session --nofork --nopidfile --address="unix:path=$tmp/$1/run/bus" \
        >"$tmp/$1-dbus.log" 2>&1 &
    other_pids+=($!)
    wait_for "$tmp/$1/run/bus" dbus-daemon
    # A quantum of 8192 frames (171 ms) where a desktop has 1024: without
    # real-time scheduling, on a machine loaded with other builds, the
    # smaller one leaves gaps of silence that a desktop would not have.
    mkdir -p "$tmp/$1/home/.config/pipewire/pipewire.conf.d" "$tmp/$1/home/.config/pipewire/pipewire-pulse.conf.d"
    cat >"$tmp/$1/home/.config/pipewire/pipewire.conf.d/quantum.conf" <<'CONF'
context.properties = { default.clock.quantum = 8192 default.clock.min-quantum = 8192 }
CONF
    cat >"$tmp/$1/home/.config/pipewire/pipewire-pulse.conf.d/quantum.conf" <<'CONF'
pulse.properties = { pulse.min.req = 8192/48000 pulse.min.quantum = 8192/48000 pulse.min.frag = 8192/48000 }
CONF
    local program
    for program in pipewire wireplumber pipewire-pulse; do
        env -u DISPLAY "${env[@]}" "$program" >"$tmp/$1-$program.log" 2>&1 &
        other_pids+=($!)
        [ "$program" = pipewire ] && wait_for "$tmp/$1/run/pipewire-0" pipewire
    done
    wait_for "$tmp/$1/run/pulse/native" pipewire-pulse
    if ! env "${env[@]}" pactl load-module module-null-sink sink_name=capture channels=2 >/dev/null \
        || ! env "${env[@]}" pactl set-default-sink capture; then
        fail "no null sink in PipeWire"
    fi
}

# server | the rate the sink runs at and is recorded at
servers=(
    "pulseaudio|44100"
    "pipewire|48000"  # PipeWire's own rate: the server resamples the demo's 44100 Hz
)

summary=()
for case in "${servers[@]}"; do
    IFS='|' read -r server rate <<<"$case"
    mkdir -p "$tmp/$server/home" && mkdir -m 700 "$tmp/$server/run"
    read -ra env <<<"$(server_env "$server")"
    first_server_pid=${#other_pids[@]}
    "start_$server" "$server"

    env "${env[@]}" parec -d capture.monitor --format=s16le --rate="$rate" --channels=2 --raw \
        >"$tmp/$server.raw" 2>"$tmp/$server-parec.log" &
    parec_pid=$!
    other_pids+=("$parec_pid")
    # Recording before the demo starts, so that its first sound is in it.
    for _ in $(seq 100); do
        env "${env[@]}" pactl list short source-outputs 2>/dev/null | grep -q . && break
        sleep 0.1
    done

    # The demo's stream buffered for 400 ms where SDL asks for some 70: a
    # machine busy with builds on every core can hold SDL's audio thread
    # longer than 70 ms, and the server then plays a gap that is the load's,
    # not the demo's. What the stream carries is the same.
    start_demo -u SDL_AUDIODRIVER -u AUDIODEV "${env[@]}" PULSE_LATENCY_MSEC=400
    stream=$(env "${env[@]}" pactl list sink-inputs | grep -m1 'Sample Specification' | sed 's/.*: //')
    [ -n "$stream" ] || fail "$server: the demo has no stream on the server"
    sleep $((seconds + 4))  # the first sound, and the servers' latency, come on top
    running || { end_demo; fail "$server: the demo ended with status $status while it played"; }
    xdotool key space
    wait_for_end
    [ -n "$ended_ms" ] || fail "$server: the demo still runs 1 s after a key press"
    end_demo
    [ "$status" -eq 0 ] || fail "$server: status $status after a key press"
    [ -s "$tmp/demo.err" ] && fail "$server: lines on standard error with a sound server there"

    # The recording ends, then the server.
    kill "$parec_pid"
    wait "$parec_pid" 2>/dev/null
    for pid in "${other_pids[@]:first_server_pid}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    other_pids=("${other_pids[@]:0:first_server_pid}")

    "$sound_heard" "$tmp/$server.raw" "$rate" "$seconds" >"$tmp/heard.txt"
    heard=$?
    if [ "$heard" -ne 0 ]; then
        [ -n "${DEMO_KEEP_RECORDING:-}" ] && cp "$tmp/$server.raw" "$DEMO_KEEP_RECORDING"
        fail "$server: the recording is not the music: $(cat "$tmp/heard.txt")"
    fi
    summary+=("$server: the demo's stream $stream, recorded at $rate Hz; $(tr '\n' ';' <"$tmp/heard.txt" | sed 's/;$//; s/;/; /g')")
done

printf '%s\n' "${summary[@]}"
