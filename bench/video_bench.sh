#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Wall time and size of 10 s at 60 fps into each video container at scales
# 1 and 2: demo-capture --video FILE beside the way it was done before, a
# PNG capture into a directory and then the ffmpeg program on its frames and
# audio.wav with the same codec settings, in one run; on all cores and on
# two (taskset -c 0,1). Each time is the median of REPETITIONS runs, the two
# ways taking turns.
# "x real time" is 10 s over the wall time; "ratio" is --video's time over
# the PNG-and-ffmpeg time. With VIDEO_BENCH_BASE, another demo-capture (an
# earlier release's, built elsewhere) takes its turn too, and "x base" is
# --video's time over its time.
#
#   bench/video_bench.sh BUILD_DIR [REPETITIONS]     # make bench runs it
#   VIDEO_BENCH_ENDINGS="mp4" bench/video_bench.sh build-test   # one container
#   VIDEO_BENCH_ENDINGS="av1.webm" bench/video_bench.sh build-test   # --codec av1
#   VIDEO_BENCH_BASE=/tmp/v1.1/build/tools/capture/demo-capture bench/video_bench.sh build-test
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [REPETITIONS]}
repetitions=${2:-3}
capture=$build/tools/capture/demo-capture
cores=$(nproc)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# SVT-AV1 prints its settings past the ffmpeg program's log level.
export SVT_LOG=${SVT_LOG:-0}
command -v ffmpeg >/dev/null || { echo "video_bench: needs the ffmpeg program (Debian's ffmpeg)" >&2; exit 1; }
"$capture" --help | grep -q -- --video || { echo "video_bench: $capture has no --video" >&2; exit 1; }

# The codec settings of demo-capture's containers, for the ffmpeg program,
# which encodes the whole video as one chunk (demo-capture's key frames
# every 2 s, 120 frames), each codec at the CRF of the scale: x264 on 3
# threads with its lookahead on them, as each of demo-capture's encoders;
# libvpx one row thread per two rows of superblocks, in two passes;
# SVT-AV1 on its own threads (its packets do not depend on them).
settings() {  # ending scale cores
    local crf
    case $1 in
        mkv) echo "-c:v ffv1 -level 3 -slices 16 -g 1 -pix_fmt bgr0 -c:a flac" ;;
        mp4) crf=$(echo 15 19 20 23 23 23 23 23 | cut -d' ' -f"$2")
             echo "-c:v libx264 -preset veryfast -tune animation -profile:v high -crf $crf -g 120 -threads:v 3
                   -x264-params sync-lookahead=0 -pix_fmt yuv420p -color_range tv -colorspace bt709
                   -color_primaries bt709 -color_trc bt709 -c:a aac -b:a 64k -movflags +faststart" ;;
        webm) local threads=$(( (240 * $2 + 127) / 128 ))
              [ "$threads" -gt "$3" ] && threads=$3
              crf=$(echo 20 27 33 40 40 40 40 40 | cut -d' ' -f"$2")
              echo "-c:v libvpx-vp9 -deadline good -cpu-used 5 -row-mt 1 -crf $crf -b:v 0 -g 120 -auto-alt-ref 1 -lag-in-frames 25
                    -arnr-maxframes 3 -enable-tpl 0 -threads:v $threads -pix_fmt yuv420p
                    -color_range tv -colorspace bt709 -color_primaries bt709 -color_trc bt709
                    -c:a libopus -b:a 48k -ar 48000" ;;
        av1.webm) crf=$(echo 21 32 36 41 41 41 41 41 | cut -d' ' -f"$2")
                  echo "-c:v libsvtav1 -preset 11 -crf $crf -g 120 -svtav1-params lookahead=0 -pix_fmt yuv420p
                        -color_range tv -colorspace bt709 -color_primaries bt709 -color_trc bt709
                        -c:a libopus -b:a 48k -ar 48000" ;;
    esac
}

# demo-capture's options for an ending: av1.webm is a .webm with --codec
# av1 (the base, an earlier release, writes its .webm).
codec_of() { [ "${1%%.*}" = av1 ] && echo "--codec av1"; }

# One run of each way, into $scratch; prints microseconds.
video_way() {  # prefix scale ending [program]: into video.ENDING, or the program's into base.ENDING
    local out=$scratch/video.$3 start end
    [ -n "${4:-}" ] && out=$scratch/base.$3
    rm -f "$out"
    start=$(date +%s%N)
    # shellcheck disable=SC2046  # the options are words
    $1 "${4:-$capture}" --seconds 10 --fps 60 --scale "$2" $([ -z "${4:-}" ] && codec_of "$3") --video "$out"
    end=$(date +%s%N)
    echo $(( (end - start) / 1000 ))
}

png_way() {  # prefix scale ending cores
    rm -rf "$scratch/png" "$scratch/png.$3"
    local start end
    start=$(date +%s%N)
    $1 "$capture" --seconds 10 --fps 60 --scale "$2" "$scratch/png"
    local input=(-framerate 60 -i "$scratch/png/frame-%06d.png" -i "$scratch/png/audio.wav")
    if [ "$3" = webm ]; then
        # shellcheck disable=SC2046  # the settings are words
        $1 ffmpeg -nostdin -hide_banner -loglevel error "${input[@]}" $(settings "$3" "$2" "$4") -pass 1 \
            -passlogfile "$scratch/pass" -f null -
        # shellcheck disable=SC2046
        $1 ffmpeg -nostdin -hide_banner -loglevel error "${input[@]}" $(settings "$3" "$2" "$4") -pass 2 \
            -passlogfile "$scratch/pass" "$scratch/png.$3"
    else
        # shellcheck disable=SC2046
        $1 ffmpeg -nostdin -hide_banner -loglevel error "${input[@]}" $(settings "$3" "$2" "$4") "$scratch/png.$3"
    fi
    end=$(date +%s%N)
    echo $(( (end - start) / 1000 ))
}

median() {
    sort -n | sed -n "$(( (repetitions + 1) / 2 ))p"
}

seconds() { awk -v us="$1" 'BEGIN { printf "%.2f", us / 1e6 }'; }
megabytes() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1e6 }'; }
realtime() { awk -v us="$1" 'BEGIN { printf "%.1f", 10e6 / us }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "10 s at 60 fps (600 frames and the sound); $cores cores here; median of $repetitions runs"
echo
base=${VIDEO_BENCH_BASE:-}
echo "| file | scale | cores | --video | MB | x real time | PNG + ffmpeg | MB | ratio |${base:+ base | x base |}"
echo "|---|---|---|---|---|---|---|---|---|${base:+---|---|}"
core_sets=("$cores")
[ "$cores" -ge 2 ] && [ "$cores" -ne 2 ] && core_sets+=(2)
for n in "${core_sets[@]}"; do
    prefix=""
    [ "$n" != "$cores" ] && prefix="taskset -c 0,1"
    for scale in 1 2; do
        for ending in ${VIDEO_BENCH_ENDINGS:-mkv mp4 webm}; do
            # The ways in turn, so that a slower moment of the machine
            # falls on each.
            ours_times=() theirs_times=() base_times=()
            for ((r = 0; r < repetitions; r++)); do
                ours_times+=("$(video_way "$prefix" "$scale" "$ending")")
                theirs_times+=("$(png_way "$prefix" "$scale" "$ending" "$n")")
                [ -n "$base" ] && base_times+=("$(video_way "$prefix" "$scale" "$ending" "$base")")
            done
            ours=$(printf '%s\n' "${ours_times[@]}" | median)
            theirs=$(printf '%s\n' "${theirs_times[@]}" | median)
            row="| .${ending/av1.webm/webm AV1} | $scale | $n | $(seconds "$ours") s | $(megabytes "$scratch/video.$ending")"
            row+=" | $(realtime "$ours") | $(seconds "$theirs") s | $(megabytes "$scratch/png.$ending") | $(ratio "$ours" "$theirs") |"
            if [ -n "$base" ]; then
                base_time=$(printf '%s\n' "${base_times[@]}" | median)
                row+=" $(seconds "$base_time") s | $(ratio "$ours" "$base_time") |"
            fi
            echo "$row"
        done
    done
done
