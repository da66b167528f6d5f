#!/usr/bin/env bash
# Makes the benchmarks' English recording: the LibriVox clips of pocketsphinx-testdata
# and espeak-ng speech (a different speed and voice in every block of about a minute
# and a half), joined with sox and encoded as a 64 kb/s MP3 with ffmpeg. sox runs
# without its random dither (-D), so that every run makes the same recording.
#
# Usage: bench/runner/make_recording.sh OUT.mp3 [MINUTES [REFERENCE.txt]]   (default 60)
# REFERENCE.txt receives what is said: one line per part that ends inside the recording
# (a part cut by its end is left out), "START END words", times in seconds, the words
# lower case without punctuation.
set -euo pipefail
destination="$1"
minutes="${2:-60}"
reference="${3:-}"
clips=/usr/share/pocketsphinx/test/data/librivox
work="$(mktemp -d "${TMPDIR:-/tmp}/kotovane-recording-XXXXXX")"
trap 'rm -rf "$work"' EXIT

texts=(
  "It is a truth universally acknowledged that a single man in possession of a good fortune must be in want of a wife."
  "The family of Dashwood had long been settled in Sussex. Their estate was large, and their residence was at Norland Park."
  "Please call Stella. Ask her to bring these things with her from the store: six spoons of fresh snow peas, five thick slabs of blue cheese, and maybe a snack for her brother Bob."
  "We also need a small plastic snake and a big toy frog for the kids. She can scoop these things into three red bags, and we will go meet her Wednesday at the train station."
  "The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background. It is easy to tell the depth of a well. These days a chicken leg is a rare dish."
  "Rice is often served in round bowls. The juice of lemons makes fine punch. The box was thrown beside the parked truck. The hogs were fed chopped corn and garbage."
  "Four hours of steady work faced us. A large size in stockings is hard to sell. The boy was there when the sun rose. A rod is used to catch pink salmon."
  "The source of the huge river is the clear spring. Kick the ball straight and follow through. Help the woman get back to her feet. A pot of tea helps to pass the evening."
)
voices=(en-us en-us+m3 en-us+f2 en-us+m7 en-us+f4)
target=$((minutes * 60))
parts=()
said=()  # the words of each part, in step with parts
samples=0
block=0
while ((samples < target * 16000)); do
  speed=$((130 + (block * 17) % 60))
  voice="${voices[$((block % ${#voices[@]}))]}"
  for clip in "$clips"/*.wav; do
    out="$work/part-$block-$(basename "$clip")"
    sox -D "$clip" -r 16000 -c 1 -b 16 "$out" pad 0 0.7
    parts+=("$out")
    said+=("$(grep -F "($(basename "$clip" .wav))" "$clips/transcription" |
      sed -e 's/ *([^)]*)$//' -e 's/<\/\?s>//g')")
    samples=$((samples + $(soxi -s "$out")))
  done
  for i in "${!texts[@]}"; do
    raw="$work/raw-$block-$i.wav"
    out="$work/part-$block-speech-$i.wav"
    espeak-ng -v "$voice" -s "$speed" -w "$raw" "${texts[$i]}"
    sox -D "$raw" -r 16000 -c 1 -b 16 "$out" pad 0 0.9
    rm -f "$raw"
    parts+=("$out")
    said+=("${texts[$i]}")
    samples=$((samples + $(soxi -s "$out")))
  done
  block=$((block + 1))
done
if [[ -n "$reference" ]]; then
  at=0
  for i in "${!parts[@]}"; do
    end=$((at + $(soxi -s "${parts[$i]}")))
    if ((end <= target * 16000)); then
      printf '%.2f %.2f %s\n' "$(bc -l <<<"$at / 16000")" "$(bc -l <<<"$end / 16000")" \
        "$(tr 'A-Z' 'a-z' <<<"${said[$i]}" | sed -e "s/[^a-z0-9' ]/ /g" -e 's/  */ /g' \
          -e 's/^ //' -e 's/ $//')"
    fi
    at=$end
  done >"$reference"
fi
sox -D "${parts[@]}" "$work/joined.wav"
rm -f "${parts[@]}"
sox -D "$work/joined.wav" "$work/recording.wav" trim 0 "$target"
rm -f "$work/joined.wav"
ffmpeg -loglevel error -y -i "$work/recording.wav" -ac 1 -b:a 64k "$destination"
