# Sourced by memory.sh and windows.sh: a recording of speech with pauses and a model
# installed as "base" in a scratch data folder.

# make_speech WORK SECONDS: WORK/talk.wav, SECONDS of the LibriVox clips of
# pocketsphinx-testdata, each followed by 2 s of silence, over and over.
make_speech() {
    local work=$1 seconds=$2 clips list=()
    clips=(/usr/share/pocketsphinx/test/data/librivox/*.wav)
    sox -n -r 16000 -c 1 -b 16 "$work/pause.wav" trim 0 2
    for _ in $(seq 40); do
        for clip in "${clips[@]}"; do list+=("$clip" "$work/pause.wav"); done
    done
    sox "${list[@]}" -r 16000 -c 1 -b 16 "$work/talk.wav" trim 0 "$seconds"
}

# install_model WORK MODEL: MODEL linked in as "base" under WORK/data, listed in
# WORK/catalog.json with its size and checksum.
install_model() {
    local work=$1 model=$2 size
    mkdir -p "$work/data/Kotovane/Models"
    ln -s "$model" "$work/data/Kotovane/Models/ggml-bench.bin"
    size=$(stat -L -c %s "$model")
    printf '[{"name":"base","file":"ggml-bench.bin","url":"ggml-bench.bin","size":%s,"sha1":"%s"}]\n' \
        "$size" "$(sha1sum "$model" | cut -d' ' -f1)" > "$work/catalog.json"
}
