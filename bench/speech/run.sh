#!/usr/bin/env bash
# Word error rate and real-time factor of our recogniser against pocketsphinx_continuous
# on the same audio and model: the LibriVox clips of pocketsphinx-testdata, the same clips
# inside a second of digital silence each side (as work files padded by the extractor
# look), and a few minutes of espeak-ng speech (two voices). Both run on one core
# (taskset -c 0).
#
#   bench/speech/run.sh [BUILD_DIR]        (default: build-speech next to the sources)
#   OURS_ARGS="-maxhmmpf 10000" bench/speech/run.sh    extra decoder options for ours
#   CMD_ARGS="..."                                       extra options for the command
#   WORK=DIR keeps the generated corpora in DIR and reuses them; SYSTEMS="ours" runs only
#   ours; CORPORA="librivox padded" limits the corpora; CORE=N picks the core (for tuning runs side by side); SHOW_HYP=1 prints hypotheses.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-speech}
model=/usr/share/pocketsphinx/model/en-us
librivox=/usr/share/pocketsphinx/test/data/librivox
core=${CORE:-0}

ours=$build/bench/speech/kotovane_speech_transcribe
if ! cmake --build "$build" --target kotovane_speech_transcribe >/dev/null; then
    [[ -x $ours ]] || exit 1
    echo "(build failed; using the existing $ours)" >&2
fi

if [[ -n ${WORK:-} ]]; then
    work=$WORK
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi

normalise() {  # lower case, letters, digits and apostrophes only
    tr 'A-Z' 'a-z' | sed -e "s/[^a-z0-9' ]/ /g" -e 's/  */ /g' -e 's/^ //' -e 's/ $//'
}

# --- corpora: one WAV per utterance id, and the reference in sclite's trn form -------
if [[ ! -f $work/espeak/ref.trn ]]; then
rm -rf "$work/librivox" "$work/padded" "$work/espeak"
mkdir -p "$work/librivox" "$work/padded" "$work/espeak"
sox -D -n -r 16000 -c 1 -b 16 "$work/gap.wav" trim 0 0.6
sox -D -n -r 16000 -c 1 -b 16 "$work/lead.wav" trim 0 1
while read -r line; do
    id=$(sed -e 's/.*(\(.*\))$/\1/' <<<"$line")
    text=$(sed -e 's/ *([^)]*)$//' -e 's/<\/\?s>//g' <<<"$line" | normalise)
    cp "$librivox/$id.wav" "$work/librivox/$id.wav"
    sox -D "$work/lead.wav" "$librivox/$id.wav" "$work/lead.wav" "$work/padded/$id.wav"
    echo "$text ($id)" >>"$work/librivox/ref.trn"
    echo "$text ($id)" >>"$work/padded/ref.trn"
done <"$librivox/transcription"

for voice in en-us en-us+f3; do
    id=espeak-${voice//+/-}
    parts=("$work/lead.wav")
    n=0
    while read -r sentence; do
        espeak-ng -v "$voice" -s 165 -w "$work/raw.wav" "$sentence"
        sox -D "$work/raw.wav" -r 16000 -c 1 -b 16 "$work/part$n.wav"
        parts+=("$work/part$n.wav" "$work/gap.wav")
        n=$((n + 1))
    done <"$here/sentences.txt"
    parts+=("$work/lead.wav")
    sox -D "${parts[@]}" "$work/espeak/$id.wav"
    echo "$(normalise <"$here/sentences.txt" | tr '\n' ' ' | sed 's/ $//') ($id)" >>"$work/espeak/ref.trn"
done
rm -f "$work"/part*.wav "$work/raw.wav"
fi

# --- runs --------------------------------------------------------------------------------
# run SYSTEM WAV TIMEFILE: the hypothesis on stdout; wall, user and system seconds in TIMEFILE.
run() {
    local timed=(/usr/bin/time -f '%e %U %S' -o "$3" taskset -c "$core")
    case $1 in
    ours) "${timed[@]}" "$ours" "$2" ${OURS_ARGS:-} ;;
    command)
        "${timed[@]}" pocketsphinx_continuous -infile "$2" -hmm "$model/en-us" \
            -lm "$model/en-us.lm.bin" -dict "$model/cmudict-en-us.dict" -logfn /dev/null \
            ${CMD_ARGS:-}
        ;;
    esac
}

seconds() { soxi -D "$1"; }

# RTF: wall-clock seconds per second of audio, model loading included (one process per
# file); CPU_RTF: the same with user+system CPU seconds, which other load on the machine
# disturbs less.
printf '%-10s %-8s %7s %7s %9s %7s %7s\n' corpus system WER words audio_s RTF CPU_RTF
for corpus in ${CORPORA:-librivox padded espeak}; do
    for system in ${SYSTEMS:-ours command}; do
        out=$work/$corpus/$system.$$
        : >"$out.trn"
        total=0
        cpu=0
        audio=0
        for wav in "$work/$corpus"/*.wav; do
            id=$(basename "$wav" .wav)
            hyp=$(run "$system" "$wav" "$out.time" | tr '\n' ' ' | normalise)
            read -r wall user sys <"$out.time"
            total=$(echo "$total + $wall" | bc -l)
            cpu=$(echo "$cpu + $user + $sys" | bc -l)
            audio=$(echo "$audio + $(seconds "$wav")" | bc -l)
            echo "$hyp ($id)" >>"$out.trn"
        done
        sctk sclite -r "$work/$corpus/ref.trn" trn -h "$out.trn" trn -i rm \
            -o sum stdout >"$out.sum"
        # The Sum/Avg row: | Sum/Avg | #snt #wrd | Corr Sub Del Ins Err S.Err |
        read -r words wer < <(awk '/Sum\/Avg/ { gsub(/\|/, " "); print $3, $8 }' \
            "$out.sum")
        printf '%-10s %-8s %6s%% %7s %9.1f %7.3f %7.3f\n' "$corpus" "$system" "$wer" "$words" \
            "$audio" "$(echo "$total / $audio" | bc -l)" "$(echo "$cpu / $audio" | bc -l)"
        if [[ -n ${SHOW_HYP:-} ]]; then cat "$out.trn"; fi
        rm -f "$out.trn" "$out.sum" "$out.time"
    done
done
