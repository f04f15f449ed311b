#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The demo-capture examples of the documents, run as they stand, so that
# they cannot drift from the tool. An example is every line of a fenced code
# block (```) in README.md, bench/README.md or docs/*.md, and of an .EX
# block in the manual pages (packaging/*.1.in, their escapes undone), whose
# command is demo-capture, by its installed name or by a path into a build
# tree (build/tools/capture/demo-capture); a line ending in a backslash
# goes on in the next. Each Markdown example runs under bash in a scratch
# directory of its own that has the folders its relative paths name; a
# manual page's examples run in order in one directory, as a reader pastes
# them one after the other. This build's demo-capture takes the place of
# the name or path, and every example must exit with status 0; a file that
# it writes under docs/ must be the one in the repository, byte for byte
# (the README's animation is what its command makes). Examples must
# therefore run without a display or a sound device and within a minute.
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

# The examples, one per line, as FILE:LINE<tab>DIRECTORY<tab>COMMAND: the
# directory is the example's own for Markdown, the page's for a manual page.
examples()
{
    local doc
    for doc in "$source/README.md" "$source/bench/README.md" "$source"/docs/*.md "$source"/packaging/*.1.in; do
        [ -f "$doc" ] || continue
        awk -v doc="${doc#"$source"/}" '
            function take(line) {
                if (command == "") { start = FNR }
                sub(/^[[:space:]]+/, "", line)
                if (line ~ /\\$/) { command = command substr(line, 1, length(line) - 1); return }
                command = command line
                if (command ~ /^([^[:space:]]*\/)?demo-capture([[:space:]]|$)/)
                    printf "%s:%d\t%s\t%s\n", doc, start, roff ? doc : doc ":" start, command
                command = ""
            }
            BEGIN { roff = doc ~ /\.1\.in$/ }
            roff && /^\.EX/ { fenced = 1; next }
            roff && /^\.EE/ { fenced = 0; next }
            !roff && /^[[:space:]]*```/ { fenced = !fenced; next }
            !fenced { next }
            roff {
                line = $0
                gsub(/\\-/, "-", line); gsub(/\\\(aq/, "\047", line); gsub(/\\e/, "\\", line)
                gsub(/\\&/, "", line)
                take(line)
                next
            }
            { take($0) }' "$doc"
    done
}

count=0 compared=0
declare -A docs
while IFS=$'\t' read -r where group command; do
    count=$((count + 1))
    docs[${where%%:*}]=1
    run=$(sed -E "s#(^|[[:space:]|;&(])([^[:space:]]*/)?demo-capture([[:space:]]|\$)#\\1$capture\\3#g" <<<"$command")
    dir=$scratch/$(tr '/:' '__' <<<"$group")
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
        compared=$((compared + 1))
        echo "  $path is the repository's, byte for byte"
    done < <(find "$dir/docs" -type f -newer "$scratch/.started" -print0 2>/dev/null)
    touch "$scratch/.started"
done < <(touch "$scratch/.started"; examples)

[ "$count" -gt 0 ] || fail "no demo-capture example in README.md, bench/README.md, docs/*.md or packaging/*.1.in"
echo "$count examples from ${#docs[@]} documents exited with status 0; files they wrote under docs/ that equal the repository's: $compared"
