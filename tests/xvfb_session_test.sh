#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window tests' own helper, tests/xvfb_session.sh, in a shell of each
# case's own: stop_xvfb without a server, or twice, does nothing and says
# nothing; at exit, a child that ignores SIGTERM is ended all the same
# (SIGKILL after 5 s), as is a server, within 10 s rather than never.
# Usage: xvfb_session_test.sh
set -u
session="$(dirname "$0")/xvfb_session.sh"
command -v Xvfb >/dev/null || { echo "FAILED: Xvfb is not installed (tools/install-deps.sh test)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A child that ignores SIGTERM, in other_pids, its id in $work/pid, once
# it ignores it (before, SIGTERM would end it).
ignoring="sh -c 'trap \"\" TERM; : >$work/ready; exec sleep 60' & other_pids+=(\$!); echo \$! >$work/pid;"
ignoring+=" until [ -e $work/ready ]; do sleep 0.01; done"

# name | the script after sourcing the helper | what it prints on standard output
# (a child whose id is in $work/pid must be gone afterwards)
cases=(
    "stop_xvfb without a server|stop_xvfb; echo \"stopped \$?\"|stopped 0"
    "stop_xvfb twice|start_xvfb 64x64; stop_xvfb; stop_xvfb; echo \"stopped \$?\"|stopped 0"
    "a child that ignores SIGTERM|$ignoring; echo started|started"
    "the same beside a server|start_xvfb 64x64; $ignoring; echo started|started"
)

failures=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name script want <<<"$entry"
    rm -f "$work/pid" "$work/ready"
    start=$SECONDS
    # The helper's EXIT trap runs as the case's shell ends; 30 s is a hang.
    timeout -s KILL 30 bash -c ". '$session'; $script" >"$work/out" 2>"$work/err"
    status=$? took=$((SECONDS - start))
    problem=''
    [ "$status" -eq 0 ] || problem="status $status after $took s"
    [ "$(cat "$work/out")" = "$want" ] || problem="${problem:+$problem; }printed '$(cat "$work/out")', not '$want'"
    [ -s "$work/err" ] && problem="${problem:+$problem; }standard error: $(cat "$work/err")"
    [ "$took" -le 10 ] || problem="${problem:+$problem; }took $took s"
    if [ -s "$work/pid" ] && kill -0 "$(cat "$work/pid")" 2>/dev/null; then
        problem="${problem:+$problem; }its child $(cat "$work/pid") still runs"
        kill -KILL "$(cat "$work/pid")"
    fi
    if [ -n "$problem" ]; then
        echo "FAILED: $name: $problem"
        failures=$((failures + 1))
    else
        echo "ok: $name ($took s)"
    fi
done
exit $((failures > 0))
