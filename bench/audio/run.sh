#!/usr/bin/env bash
# Times work-file extraction against the ffmpeg command doing the same job, on a 2-hour
# MP3 and a 2-hour M4A (first, middle and last 303-second window), and measures the
# peak resident memory of a whole-recording extraction of a 10-hour MP3.
#
#   bench/audio/run.sh [BUILD_DIR] [MEDIA_DIR]
#
# BUILD_DIR defaults to build (it must hold kotovane_extract_wav); the media, made once
# with sox and ffmpeg, are kept in MEDIA_DIR (default: $TMPDIR/kotovane-bench-audio).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
media=${2:-${TMPDIR:-/tmp}/kotovane-bench-audio}
ours=$build/bench/audio/kotovane_extract_wav
repeats=${REPEATS:-3}
[[ -x $ours ]] || { echo "build kotovane_extract_wav first: $ours" >&2; exit 1; }
mkdir -p "$media"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

make_media() {
    local hours2=$media/speechlike-2h.wav
    if [[ ! -f $media/2h.mp3 || ! -f $media/2h.m4a ]]; then
        # Pink noise shaped into syllable-like bursts, stereo 44.1 kHz.
        sox -n -r 44100 -c 2 "$hours2" synth 7200 pinknoise tremolo 3.5 90 vol 0.5
        ffmpeg -nostdin -v error -y -i "$hours2" -c:a libmp3lame -b:a 128k "$media/2h.mp3" &
        ffmpeg -nostdin -v error -y -i "$hours2" -c:a aac -b:a 128k "$media/2h.m4a" &
        wait
        rm -f "$hours2"
    fi
    if [[ ! -f $media/10h.mp3 ]]; then
        local list=$media/concat.txt
        : >"$list"
        for _ in 1 2 3 4 5; do echo "file '$media/2h.mp3'" >>"$list"; done
        ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$list" -c copy "$media/10h.mp3"
        rm -f "$list"
    fi
}

# Best wall-clock seconds of $repeats runs of a command.
best_time() {
    local best=
    for _ in $(seq "$repeats"); do
        local start end t
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [[ -z $best ]] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
    done
    printf '%.3f' "$best"
}

make_media
echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) CPUs, $(uname -sr)"
echo "ffmpeg: $(ffmpeg -version | head -1)"
echo
printf '%-8s %-22s %10s %10s\n' file window ours_s ffmpeg_s
for source in 2h.mp3 2h.m4a; do
    for range in "0 303" "3448.5 3751.5" "6897 7200"; do
        read -r a b <<<"$range"
        t_ours=$(best_time "$ours" "$media/$source" "$out/ours.wav" "$a" "$b")
        t_ffmpeg=$(best_time ffmpeg -nostdin -v error -y -ss "$a" -to "$b" -i "$media/$source" \
            -ac 1 -ar 16000 -c:a pcm_s16le "$out/ffmpeg.wav")
        printf '%-8s %-22s %10s %10s\n' "$source" "[$a, $b]" "$t_ours" "$t_ffmpeg"
    done
done
echo
duration=$("$ours" "$media/10h.mp3" "$out/ours.wav" 0 0.5)
/usr/bin/time -f '%e s, peak RSS %M KiB' -o "$out/time.txt" \
    "$ours" "$media/10h.mp3" "$out/whole.wav" 0 "$duration" >/dev/null
echo "10h.mp3 whole recording ($duration s, $(stat -c %s "$out/whole.wav") bytes): $(cat "$out/time.txt")"
