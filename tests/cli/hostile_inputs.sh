#!/usr/bin/env bash
# Inputs and outputs that are not what they seem: a FIFO or a device as the source, a
# source that would take ages to read, cut and damaged recordings, an edited job file,
# exports onto a FIFO, a device, a link and a read-only file, a full standard output,
# names that would drive the terminal or break list's lines, and a damaged job file.
set -euo pipefail
kotovane=$1
here=$(dirname "$0")
source "$here/recording.sh"

scratch_dir
jobs=$work/jobs
transcribe() { "$kotovane" transcribe --language en-US --jobs-dir "$jobs" "$@"; }
jobs_listed() { "$kotovane" list --jobs-dir "$jobs" | wc -l; }

# ---- sources that are no regular file are refused at once, naming the file
mkfifo "$work/f.wav"
ln -s /dev/urandom "$work/r.mp3"
for source in "$work/f.wav" "$work/r.mp3"; do
  set +e
  timeout -k 2 10 "$kotovane" transcribe --language en-US --jobs-dir "$jobs" "$source" >/dev/null 2>"$work/err"
  status=$?
  set -e
  [[ $status == 1 ]] || fail "$source: exit $status"
  grep -qF "$source" "$work/err" || { cat "$work/err"; fail "$source is not named"; }
done

# ---- a valid start and then a terabyte of holes: refused as damaged soon, or ended
# by SIGTERM within a second while it still reads
make_recording "$work/talk.mp3" 4 2
cp "$work/talk.mp3" "$work/endless.mp3"
truncate -s 1T "$work/endless.mp3"
"$kotovane" transcribe --language en-US --jobs-dir "$jobs" "$work/endless.mp3" >/dev/null 2>"$work/err" &
pid=$!
sleep 0.5
sent=$(date +%s%N)
kill -TERM "$pid" 2>/dev/null || true
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
took=$(( ($(date +%s%N) - sent) / 1000000 ))
kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; fail "SIGTERM did not end the probe"; }
set +e
wait "$pid"
status=$?
set -e
if [[ $status == 1 ]]; then
  grep -qF "壊れているため読み取れません: $work/endless.mp3" "$work/err" || { cat "$work/err"; fail "endless probe: no damage named"; }
else
  [[ $status == 130 ]] || { cat "$work/err"; fail "endless probe: exit $status"; }
  (( took < 1000 )) || fail "SIGTERM took $took ms to end the probe"
fi
[[ $(jobs_listed) == 0 ]] || fail "a probe that never finished made a job"
set +e
timeout -k 2 30 "$kotovane" transcribe --language en-US --jobs-dir "$jobs" "$work/endless.mp3" >/dev/null 2>"$work/err"
status=$?
set -e
[[ $status == 1 ]] || { cat "$work/err"; fail "endless probe without a signal: exit $status"; }

# ---- cut and damaged recordings fail naming the damage; none is "完了"
transcribe "$work/talk.mp3" >"$work/whole.id" 2>/dev/null
whole=$(cat "$work/whole.id")
head -c 4096 "$work/talk.mp3" >"$work/head.mp3"
ffmpeg -nostdin -loglevel error -y -i "$work/talk.mp3" -c:a aac -movflags +faststart "$work/talk.m4a"
head -c $(( $(stat -c %s "$work/talk.m4a") / 2 )) "$work/talk.m4a" >"$work/half.m4a"
python3 - "$work/talk.m4a" "$work/timescale0.m4a" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(b"mdhd")
data[at + 16:at + 20] = b"\0\0\0\0"  # version 0: the media time scale
open(sys.argv[2], "wb").write(data)
PY
for damaged in head.mp3 half.m4a timescale0.m4a; do
  set +e
  transcribe "$work/$damaged" >/dev/null 2>"$work/err"
  status=$?
  set -e
  [[ $status == 1 ]] || { cat "$work/err"; fail "$damaged: exit $status"; }
  grep -q '完了' "$work/err" && fail "$damaged reported as complete"
  grep -qF "$work/$damaged" "$work/err" || { cat "$work/err"; fail "$damaged is not named"; }
done
grep -q '途切れています' <(transcribe "$work/half.m4a" 2>&1 >/dev/null || true) ||
  fail "the cut M4A does not say where its audio ends"

# ---- a file-size limit makes writes fail with a message, not kill the program
set +e
(ulimit -f 64; transcribe "$work/talk.mp3" >/dev/null 2>"$work/err")
status=$?
set -e
[[ $status == 1 ]] || { cat "$work/err"; fail "under a file-size limit: exit $status"; }
grep -q 'ファイルが大きすぎます' "$work/err" || { cat "$work/err"; fail "no EFBIG message"; }
[[ -z $(ls -A "$TMPDIR") ]] || fail "the work folder stayed after EFBIG"

# ---- an edited job file with an absurd length is refused like a changed source
python3 - "$jobs/$whole.json" <<'PY'
import json, sys
j = json.load(open(sys.argv[1]))
j["length"], j["checkpoint"], j["words"] = 1e15, 0, []
json.dump(j, open(sys.argv[1], "w"))
PY
set +e
timeout -k 2 20 "$kotovane" resume "$whole" --jobs-dir "$jobs" >/dev/null 2>"$work/err"
status=$?
set -e
[[ $status == 1 ]] || { cat "$work/err"; fail "absurd length: exit $status"; }
grep -q '元のファイルが変更されています' "$work/err" || { cat "$work/err"; fail "absurd length message"; }

# ---- exports go through FIFOs, devices and links, and never replace them
transcribe "$work/talk.mp3" >"$work/id" 2>/dev/null
id=$(cat "$work/id")
mkfifo "$work/out.fifo"
cat "$work/out.fifo" >"$work/from-fifo" &
reader=$!
timeout -k 2 10 "$kotovane" export "$id" --format txt -o "$work/out.fifo" --jobs-dir "$jobs"
wait "$reader"
[[ -p $work/out.fifo ]] || fail "the FIFO was replaced"
grep -q '^\[00:00:0' "$work/from-fifo" || fail "nothing came through the FIFO"
ln -s "$work/real.srt" "$work/link.srt"
echo old >"$work/real.srt"
"$kotovane" export "$id" --format srt -o "$work/link.srt" --jobs-dir "$jobs"
[[ -L $work/link.srt ]] || fail "the link was replaced"
head -1 "$work/real.srt" | grep -qx 1 || fail "the link's target was not written"
"$kotovane" export "$id" --format srt -o /dev/null --jobs-dir "$jobs"
[[ -c /dev/null ]] || fail "/dev/null is no longer a device"

# ---- list: a failing standard output fails; odd names stay on one line each
set +e
"$kotovane" list --jobs-dir "$jobs" >/dev/full 2>"$work/err"
status=$?
set -e
[[ $status == 1 ]] || fail "list > /dev/full exited $status"
grep -q '標準出力に書き込めません' "$work/err" || fail "list > /dev/full said nothing"
for command in --help --version "batch --help" engines "engines --json" "models list"; do
  set +e
  # shellcheck disable=SC2086
  "$kotovane" $command >/dev/full 2>"$work/err"
  status=$?
  set -e
  [[ $status == 1 ]] || fail "$command > /dev/full exited $status"
  grep -q '標準出力に書き込めません' "$work/err" || fail "$command > /dev/full said nothing"
done

# ---- a model name is never printed raw (an escape sequence would drive the terminal)
set +e
"$kotovane" models download $'\e[31mred' 2>"$work/err"
set -e
grep -q $'\e' "$work/err" && fail "the escape character reached the terminal"
grep -qF '\x1B[31mred' "$work/err" || { cat -v "$work/err"; fail "the model name is not shown escaped"; }

# ---- a hang-up (the terminal closed) interrupts a download with its message
python3 - "$work/port" <<'PY' &
import socket, sys, time
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
open(sys.argv[1], "w").write(str(server.getsockname()[1]))
client, _ = server.accept()
client.recv(65536)
client.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 77691713\r\nConnection: close\r\n\r\n")
for _ in range(600):
    try:
        client.sendall(b"x" * 4096)
    except OSError:
        break
    time.sleep(0.1)
PY
server=$!
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
XDG_DATA_HOME=$work/data KOTOVANE_MODEL_URL="http://127.0.0.1:$(cat "$work/port")" \
  "$kotovane" models download tiny 2>"$work/err" &
pid=$!
for _ in $(seq 100); do [[ -s $work/data/Kotovane/Models/ggml-tiny.bin.part ]] && break; sleep 0.05; done
kill -HUP "$pid"
set +e
wait "$pid"
status=$?
set -e
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
[[ $status == 130 ]] || { cat "$work/err"; fail "models download on SIGHUP: exit $status"; }
grep -q 'ダウンロードを中断しました' "$work/err" || { cat "$work/err"; fail "models download on SIGHUP said nothing"; }

# ---- a folder given with --jobs-dir is made for this user only
"$kotovane" list --jobs-dir "$work/private/jobs" >/dev/null
[[ $(stat -c %a "$work/private/jobs") == 700 ]] || fail "--jobs-dir made $(stat -c %a "$work/private/jobs")"

# ---- an export refuses a read-only file, as cp does, and names it
echo kept >"$work/kept.srt"
chmod 0444 "$work/kept.srt"
set +e
"$kotovane" export "$id" --format srt -o "$work/kept.srt" --jobs-dir "$jobs" 2>"$work/err"
status=$?
set -e
[[ $status == 1 ]] || fail "export onto a read-only file: exit $status"
grep -qF "$work/kept.srt" "$work/err" || { cat "$work/err"; fail "the read-only file is not named"; }
[[ $(cat "$work/kept.srt") == kept && $(stat -c %a "$work/kept.srt") == 444 ]] || fail "the read-only file was replaced"

# ---- a damaged job file is listed as damaged with its reason; the others still list
before=$(jobs_listed)
printf '{"id":"%s","names":{" 1":"A"}}' "$(cat /proc/sys/kernel/random/uuid)" >"$jobs/odd.json"
"$kotovane" list --jobs-dir "$jobs" >"$work/listed" 2>"$work/err"
[[ $(wc -l <"$work/listed") == "$before" ]] || fail "the other jobs no longer list"
grep -qF "作業履歴を読み込めません: $jobs/odd.json（" "$work/err" || { cat "$work/err"; fail "the damaged file is not named"; }
rm "$jobs/odd.json"

odd=$work/$'two\nlines\tand\xff.wav'
sox -n -r 16000 -c 1 -b 16 "$odd" trim 0 2
transcribe "$odd" >/dev/null 2>&1
count=$(jobs_listed)
[[ $count == "$("$kotovane" list --jobs-dir "$jobs" --json | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')" ]] ||
  fail "list has $count lines for its jobs"
"$kotovane" list --jobs-dir "$jobs" | grep -qF 'two\nlines\tand\xFF.wav' || fail "the name is not escaped"
# ---- a batch's outside files, each planted in its own folder: a FIFO and a link at
# export names (replaced with --overwrite), a FIFO and /dev/zero as the manifest, a FIFO
# to import as a model, an unknown model for a submission. Nothing waits, nothing
# outside the folder is written, names stay on one line and the jobs folder is private.
shared=$work/shared
bjobs=$work/batch-jobs
mkdir -p "$shared"
sox -n -r 16000 -c 1 -b 16 "$shared/a.wav" trim 0 2
sox -n -r 16000 -c 1 -b 16 "$shared/"$'new\nline.wav' trim 0 2
batch() { timeout -k 2 60 "$kotovane" batch --language en-US --jobs-dir "$bjobs" "$@"; }
batch --export srt "$shared" >/dev/null 2>"$work/err" || { cat "$work/err"; fail "the batch failed"; }
[[ $(stat -c %a "$bjobs") == 700 ]] || fail "batch --jobs-dir made $(stat -c %a "$bjobs")"
grep -q '^line' "$work/err" && { cat "$work/err"; fail "a file name broke the batch's lines"; }
grep -qF 'new\nline.wav' "$work/err" || { cat "$work/err"; fail "the name is not escaped"; }
rm "$shared/a.srt" "$shared/"$'new\nline.srt'
mkfifo "$shared/a.srt"
echo theirs >"$work/victim.srt"
ln -s "$work/victim.srt" "$shared/"$'new\nline.srt'
ln -s "$work/made.srt" "$shared/b.srt"
cp "$shared/a.wav" "$shared/b.wav"
set +e
batch --export srt --overwrite "$shared" >/dev/null 2>"$work/err"
status=$?
set -e
[[ $status == 1 ]] || { cat "$work/err"; fail "batch --overwrite onto a FIFO and links: exit $status"; }
[[ -p "$shared/a.srt" && -L "$shared/b.srt" ]] || fail "a FIFO or link at an export name was replaced"
[[ $(cat "$work/victim.srt") == theirs && ! -e "$work/made.srt" ]] || fail "a link at an export name was followed"
grep -qF "通常のファイルではないため置き換えません" "$work/err" || { cat "$work/err"; fail "no reason given"; }

mkfifo "$work/manifest"
ln -s /dev/zero "$work/zero-manifest"
for manifest in "$work/manifest" "$work/zero-manifest"; do
  set +e
  timeout -k 2 20 "$kotovane" batch --jobs-dir "$bjobs" --manifest "$manifest" --task 0 >/dev/null 2>"$work/err"
  status=$?
  set -e
  [[ $status == 1 ]] || { cat "$work/err"; fail "manifest $manifest: exit $status"; }
  grep -qF "$manifest" "$work/err" || { cat "$work/err"; fail "$manifest is not named"; }
done

mkfifo "$work/model.bin"
set +e
XDG_DATA_HOME=$work/data timeout -k 2 20 "$kotovane" models import "$work/model.bin" 2>"$work/err"
status=$?
set -e
[[ $status == 1 ]] || { cat "$work/err"; fail "models import of a FIFO: exit $status"; }
grep -qF "$work/model.bin" "$work/err" || { cat "$work/err"; fail "the FIFO is not named"; }

set +e
timeout -k 2 20 "$kotovane" batch --slurm --dry-run --language ja-JP --engine whisper --model nosuch \
  --jobs-dir "$work/slurm-jobs" "$shared" >/dev/null 2>"$work/err"
status=$?
set -e
[[ $status == 1 ]] || { cat "$work/err"; fail "an unknown model for a submission: exit $status"; }
grep -qF "nosuch" "$work/err" || { cat "$work/err"; fail "the unknown model is not named"; }
[[ ! -e "$work/slurm-jobs/slurm" ]] || fail "a run folder was made for an unknown model"

echo "hostile inputs: all passed"
