#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Size against quality of demo-capture's .mp4 and .webm (and the .webm with
# --codec av1, against the same VP9 reference) beside the reference
# encoders at a range of CRFs: x264 preset medium for H.264 and libvpx-vp9
# good quality at cpu-used 2 in two passes for VP9, both fed by the ffmpeg program with
# the exact .mkv's frames converted with the same BT.709 studio-range
# matrix. The sizes are the video streams' bytes; the quality is the RGB
# PSNR (and SSIM) of all frames together against the exact .mkv; "x
# reference" is the video's bytes over the reference's at the same PSNR,
# interpolated between the two CRFs around it (log size, linear in dB).
#
#   bench/video_quality.sh BUILD_DIR [SECONDS] [SCALE]   # 10 s at scale 2
#   VIDEO_QUALITY_ENDINGS=mp4 bench/video_quality.sh build-test   # one container
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [SECONDS] [SCALE]}
length=${2:-10}
scale=${3:-2}
capture=$build/tools/capture/demo-capture
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
command -v ffmpeg >/dev/null || { echo "video_quality: needs the ffmpeg program (Debian's ffmpeg)" >&2; exit 1; }

tags="-color_range tv -colorspace bt709 -color_primaries bt709 -color_trc bt709"
to_yuv="scale=out_color_matrix=bt709:out_range=tv,format=yuv420p"
reference() {  # ending crf: the reference encoder's settings
    case $1 in
        mp4) echo "-c:v libx264 -preset medium -crf $2 -an -movflags +faststart" ;;
        webm) echo "-c:v libvpx-vp9 -deadline good -cpu-used 2 -row-mt 1 -crf $2 -b:v 0 -an" ;;
    esac
}
crfs() {
    case $1 in
        mp4) echo 17 19 21 23 ;;
        webm) echo 28 30 32 34 36 ;;
    esac
}

# The RGB PSNR (dB) and SSIM of all frames of $1 against the exact .mkv;
# frame n with frame n, whatever the containers' timestamps (the .mkv's
# whole milliseconds would otherwise pair many frames with a neighbour):
# each frame's time its index in a time base of 1/60 s.
compare() {  # file filter
    ffmpeg -nostdin -hide_banner -i "$1" -i "$scratch/exact.mkv" -lavfi \
        "[0:v]settb=1/60,setpts=N,scale=in_color_matrix=bt709:in_range=tv,format=rgb24[a];[1:v]settb=1/60,setpts=N,format=rgb24[b];[a][b]$2" \
        -f null - 2>&1
}
psnr() { compare "$1" psnr | sed -n 's/.* average:\([0-9.]*\).*/\1/p'; }
ssim() { compare "$1" ssim | sed -n 's/.* All:\([0-9.]*\).*/\1/p' | cut -c1-5; }
# The video stream's bytes.
video_bytes() {
    ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 "$1" | awk '{ s += $1 } END { print s }'
}
# The reference encoder's file at one CRF; libvpx in two passes.
encode_reference() {  # ending crf
    local out=$scratch/ref-$2.$1
    local input=(-nostdin -loglevel error -i "$scratch/exact.mkv" -vf "$to_yuv")
    # shellcheck disable=SC2046,SC2086  # the settings are words
    if [ "$1" = webm ]; then
        ffmpeg "${input[@]}" $(reference "$1" "$2") -pass 1 -passlogfile "$out" -f null - &&
            ffmpeg "${input[@]}" $(reference "$1" "$2") -pass 2 -passlogfile "$out" $tags "$out"
    else
        ffmpeg "${input[@]}" $(reference "$1" "$2") $tags "$out"
    fi
}
megabytes() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1e6 }'; }

# demo-capture's own file of that ending (with options), its row against
# the reference's curve.
ours() {  # ending label [option ...]
    local file=$scratch/ours.$1 label=$2
    shift 2
    "$capture" --seconds "$length" --fps 60 --scale "$scale" "$@" --video "$file" --force
    local ours_psnr ours_bytes ratio
    ours_psnr=$(psnr "$file")
    ours_bytes=$(video_bytes "$file")
    ratio=$(sort -n "$scratch/curve" | awk -v p="$ours_psnr" -v b="$ours_bytes" '
        { q[NR] = $1; s[NR] = log($2) }
        END {
            for (i = 1; i < NR; i++)
                if (q[i] <= p && p <= q[i + 1]) {
                    printf "%.2f", b / exp(s[i] + (s[i + 1] - s[i]) * (p - q[i]) / (q[i + 1] - q[i]))
                    exit
                }
            printf "outside the references"
        }')
    echo "| demo-capture .${file##*.} | $label | $(megabytes "$ours_bytes") | ${ours_psnr:0:5} | $(ssim "$file") | $ratio |"
}

"$capture" --seconds "$length" --fps 60 --scale "$scale" --video "$scratch/exact.mkv"
echo "$length s at 60 fps, scale $scale: video bytes, RGB PSNR and SSIM against the exact .mkv"
echo
echo "| file | settings | video MB | PSNR dB | SSIM | x reference |"
echo "|---|---|---|---|---|---|"
for ending in ${VIDEO_QUALITY_ENDINGS:-mp4 webm}; do
    for crf in $(crfs "$ending"); do
        encode_reference "$ending" "$crf" &
    done
    wait
    : > "$scratch/curve"
    for crf in $(crfs "$ending"); do
        file=$scratch/ref-$crf.$ending
        bytes=$(video_bytes "$file") quality=$(psnr "$file")
        echo "$quality $bytes" >> "$scratch/curve"
        echo "| reference .$ending | $(reference "$ending" "$crf" | sed 's/^-c:v //; s/ \(-b:v\|-an\).*//')$([ "$ending" = webm ] && echo ", two passes") | $(megabytes "$bytes") | ${quality:0:5} | $(ssim "$file") | |"
    done
    ours "$ending" "its own"
    if [ "$ending" = webm ]; then
        ours "$ending" "--codec av1" --codec av1
    fi
done
