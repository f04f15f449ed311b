#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package that make package builds, checked without installing
# it: its control fields, a Depends that names the package of every library
# the programs load (computed by dpkg-shlibdeps, not written by hand), the
# same tree as cmake --install --strip into a DESTDIR, programs hardened as
# Debian's own, a machine-readable copyright file with the licence of
# LICENSE, a valid AppStream file where software centres look for one, and
# no lintian error, hardening or AppStream tag.
# Usage: debian_package.sh CPACK CMAKE BUILD_DIR VERSION
set -u
cpack=$1 cmake=$2 build=$3 version=$4
source=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail()
{
    echo "FAILED: $*"
    exit 1
}

for tool in dpkg-deb dpkg-shlibdeps readelf ldd lintian hardening-check appstreamcli; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (tools/install-deps.sh test)"
done

arch=$(dpkg --print-architecture)
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 \
    || { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$tmp/pkg/demo_${version}_${arch}.deb
[ -f "$deb" ] || { cat "$tmp/cpack.log"; fail "no demo_${version}_${arch}.deb"; }
dpkg-deb --info "$deb" || fail "dpkg-deb --info"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = demo ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Section)" ] || fail "no Section"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
field Maintainer | grep -q -E '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' || fail "Maintainer: $(field Maintainer)"
field Installed-Size | grep -q -E '^[1-9][0-9]*$' || fail "Installed-Size: $(field Installed-Size)"
[ "$(field Description | wc -l)" -ge 3 ] || fail "Description has no long description"

# The package names in Depends, without versions or alternatives' bars.
depends=$(field Depends)
[ -n "$depends" ] || fail "no Depends"
names=" $(echo "$depends" | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/:.*//; s/ //g' | tr '\n' ' ') "

# The package that holds a library, and the names it provides: either may
# stand in Depends (libSDL-1.2 is libsdl1.2debian, provided by sdl12-compat).
owners()
{
    local path=$1 candidate owner
    for candidate in "$path" "/usr$path" "${path#/usr}"; do
        owner=$(dpkg -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1) && [ -n "$owner" ] && break
    done
    [ -n "$owner" ] || return 1
    echo "$owner"
    dpkg-query -W -f='${Provides}\n' "$owner" | tr ',' '\n' | sed -E 's/\(.*\)//; s/ //g' | grep .
}

dpkg-deb -x "$deb" "$tmp/unpacked" || fail "dpkg-deb -x"
checked=0
# The programs and demo-capture's video writer, loaded by it for --video.
shopt -s nullglob
programs=("$tmp"/unpacked/usr/bin/* "$tmp"/unpacked/usr/lib/demo/*.so "$tmp"/unpacked/usr/lib/*/demo/*.so)
for program in "${programs[@]}"; do
    for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path=$(ldd "$program" | awk -v lib="$soname" '$1 == lib { print $3 }')
        [ -n "$path" ] || fail "$(basename "$program") needs $soname, which ldd does not find"
        found=''
        for name in $(owners "$path"); do
            [[ $names == *" $name "* ]] && found=$name
        done
        [ -n "$found" ] || fail "Depends ($depends) names no package of $soname ($path)"
        checked=$((checked + 1))
    done
done
[ "$checked" -gt 0 ] || fail "no shared library found in the packaged programs"
[[ $names == *" libsdl1.2debian "* || $names == *" libsdl1.2-compat-shim "* ]] \
    || fail "Depends names no SDL 1.2: $depends"

# The package holds exactly what a stripped install gives: names, types,
# modes and bytes.
DESTDIR=$tmp/dest "$cmake" --install "$build" --prefix /usr --strip >"$tmp/install.log" 2>&1 \
    || { cat "$tmp/install.log"; fail "cmake --install --strip"; }
listing() { (cd "$1" && find . -mindepth 1 -printf '%y %M %P\n' | sort && find . -type f -exec sha256sum {} + | sort -k2); }
diff -u <(listing "$tmp/dest") <(listing "$tmp/unpacked") || fail "dpkg-deb -x differs from the DESTDIR install"

# Debian's machine-readable copyright format, read by python3-debian's
# strict parser: every packaged file under the MIT licence (Debian's short
# name Expat) of LICENSE, word for word, and the same copyright line.
(cd "$tmp/unpacked" && find . -type f -printf '%P\n') >"$tmp/files"
/usr/bin/python3 - "$tmp/unpacked/usr/share/doc/demo/copyright" "$source/LICENSE" "$tmp/files" <<'EOF' \
    || fail "usr/share/doc/demo/copyright"
import sys
from debian.copyright import Copyright

with open(sys.argv[1]) as f:
    copyright = Copyright(f, strict=True)
if not copyright.header.known_format():
    sys.exit(f'Format: {copyright.header.format}')
licence = open(sys.argv[2]).read()
texts = {p.license.synopsis: p.license.text for p in copyright.all_license_paragraphs()}
for path in open(sys.argv[3]).read().split():
    files = copyright.find_files_paragraph(path)
    if files is None or files.license.synopsis != 'Expat':
        sys.exit(f'{path}: not under the Expat (MIT) licence')
    text = files.license.text or texts.get('Expat', '')
    if text.split() != licence[licence.index('Permission is hereby'):].split():
        sys.exit(f'{path}: licence text differs from LICENSE')
    if f'Copyright (c) {files.copyright}\n' not in licence:
        sys.exit(f'{path}: "{files.copyright}" is not the copyright line of LICENSE')
EOF

# One AppStream file, valid offline with the desktop entry that it
# launches in the package (errors and warnings fail; installed_tree.sh
# checks what it says).
metainfo=("$tmp"/unpacked/usr/share/metainfo/*.metainfo.xml)
[ ${#metainfo[@]} -eq 1 ] || fail "the package holds ${#metainfo[@]} files in usr/share/metainfo, not 1"
appstreamcli validate-tree --no-net "$tmp/unpacked" || fail "appstreamcli validate-tree on the package's files"

# Hardened as Debian builds its own packages (hardening-check is in
# devscripts). Two of its lines are shown but not required: stack-clash
# probes are emitted only in functions whose frame exceeds a page, and
# Debian 12's C start files carry no CET note, so the linker cannot mark a
# program for control-flow protection even though every object of ours has it.
for program in "${programs[@]}"; do
    report=$(hardening-check "$program")
    echo "$report"
    for feature in 'Position Independent Executable' 'Stack protected' 'Fortify Source functions' \
                   'Read-only relocations' 'Immediate binding'; do
        grep -q -E "^ $feature: (yes|no, regular shared library)" <<<"$report" \
            || fail "$(basename "$program") is not hardened: $feature"
    done
done

lintian --tag-display-limit 0 --display-info --pedantic "$deb" >"$tmp/lintian" 2>&1
status=$?
grep -v -e 'running with root privileges' "$tmp/lintian"
grep -q '^E: ' "$tmp/lintian" && fail "lintian reports errors"
grep -q ' hardening-' "$tmp/lintian" && fail "lintian reports missing hardening"
grep -q ' appstream-' "$tmp/lintian" && fail "lintian reports on the AppStream file"
[ "$status" -eq 0 ] || fail "lintian exits $status"

echo "Depends: $depends ($checked libraries checked); Installed-Size: $(field Installed-Size) KiB"
