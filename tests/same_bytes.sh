#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library's results on this processor against the host's, byte for
# byte (core_dump.cpp says what is compared). Both builds use the same C
# library's sin and pow, so nothing is allowed for a last-bit difference in
# them: every byte must agree. Usage:
#   same_bytes.sh HOST_CORE_DUMP [EMULATOR ARGS...] CORE_DUMP
set -u
host=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

[ -x "$host" ] || { echo "FAILED: no host build of core_dump at $host"; exit 1; }
"$host" >"$tmp/host" || { echo "FAILED: the host's core_dump failed"; exit 1; }
"$@" >"$tmp/here" || { echo "FAILED: core_dump failed here"; exit 1; }

# Section ends, in bytes: texture, lens table, the two polar maps,
# palettes, frames, sound.
sections=(texture:65536 lens_table:372736 screen_to_polar:679936 polar_to_screen:942080
          palettes:7234304 frames:12226304 sound:14323456)
size=$(stat -c %s "$tmp/host")
[ "$size" -eq 14323456 ] || { echo "FAILED: the host wrote $size bytes, not 14323456"; exit 1; }
if ! first=$(cmp "$tmp/host" "$tmp/here" 2>&1); then
    offset=$(echo "$first" | grep -o 'byte [0-9]*' | grep -o '[0-9]*')
    where=end
    for s in "${sections[@]}"; do
        if [ -n "$offset" ] && [ "$offset" -le "${s#*:}" ]; then where=${s%%:*}; break; fi
    done
    [ "$where" = sound ] && where="sound, sample $(( (offset - 12226305) / 2 ))"
    differing=$(cmp -l "$tmp/host" "$tmp/here" 2>/dev/null | wc -l)
    echo "FAILED: first difference at byte $offset (in $where); $differing bytes differ"
    exit 1
fi
echo "$size bytes as on the host"
