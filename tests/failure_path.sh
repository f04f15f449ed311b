#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# With a video driver that cannot start, the demo says why on one line of
# standard error and exits 1 before drawing anything.
set -u
demo=$1
err=$(mktemp)
trap 'rm -f "$err"' EXIT

SDL_VIDEODRIVER=no-such-driver SDL_AUDIODRIVER=dummy timeout 20 "$demo" 2>"$err" >/dev/null
status=$?
if [ "$status" -ne 1 ]; then
    echo "expected exit status 1, got $status"; cat "$err"; exit 1
fi
if [ "$(wc -l <"$err")" -ne 1 ] || ! grep -q '^demo: cannot open the 320x240 8-bit window: .' "$err"; then
    echo "expected one line naming the failure, got:"; cat "$err"; exit 1
fi
echo "status 1: $(cat "$err")"
