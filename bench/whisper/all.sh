#!/usr/bin/env bash
# The whisper.cpp benchmarks in one command: Kotovane's whole job against whisper-cli
# once on the whole file with 4, 8 and 15 threads, on 12 minutes and on an hour of
# speech with pauses (job.sh), with
#   (a) whisper.cpp's weightless for-tests-ggml-base.bin (the encoder's full work, the
#       decoder stops at once) and
#   (b) a base-shaped model with random weights (the decoder's full work),
# then the memory of the process tree with three windows in flight, Kotovane against
# three whisper-cli at once (memory.sh), for (b) and for a large-v3-shaped model with
# random weights (3.1 GB, written once).
#
#   bench/whisper/all.sh [BUILD_DIR]          (default: build beside the sources)
#
# whisper-cli is WHISPER_CLI when set, else built once from the build's own whisper.cpp
# source (Release, GGML_NATIVE, OpenMP) into BUILD_DIR/bench-whisper-cli; the random
# models are written once into BUILD_DIR/bench-whisper-models. MINUTES (default "12 60")
# and THREADS (default "4 8 15") narrow a run; MEMORY=0 leaves the memory runs out. Every figure is printed with the load
# average; run it on an otherwise idle machine.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "${1:-$root/build}")
kotovane=$build/src/cli/kotovane
source=$build/whisper.cpp/src/whisper_cpp
deps=${KOTOVANE_DEPS_DIR:-$root/../shared/deps}
read -r -a minutes <<<"${MINUTES:-12 60}"
read -r -a threads <<<"${THREADS:-4 8 15}"

[ -x "$kotovane" ] || { echo "no $kotovane: build the project first" >&2; exit 1; }
[ -d "$source/models" ] || { echo "no whisper.cpp source in $source" >&2; exit 1; }

cli=${WHISPER_CLI:-}
if [ -z "$cli" ]; then
    cli=$build/bench-whisper-cli/bin/whisper-cli
    if [ ! -x "$cli" ]; then
        echo "building whisper-cli from $source"
        cmake -S "$source" -B "$build/bench-whisper-cli" -DCMAKE_BUILD_TYPE=Release \
            -DGGML_NATIVE=ON -DGGML_OPENMP=ON -DBUILD_SHARED_LIBS=OFF -DWHISPER_BUILD_TESTS=OFF \
            -DWHISPER_BUILD_EXAMPLES=ON -DWHISPER_BUILD_SERVER=OFF -DWHISPER_CURL=OFF \
            -DWHISPER_SDL2=OFF > "$build/bench-whisper-cli.log" 2>&1 &&
        cmake --build "$build/bench-whisper-cli" --target whisper-cli -j "$(nproc)" \
            >> "$build/bench-whisper-cli.log" 2>&1 ||
        { echo "whisper-cli did not build: see $build/bench-whisper-cli.log" >&2; exit 1; }
    fi
fi

weightless=$source/models/for-tests-ggml-base.bin
models=$build/bench-whisper-models
random=$models/base-random.bin
large=$models/large-v3-random.bin
write_model() {  # SHAPE FILE
    [ -f "$2" ] && return
    echo "writing a $1-shaped model with random weights to $2"
    mkdir -p "$models"
    python3 "$root/tests/support/make-whisper-model.py" "$source/models/for-tests-ggml-tiny.bin" \
        "$deps/whisper-tokenizer/multilingual.tiktoken" "$2.part" 1 "$1"
    mv "$2.part" "$2"
}
write_model base "$random"

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GB", $2 / 1048576}' /proc/meminfo);" \
     "whisper-cli: $cli"
for model in "$weightless" "$random"; do
    for m in "${minutes[@]}"; do
        echo
        bash "$here/job.sh" "$kotovane" "$model" "$m" "$cli" "${threads[@]}"
    done
done
if [ "${MEMORY:-1}" != 0 ]; then
    write_model large-v3 "$large"
    for model in "$random" "$large"; do
        echo
        bash "$here/memory.sh" "$kotovane" "$model" "$cli" 90
    done
fi
