#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that the build and the tests need, and only
# those that are missing. Usage: tools/install-deps.sh run|web|test|package
set -euo pipefail

run_packages=(build-essential cmake pkg-config libsdl1.2-compat-dev libpng-dev libgif-dev)
# demo-capture's tests read its audio.wav back with libsndfile.
test_packages=(libsndfile1-dev libgtest-dev libbenchmark-dev xvfb xdotool x11-apps x11-utils libx11-dev imagemagick valgrind file
               g++-powerpc64-linux-gnu qemu-user python3)
# The window's music through real sound servers of the test's own
# (tests/sound_server.sh): PulseAudio, and PipeWire's PulseAudio service with
# its session manager and a session bus; parec records the sink.
test_packages+=(pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber dbus-daemon)
# The window on a Wayland compositor (tests/wayland_window.sh).
test_packages+=(weston)
# demo-capture --video needs FFmpeg's libraries (with the package's, below);
# its benchmark compares with the ffmpeg program. The demo needs neither.
test_packages+=(ffmpeg)
# make package: dpkg-shlibdeps for Depends, file for CPack to find the binaries;
# FFmpeg's libraries, so that the packaged demo-capture has --video.
package_packages=(dpkg-dev file libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev)
# The tests of the installed tree and of the package: hardening-check is in
# devscripts, the parser of machine-readable copyright files in python3-debian,
# the AppStream file's validator (appstreamcli) in appstream.
test_packages+=("${package_packages[@]}" desktop-file-utils mandoc groff-base man-db lintian devscripts
               python3-debian appstream)
# The web page: Emscripten, npm, which fetches the bundler of demo.js and
# the browser drivers' client libraries (web/package-lock.json), the run
# packages for the icon and the preview image that the native build makes,
# and, for its tests, the three browsers (WebKitGTK's MiniBrowser comes
# with its driver; without the recommended gstreamer1.0-libav it cannot
# play demo-capture's .mp4, H.264 and AAC, nor without the recommended
# gstreamer1.0-plugins-bad its AV1).
web_packages=(emscripten)
command -v npm >/dev/null 2>&1 || web_packages+=(npm)
web_test_packages=(chromium firefox-esr webkit2gtk-driver gstreamer1.0-libav gstreamer1.0-plugins-bad)

case "${1:-}" in
    run) wanted=("${run_packages[@]}") ;;
    web) wanted=("${run_packages[@]}" "${web_packages[@]}") ;;
    test) wanted=("${run_packages[@]}" "${test_packages[@]}" "${web_packages[@]}" "${web_test_packages[@]}") ;;
    package) wanted=("${run_packages[@]}" "${package_packages[@]}") ;;
    *) echo "usage: $0 run|web|test|package" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$pkg")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing Debian packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    sudo=()
else
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt-get may hold the lock for a while: wait for it.
apt=(apt-get -o DPkg::Lock::Timeout=600)
"${sudo[@]}" "${apt[@]}" update -q
"${sudo[@]}" "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
