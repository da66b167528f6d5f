#!/usr/bin/env bash
# Builds the Debian packages and proves them on a fresh, minimal Debian 12: installs the
# command line (kotovane-cli) there with apt, which must pull every dependency from the
# package's own control data and no Qt library, and uses the installed program as a
# user would: --help, a transcription of a LibriVox recording, an SRT export, a speaker
# separation through the shipped engine, whisper.cpp's helper decoding on an emulated
# processor without AVX; then the window (kotovane: offscreen, and on a virtual display
# for a screenshot); then a copy unpacked under another prefix, which must find its
# helpers and data beside itself. lintian must report no error. Prints every
# check that failed and what was missing, and exits 1 if any did.
# With --from-source it also builds the program from this tree in that root as a user
# would: only the run-time packages of install-deps.sh --runtime, the README's commands,
# no test library.
#   scripts/test-package.sh [--from-source] [WORK_DIR]   (default build-package/; needs root)
# Needs Debian's package registry (debootstrap and apt download from it). Downloads are
# kept in WORK_DIR/cache for the next run; the Debian root is made anew every time.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
from_source=false
if [[ ${1:-} == --from-source ]]; then
  from_source=true
  shift
fi
work=$(realpath -m "${1:-build-package}")
suite=bookworm
# The Debian mirror this machine's apt uses (one-line or deb822 sources), so the fresh
# root downloads from where the packages already come from.
mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v "^[[:space:]]*#" |
  grep -oE 'https?://[^ ]+/debian/?( |$)' | grep -v security | head -1 | tr -d ' ' || true)
mirror=${mirror:-http://deb.debian.org/debian}
mirror=${mirror%/}

[[ $(id -u) -eq 0 ]] || { echo "test-package: needs root (debootstrap, chroot, mount)" >&2; exit 1; }
bash scripts/install-deps.sh

started=$SECONDS
phase_started=$SECONDS
phase() {
  echo "test-package: $1 ($((SECONDS - phase_started)) s)" >&2
  phase_started=$SECONDS
}
failures=()
fail() {
  failures+=("$*")
  echo "test-package: FAILED: $*" >&2
}

build=$work/build
root=$work/root
mkdir -p "$work/cache/debootstrap" "$work/cache/apt" "$work/out"
rm -rf "$work/out"/*

# ---- the package, built as a packager builds it
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOTOVANE_WERROR=ON \
  -DKOTOVANE_BUILD_TESTS=OFF -DKOTOVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" >&2
rm -f "$build"/kotovane*.deb
(cd "$build" && cpack >&2)
cli_deb=$(ls "$build"/kotovane-cli_*.deb)
deb=$(ls "$build"/kotovane_*.deb)
phase "built $(basename "$cli_deb") and $(basename "$deb")"

for package in "$cli_deb" "$deb"; do
  echo "$(dpkg-deb -f "$package" Package):" >>"$work/out/control.txt"
  dpkg-deb -f "$package" Depends Recommends Suggests >>"$work/out/control.txt"
done
lintian --tag-display-limit 0 "$cli_deb" "$deb" >"$work/out/lintian.txt" 2>&1 || true
grep -q '^E: ' "$work/out/lintian.txt" && fail "lintian: $(grep '^E: ' "$work/out/lintian.txt" | tr '\n' ' ')"
contents=$work/out/contents
rm -rf "$contents"
dpkg-deb -x "$cli_deb" "$contents"
dpkg-deb -x "$deb" "$contents"
for wanted in usr/bin/kotovane usr/libexec/kotovane/kotovane-recognize \
  usr/libexec/kotovane/kotovane-whisper usr/libexec/kotovane/libggml-cpu-sse42.so \
  usr/libexec/kotovane/kotovane-window \
  usr/libexec/kotovane/kotovane-diarize usr/share/kotovane/Diarization/diarize.sh \
  usr/share/kotovane/Diarization/speakers.space \
  usr/share/applications/kotovane.desktop usr/share/metainfo/io.github.kotovane.Kotovane.metainfo.xml \
  usr/share/man/man1/kotovane.1.gz usr/share/bash-completion/completions/kotovane; do
  [[ -e $contents/$wanted ]] || fail "the package lacks /$wanted"
done
# No path of this machine's source or build tree may be compiled into what is installed.
while IFS= read -r -d '' file; do
  if strings -a "$file" | grep -F -e "$source_dir" -e "$build" >"$work/out/paths.txt"; then
    fail "/${file#"$contents"/} holds build paths: $(head -3 "$work/out/paths.txt" | tr '\n' ' ')"
  fi
done < <(find "$contents" -type f -print0)
metainfo=$contents/usr/share/metainfo/io.github.kotovane.Kotovane.metainfo.xml
if [[ -f $metainfo ]] && ! appstreamcli validate --no-net "$metainfo" >"$work/out/appstream.txt" 2>&1; then
  fail "appstreamcli validate: $(cat "$work/out/appstream.txt")"
fi

# ---- a fresh minimal Debian 12
mounts=()
xvfb=
cleanup() {
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT
bind() {  # FOLDER WHERE: FOLDER of this machine at WHERE in the root
  mkdir -p "$root$2"
  mount --bind "$1" "$root$2"
  mounts+=("$root$2")
  # Nothing mounted inside the root (its own /dev/shm) may reach this machine's folder.
  mount --make-private "$root$2"
}

# A root left mounted by a run that was killed: unmount it before removing anything, and
# never follow a mount out of the root.
while read -r _ point _; do
  [[ $point == "$root"/* ]] && { umount "$point" 2>/dev/null || umount -l "$point"; }
done < <(tac /proc/mounts)
rm -rf --one-file-system "$root"
debootstrap --variant=minbase --cache-dir="$work/cache/debootstrap" "$suite" "$root" "$mirror" \
  >"$work/out/debootstrap.log" 2>&1 || { tail -20 "$work/out/debootstrap.log" >&2; exit 1; }
echo "test-package: debootstrap made $(du -sh "$root" | cut -f1) from $mirror" >&2
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $mirror-security $suite-security main
EOF
mount -t proc proc "$root/proc" && mounts+=("$root/proc")
bind /dev /dev
bind /dev/pts /dev/pts
mount -t tmpfs shm "$root/dev/shm" && mounts+=("$root/dev/shm")
bind "$work/cache/apt" /var/cache/apt/archives
cp /etc/resolv.conf "$root/etc/resolv.conf"
phase "made a minimal Debian root"

in_root() { chroot "$root" "$@"; }
apt_in_root() {
  in_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Use-Pty=0 "$@" \
    >>"$work/out/apt.log" 2>&1
}
apt_in_root update
cp "$cli_deb" "$root/tmp/kotovane-cli.deb"
cp "$deb" "$root/tmp/kotovane.deb"
# Only what the package depends on: everything the program needs must be there. The
# command line first, alone, as on a server or a cluster node: no Qt comes with it.
if ! apt_in_root install --no-install-recommends /tmp/kotovane-cli.deb; then
  tail -30 "$work/out/apt.log" >&2
  fail "apt could not install the command line's package"
  exit 1
fi
in_root dpkg-query -W -f='${Package}\n' | grep -i 'qt6' >"$work/out/qt.txt" &&
  fail "kotovane-cli brought Qt: $(tr '\n' ' ' <"$work/out/qt.txt")"
phase "installed kotovane-cli and $(in_root dpkg-query -W -f='${Package}\n' | wc -l) packages in all"

# The user the checks run as, with the recordings in their home folder.
in_root useradd --create-home --uid 1000 tester
home=$root/home/tester
install -d -m 700 -o 1000 -g 1000 "$root/run/user/1000"
as_user() {
  chroot --userspec=tester:tester "$root" env -i HOME=/home/tester PATH=/usr/bin:/bin \
    LANG=C.UTF-8 XDG_RUNTIME_DIR=/run/user/1000 "$@"
}

# ---- the command line
as_user kotovane --help >"$work/out/help.txt" 2>&1 || fail "kotovane --help exited with $?"
grep -q transcribe "$work/out/help.txt" || fail "kotovane --help does not list the commands"
as_user kotovane >"$work/out/no-window.txt" 2>&1 && fail "kotovane without its window package opened something"
grep -q 'kotovane-window' "$work/out/no-window.txt" ||
  fail "kotovane without its window package does not say so: $(cat "$work/out/no-window.txt")"

# whisper.cpp's helper as installed, on an emulated processor without AVX (Nehalem) and
# on one with AVX2: the voice-activity plan of a recording, and one stretch decoded with
# whisper.cpp's own weightless tiny model (the encoder's whole work, no words).
if command -v qemu-x86_64 >/dev/null; then
  tiny=$build/whisper.cpp/src/whisper_cpp/models/for-tests-ggml-tiny.bin
  helper=$root/usr/libexec/kotovane/kotovane-whisper
  vad=$root/usr/share/kotovane/whisper/ggml-silero-v6.2.0.bin
  sox /usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0920.wav \
    -r 16000 -c 1 -b 16 "$work/out/plan.wav" pad 3 3
  "$helper" --plan "$work/out/plan.wav" "$vad" >"$work/out/plan-here.txt" || fail "kotovane-whisper --plan here"
  for cpu in Nehalem Haswell; do
    qemu-x86_64 -cpu "$cpu" -L "$root" "$helper" --plan "$work/out/plan.wav" "$vad" \
      >"$work/out/plan-$cpu.txt" 2>/dev/null || fail "kotovane-whisper --plan on a $cpu: exit status $?"
    cmp -s "$work/out/plan-here.txt" "$work/out/plan-$cpu.txt" || fail "the plan on a $cpu differs from this machine's"
  done
  python3 tests/support/decode_once.py "$work/out/plan.wav" 0 160000 -- \
    qemu-x86_64 -cpu Nehalem -L "$root" "$helper" 1 2 ja "$tiny" >"$work/out/decode-Nehalem.txt" 2>&1 ||
    fail "kotovane-whisper could not decode on a Nehalem: $(tail -3 "$work/out/decode-Nehalem.txt")"
  phase "whisper.cpp on an emulated Nehalem and Haswell"
else
  fail "no qemu-x86_64 (Debian's qemu-user) to emulate an older processor"
fi

# One LibriVox clip of "Sense and Sensibility". The book's words, not the recogniser's
# earlier output, are the truth.
clip=/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0920.wav
cp "$clip" "$home/clip.wav"
if id=$(as_user kotovane transcribe --language en-US /home/tester/clip.wav 2>"$work/out/transcribe.txt"); then
  if as_user kotovane export "$id" --format srt -o /home/tester/clip.srt 2>"$work/out/export.txt"; then
    cp "$home/clip.srt" "$work/out/clip.srt"
    # Another program must read the subtitles back.
    ffmpeg -nostdin -loglevel error -y -i "$work/out/clip.srt" "$work/out/clip.vtt" ||
      fail "ffmpeg cannot read the exported SRT"
    heard=$(tr 'A-Z' 'a-z' <"$work/out/clip.srt")
    for word in married amiable woman respectable; do
      grep -qw "$word" <<<"$heard" || fail "the transcript lacks \"$word\": $(tr '\n' ' ' <"$work/out/clip.srt")"
    done
  else
    fail "kotovane export: $(cat "$work/out/export.txt")"
  fi
else
  fail "kotovane transcribe: $(tail -5 "$work/out/transcribe.txt")"
fi
phase "command line"

# ---- speaker separation through the shipped engine: two synthetic voices taking turns,
# whose turn times are known from the recording made here.
# Two voices as far apart as the synthesiser makes them: voice, pitch, words a minute.
voices=("-v en-us -p 40 -s 165" "-v en-gb+f3 -p 70 -s 150")
lines=(
  "Good morning, did you manage to read the report I sent yesterday?"
  "Yes, I went through most of it last night after dinner."
  "Great. What did you think about the section on the budget?"
  "Honestly, the numbers looked a little optimistic to me."
  "That is fair. We can revise the estimates before Friday."
  "I would also like to add a paragraph about the new hires."
  "Sure, send me a draft and I will merge it into the document."
  "Perfect, I will do that this afternoon."
)
talk=$work/out/talk
mkdir -p "$talk"
parts=()
: >"$talk/truth.txt"
at=0
for i in "${!lines[@]}"; do
  # shellcheck disable=SC2086  # the voice's settings are words of their own
  espeak-ng ${voices[i % 2]} -w "$talk/raw$i.wav" "${lines[i]}"
  sox -q "$talk/raw$i.wav" -r 16000 -c 1 -b 16 "$talk/u$i.wav" silence 1 0.02 1% reverse silence 1 0.02 1% reverse pad 0 0.6
  length=$(soxi -D "$talk/u$i.wav")
  echo "$at $(python3 -c "print($at + $length - 0.6)") $((i % 2))" >>"$talk/truth.txt"
  at=$(python3 -c "print($at + $length)")
  parts+=("$talk/u$i.wav")
done
sox -q "${parts[@]}" "$home/talk.wav"
if id=$(as_user kotovane transcribe --language en-US --speakers 2 /home/tester/talk.wav 2>"$work/out/speakers.txt"); then
  cp "$home/.local/share/Kotovane/Jobs/$id.json" "$work/out/talk.json"
  if ! python3 - "$work/out/talk.json" "$talk/truth.txt" >"$work/out/speakers-score.txt" 2>&1 <<'PY'; then
import itertools, json, sys
turns = json.load(open(sys.argv[1])).get("turns") or []
truth = [tuple(float(v) for v in line.split()) for line in open(sys.argv[2])]
assert turns, "no speaker turns in the job"
labels = sorted({turn["speaker"] for turn in turns})
assert len(labels) == 2, f"asked for two speakers, found {labels}"
def speaker_at(t):
    for turn in turns:
        if turn["start"] <= t < turn["end"]:
            return turn["speaker"]
    return None
# Share of the speech time, sampled every 10 ms away from a 0.25 s collar at each
# utterance's edges, that carries its voice's label under the better of the two
# ways of matching labels to voices.
samples = []
for start, end, voice in truth:
    t = start + 0.25
    while t < end - 0.25:
        samples.append((int(voice), speaker_at(t)))
        t += 0.01
best = max(sum(found == mapping[voice] for voice, found in samples) / len(samples)
           for mapping in itertools.permutations(labels))
print(f"speaker agreement {best:.2f}")
assert best >= 0.8, f"speaker agreement {best:.2f} is below 0.8: turns {turns}"
PY
    fail "speaker separation: $(cat "$work/out/speakers-score.txt")"
  else
    echo "test-package: $(cat "$work/out/speakers-score.txt")" >&2
  fi
else
  fail "kotovane transcribe --speakers 2: $(tail -5 "$work/out/speakers.txt")"
fi
phase "speaker separation"

# ---- the window: its package, then offscreen (no display at all), then on a virtual
# display for a picture
if ! apt_in_root install --no-install-recommends /tmp/kotovane.deb; then
  tail -30 "$work/out/apt.log" >&2
  fail "apt could not install the window's package"
  exit 1
fi
window_runs() {  # PLATFORM LOG [DISPLAY]: the window starts and is still running after 8 s
  as_user env QT_QPA_PLATFORM="$1" DISPLAY="${3:-}" \
    timeout 8 kotovane >"$2" 2>&1
  [[ $? == 124 ]]
}
window_runs offscreen "$work/out/window-offscreen.txt" ||
  fail "the window did not stay up offscreen: $(head -5 "$work/out/window-offscreen.txt")"

display=
for n in $(seq 90 120); do
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || { display=$n; break; }
done
screenshot() {  # NAME: a picture of the window running on the virtual display
  as_user env QT_QPA_PLATFORM=xcb DISPLAY=":$display" \
    timeout 15 kotovane >"$work/out/window-$1.txt" 2>&1 &
  local pid=$!
  sleep 8
  if kill -0 "$pid" 2>/dev/null; then
    import -display ":$display" -window root "$work/out/window-$1.png"
  else
    fail "the window did not stay up on X ($1): $(head -5 "$work/out/window-$1.txt")"
  fi
  wait "$pid" 2>/dev/null || true
}
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/out/xvfb.txt" 2>&1 &
xvfb=$!
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
bind /tmp/.X11-unix /tmp/.X11-unix
screenshot window
# The interface is Japanese: without a font that covers it every label is a row of boxes.
in_root fc-list :lang=ja family >"$work/out/fonts-ja.txt" 2>&1 || true
[[ -s $work/out/fonts-ja.txt ]] || fail "no installed font covers Japanese (fc-list :lang=ja is empty)"
phase "window"

# ---- playback: Qt Multimedia plays through GStreamer, whose plugins come as packages
for plugin in libgstisomp4.so libgstlibav.so libgstwavparse.so; do
  [[ -e $root/usr/lib/x86_64-linux-gnu/gstreamer-1.0/$plugin ]] || fail "no GStreamer plugin $plugin"
done

# ---- a copy under another prefix: without the installed one, it must find its decoder,
# its speaker-separation engine and their data beside itself.
in_root dpkg -r kotovane kotovane-cli >>"$work/out/apt.log" 2>&1 || fail "dpkg could not remove the packages"
dpkg-deb -x "$cli_deb" "$root/opt/kotovane"
if id=$(as_user /opt/kotovane/usr/bin/kotovane transcribe --language en-US --speakers 2 \
  /home/tester/clip.wav 2>"$work/out/relocated.txt"); then
  as_user /opt/kotovane/usr/bin/kotovane export "$id" --format txt >"$work/out/relocated-clip.txt" 2>&1 || true
  grep -qi "amiable" "$work/out/relocated-clip.txt" ||
    fail "the copy under /opt transcribed nothing: $(head -3 "$work/out/relocated-clip.txt")"
else
  fail "the copy under /opt: kotovane transcribe --speakers 2: $(tail -5 "$work/out/relocated.txt")"
fi
phase "a copy under /opt"

# ---- built from the source tree in the fresh root, with only the run-time packages
if $from_source; then
  mkdir -p "$root/home/tester/kotovane"
  git ls-files -z --cached --others --exclude-standard |
    tar -c --null -T - | tar -x -C "$root/home/tester/kotovane"
  in_root chown -R tester:tester /home/tester/kotovane
  if ! in_root bash /home/tester/kotovane/scripts/install-deps.sh --runtime >>"$work/out/apt.log" 2>&1; then
    fail "install-deps.sh --runtime: $(tail -5 "$work/out/apt.log")"
  fi
  for library in libgtest-dev libgmock-dev libbenchmark-dev; do
    in_root dpkg-query -W "$library" >/dev/null 2>&1 && fail "install-deps.sh --runtime installed $library"
  done
  # The README's install commands, as the user.
  if as_user bash -c 'cd ~/kotovane &&
      cmake -S . -B build -G Ninja -DCMAKE_INSTALL_PREFIX=$HOME/.local &&
      cmake --build build -j6 && cmake --install build' >"$work/out/source-build.txt" 2>&1; then
    grep -E 'KOTOVANE_BUILD_(TESTS|BENCH) is OFF' "$work/out/source-build.txt" >&2 || true
    if id=$(as_user /home/tester/.local/bin/kotovane transcribe --language en-US --speakers 2 \
      /home/tester/clip.wav 2>"$work/out/source-transcribe.txt"); then
      as_user /home/tester/.local/bin/kotovane export "$id" --format srt >"$work/out/source-clip.srt" 2>&1 || true
      grep -qi "amiable" "$work/out/source-clip.srt" ||
        fail "the program built from source transcribed nothing: $(head -3 "$work/out/source-clip.srt")"
    else
      fail "the program built from source: $(tail -5 "$work/out/source-transcribe.txt")"
    fi
  else
    fail "the build from source: $(grep -m5 -iE 'error|warning' "$work/out/source-build.txt" || tail -5 "$work/out/source-build.txt")"
  fi
  phase "built from source with the run-time packages only"
fi

echo "test-package: $(basename "$cli_deb") and $(basename "$deb") on a fresh Debian 12 in $((SECONDS - started)) s;" \
  "logs and pictures in $work/out" >&2
echo "Depends:" >&2
cat "$work/out/control.txt" >&2
if ((${#failures[@]})); then
  printf 'test-package: FAILED: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "test-package: everything passed" >&2
