#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installation as a user gets it: cmake --install into a temporary
# DESTDIR gives exactly the expected files, the same under any prefix; both
# programs run from there (demo-capture writes its files, the demo opens its
# window in an Xvfb server of this test's own and a key press ends it); the
# icons are the demo's picture, the desktop entry and its AppStream file
# validate and the manual pages render without a warning.
# Usage: installed_tree.sh CMAKE BUILD_DIR VERSION [VIDEO_MODULE]
# (VIDEO_MODULE: where demo-capture's video writer is installed, relative
# to the prefix, in a build with FFmpeg's libraries; then --video runs too.)
set -u
cmake=$1 build=$2 version=$3 module=${4:-}
# tmp, fail, the X server and the demo's start, and the clean-up at exit.
# shellcheck source=tests/xvfb_session.sh
. "$(dirname "$0")/xvfb_session.sh"

need_tools Xvfb xdotool identify convert desktop-file-validate appstreamcli python3 mandoc groff man

# Every file with its mode, relative to the prefix.
tree() { (cd "$1" && find . ! -type d -printf '%P %M\n' | sort); }

root=$tmp/root
DESTDIR=$root "$cmake" --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 \
    || { cat "$tmp/install.log"; fail "cmake --install into DESTDIR"; }

sizes=(16 32 48 64 128 256)
{
    echo "bin/demo -rwxr-xr-x"
    echo "bin/demo-capture -rwxr-xr-x"
    [ -z "$module" ] || echo "$module -rw-r--r--"
    echo "share/applications/demo.desktop -rw-r--r--"
    echo "share/doc/demo/changelog.gz -rw-r--r--"
    echo "share/doc/demo/copyright -rw-r--r--"
    for s in "${sizes[@]}"; do echo "share/icons/hicolor/${s}x${s}/apps/demo.png -rw-r--r--"; done
    echo "share/man/man1/demo-capture.1.gz -rw-r--r--"
    echo "share/man/man1/demo.1.gz -rw-r--r--"
    echo "share/metainfo/example.c_seed_c32d9e73.demo.metainfo.xml -rw-r--r--"
} | sort >"$tmp/expected"
tree "$root/usr" >"$tmp/actual"
[ -z "$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)" ] || fail "files outside the prefix"
diff -u "$tmp/expected" "$tmp/actual" || fail "the installed files differ from the list above"

# Nothing depends on the prefix chosen at configure time.
"$cmake" --install "$build" --prefix "$tmp/home/.local" >"$tmp/install.log" 2>&1 \
    || { cat "$tmp/install.log"; fail "cmake --install --prefix"; }
diff -u "$tmp/expected" <(tree "$tmp/home/.local") || fail "a user's prefix gets other files"

bin=$root/usr/bin
share=$root/usr/share

line=$("$bin/demo-capture" --version) || fail "demo-capture --version exits $?"
[ "$line" = "demo-capture $version" ] || fail "demo-capture --version says '$line'"

# 0.1 s at the default 60 frames per second: six frames and the sound.
"$bin/demo-capture" --seconds 0.1 "$tmp/capture" 2>"$tmp/capture.err" \
    || { cat "$tmp/capture.err"; fail "the installed demo-capture exits $?"; }
listed=$(cd "$tmp/capture" && echo *)
[ "$listed" = "audio.wav frame-000000.png frame-000001.png frame-000002.png frame-000003.png frame-000004.png frame-000005.png" ] \
    || fail "demo-capture --seconds 0.1 wrote: $listed"

# The video writer is found beside the program under either prefix.
if [ -n "$module" ]; then
    for prefix in "$root/usr" "$tmp/home/.local"; do
        "$prefix/bin/demo-capture" --seconds 0.1 --video "$tmp/video.mkv" 2>"$tmp/capture.err" \
            || { cat "$tmp/capture.err"; fail "the installed demo-capture --video exits $? under $prefix"; }
        [ -s "$tmp/video.mkv" ] || fail "demo-capture --video under $prefix wrote nothing"
        rm "$tmp/video.mkv"
    done
fi

# The icons: square, the right size for their folder, an opaque picture. The
# 256 one holds the centre 240x240 of the frame at 3 s unchanged, in a
# transparent border.
for s in "${sizes[@]}"; do
    icon=$share/icons/hicolor/${s}x${s}/apps/demo.png
    read -r w h colours centre < <(identify -format '%w %h %k %[fx:p{w/2,h/2}.a]\n' "$icon")
    [ "$w $h" = "$s $s" ] || fail "$icon is ${w}x${h}"
    [ "$colours" -ge 50 ] || fail "$icon has only $colours colours"
    [ "$centre" = 1 ] || fail "$icon: alpha $centre at the centre"
done
corners=$(identify -format '%[fx:p{0,0}.a] %[fx:p{7,7}.a] %[fx:p{248,248}.a] %[fx:p{255,255}.a]' \
    "$share/icons/hicolor/256x256/apps/demo.png")
[ "$corners" = "0 0 0 0" ] || fail "the 256x256 icon's border has alpha $corners"
"$bin/demo-capture" --start 3000 --seconds 0.001 "$tmp/frame" 2>"$tmp/capture.err" \
    || { cat "$tmp/capture.err"; fail "demo-capture --start 3000 exits $?"; }
convert "$tmp/frame/frame-000000.png" -crop 240x240+40+0 +repage -depth 8 rgb:"$tmp/frame.rgb"
convert "$share/icons/hicolor/256x256/apps/demo.png" -crop 240x240+8+8 +repage -alpha off -depth 8 rgb:"$tmp/icon.rgb"
cmp -s "$tmp/frame.rgb" "$tmp/icon.rgb" || fail "the 256x256 icon is not the centre of the frame at 3 s"

# The desktop entry: valid, and its command and icon are the installed ones.
entry=$share/applications/demo.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
icon_name=$(sed -n 's/^Icon=//p' "$entry")
[ -x "$bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not an installed program"
[ -f "$share/icons/hicolor/48x48/apps/$icon_name.png" ] || fail "Icon=$icon_name is not an installed icon"

# The AppStream file that software centres list the entry by: valid offline
# with the installed tree's desktop entry, where only two hints are allowed
# (the project's domain is under .example, a top-level domain that the
# validator does not know, and the second paragraph starts with
# demo-capture's name); it launches the installed entry, shows an https
# screenshot, names the installed programs and holds the changelog's
# releases with their items, newest first.
metainfo=$share/metainfo/example.c_seed_c32d9e73.demo.metainfo.xml
appstreamcli validate-tree --no-net --strict \
    --override=cid-maybe-not-rdns=pedantic,description-first-word-not-capitalized=pedantic "$root" \
    >"$tmp/lint" 2>&1 || { cat "$tmp/lint"; fail "appstreamcli validate-tree"; }
python3 - "$metainfo" >"$tmp/metainfo.txt" <<'EOF' || fail "cannot read $metainfo"
import sys
import xml.etree.ElementTree as ET

component = ET.parse(sys.argv[1]).getroot()
print('launchable', component.findtext('launchable'))
print('screenshot', component.findtext('screenshots/screenshot/image'))
for binary in component.iterfind('provides/binary'):
    print('binary', binary.text)
for release in component.iterfind('releases/release'):
    print('release', release.get('version'), release.get('date'), len(release.findall('description/ul/li')))
EOF
{
    echo "launchable $(basename "$entry")"
    grep '^screenshot https://.' "$tmp/metainfo.txt"
    (cd "$bin" && printf 'binary %s\n' *)
    # "demo (VERSION) ..." opens an entry, "  * " an item, " -- NAME  DATE" ends it.
    zcat "$share/doc/demo/changelog.gz" | while IFS= read -r line; do
        case $line in
            "demo ("*) release=${line#demo (} items=0 ;;
            "  * "*) items=$((items + 1)) ;;
            " -- "*) echo "release ${release%%)*} $(date -u -d "${line##*  }" +%F) $items" ;;
        esac
    done
} >"$tmp/metainfo.expected"
diff -u "$tmp/metainfo.expected" "$tmp/metainfo.txt" || fail "the AppStream file differs from the installed entry, programs and changelog"
newest=$(sed -n 's/^release \([^ ]*\) .*/\1/p' "$tmp/metainfo.txt" | head -n1)
[ "$newest" = "$version" ] || fail "the AppStream file's newest release is $newest, not $version"
releases=$(grep -c '^release ' "$tmp/metainfo.txt")

# The manual pages: lint clean with mandoc and groff, rendered by man
# without a warning; every option in demo-capture's usage is described.
for page in "$share"/man/man1/*.1.gz; do
    name=$(basename "$page")
    # Under its own name: mandoc checks the section against the name's
    # ending, and the temporary folder's name may hold a dot and a digit.
    source=$tmp/man/${name%.gz}
    mkdir -p "$tmp/man"
    zcat "$page" >"$source"
    mandoc -T lint -W all "$source" >"$tmp/lint" 2>&1 || true
    [ -s "$tmp/lint" ] && { cat "$tmp/lint"; fail "mandoc -T lint on $name"; }
    groff -ww -z -man "$source" 2>"$tmp/lint"
    [ -s "$tmp/lint" ] && { cat "$tmp/lint"; fail "groff -ww on $name"; }
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$tmp/rendered" 2>"$tmp/lint"
    [ -s "$tmp/lint" ] && { cat "$tmp/lint"; fail "man --warnings -l $name"; }
    [ "$(wc -l <"$tmp/rendered")" -ge 20 ] || fail "man -l $name renders $(wc -l <"$tmp/rendered") lines"
done
options=$("$bin/demo-capture" --help | grep -o -e '--[a-z]\+' | sort -u)
[ -n "$options" ] || fail "demo-capture --help names no option"
# In plain text (mandoc's overstrikes removed) each option heads a paragraph.
zcat "$share/man/man1/demo-capture.1.gz" | mandoc -T ascii | sed 's/.\x08//g' >"$tmp/text"
for option in $options; do
    grep -q -E "^ {7}$option( |,|\$)" "$tmp/text" || fail "demo-capture.1 does not describe $option"
done

# The installed demo in a window of an X server of this test's own.
start_xvfb 640x480
demo=$bin/demo
start_demo SDL_AUDIODRIVER=dummy
eval "$(xdotool getwindowgeometry --shell "$win")"
{ [ "$WIDTH" = 320 ] && [ "$HEIGHT" = 240 ]; } || fail "window is ${WIDTH}x${HEIGHT}, not 320x240"
timeout 10 xdotool windowfocus --sync "$win" key space || fail "cannot send a key to the demo's window"
for _ in $(seq 20); do
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$demo_pid" 2>/dev/null && fail "the installed demo still runs 2 s after a key press"
wait "$demo_pid"
status=$?
demo_pid=''
[ "$status" -eq 0 ] || { cat "$tmp/demo.err"; fail "the installed demo exited with status $status"; }

echo "$(wc -l <"$tmp/expected") files installed; demo-capture $version wrote 6 frames and audio.wav; AppStream file valid, $releases releases; window ${WIDTH}x${HEIGHT}, status 0"
