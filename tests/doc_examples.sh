#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The demo-capture examples of the documents, run as they stand, so that
# they cannot drift from the tool. An example is every line of a fenced code
# block (```) in README.md, bench/README.md or docs/*.md whose command is
# demo-capture, by its installed name or by a path into a build tree
# (build/tools/capture/demo-capture); a line ending in a backslash goes on
# in the next. Each runs under bash in a scratch directory that has the
# folders its relative paths name, with this build's demo-capture in place
# of the name or path, and must exit with status 0; a file that it writes
# under docs/ must be the one in the repository, byte for byte (the
# README's animation is what its command makes). Examples must therefore
# run without a display or a sound device and within a minute.
# Usage: doc_examples.sh DEMO_CAPTURE SOURCE_DIR
set -u
capture=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail()
{
    echo "FAILED: $*"
    exit 1
}

# The examples, one per line, as FILE:LINE<tab>COMMAND.
examples()
{
    local doc
    for doc in "$source/README.md" "$source/bench/README.md" "$source"/docs/*.md; do
        [ -f "$doc" ] || continue
        awk -v doc="${doc#"$source"/}" '
            /^[[:space:]]*```/ { fenced = !fenced; next }
            !fenced { next }
            {
                if (command == "") { start = FNR }
                line = $0
                sub(/^[[:space:]]+/, "", line)
                if (line ~ /\\$/) { command = command substr(line, 1, length(line) - 1); next }
                command = command line
                if (command ~ /^([^[:space:]]*\/)?demo-capture([[:space:]]|$)/)
                    printf "%s:%d\t%s\n", doc, start, command
                command = ""
            }' "$doc"
    done
}

count=0
while IFS=$'\t' read -r where command; do
    count=$((count + 1))
    run=$(sed -E "s#(^|[[:space:]|;&(])([^[:space:]]*/)?demo-capture([[:space:]]|\$)#\\1$capture\\3#g" <<<"$command")
    dir=$scratch/$count
    mkdir -p "$dir"
    # The folders that its relative paths name, as in a clone.
    read -ra words <<<"$command"
    for word in "${words[@]:1}"; do
        word=${word##*[<>]}
        [[ $word == */* && $word != [-/~\$]* ]] && mkdir -p "$dir/$(dirname "$word")"
    done
    echo "$where: $command"
    (cd "$dir" && timeout 60 bash -c "$run" </dev/null) || fail "$where: status $? from: $command"
    while IFS= read -r -d '' file; do
        path=${file#"$dir"/}
        [ -f "$source/$path" ] || continue
        cmp -s "$file" "$source/$path" || fail "$where: $path differs from the repository's"
        echo "  $path is the repository's, byte for byte"
    done < <(find "$dir/docs" -type f -print0 2>/dev/null)
done < <(examples)

[ "$count" -gt 0 ] || fail "no demo-capture example in README.md, bench/README.md or docs/*.md"
echo "$count examples ran; 1 passed, 0 failed"
