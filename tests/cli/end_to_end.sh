#!/usr/bin/env bash
# The command line end to end on real recordings: transcribe, list, export, rename,
# delete, usage errors, an interrupted run and its resumption.
set -euo pipefail
kotovane=$1
here=$(dirname "$0")
source "$here/recording.sh"

scratch_dir
jobs=$work/jobs

make_recording "$work/talk one.mp3" 4 2

# transcribe prints the new id on stdout, progress and the final message on stderr.
id=$("$kotovane" transcribe --language en-US --jobs-dir "$jobs" "$work/talk one.mp3" 2>"$work/err") ||
  { cat "$work/err"; fail "transcribe"; }
[[ $id =~ ^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$ ]] || fail "id: $id"
grep -q '完了' "$work/err" || fail "no completion text"
[[ -f $jobs/$id.json ]] || fail "job file"
[[ -z $(ls -A "$TMPDIR") ]] || fail "work directory left behind"

line=$("$kotovane" list --jobs-dir "$jobs")
[[ $line == "$id"$'\t'"完了"$'\t'"00:00:08"$'\t'"talk one.mp3" ]] || fail "list: $line"
"$kotovane" list --jobs-dir "$jobs" --json | python3 -c '
import json, sys
jobs = json.load(sys.stdin)
assert len(jobs) == 1 and jobs[0]["language"] == "en-US", jobs
text = " ".join(w["text"] for w in jobs[0]["words"])
assert any(k in text for k in ("tomorrow", "morning", "station", "meet")), text
' || fail "list --json"

"$kotovane" export "$id" --format srt -o "$work/out.srt" --jobs-dir "$jobs"
head -1 "$work/out.srt" | grep -qx 1 || fail "srt numbering"
ffmpeg -nostdin -loglevel error -y -i "$work/out.srt" "$work/out.vtt" || fail "srt unreadable"
txt=$("$kotovane" export "$id" --format txt --jobs-dir "$jobs")
[[ $txt == "[00:00:0"* ]] || fail "txt: $txt"

"$kotovane" rename-speaker "$id" 1 "  Ann Lee " --jobs-dir "$jobs"
[[ $(job_field "$jobs" "$id" 'j["names"]') == "{'1': 'Ann Lee'}" ]] || fail "rename"

# Usage errors exit 2, failures 1.
set +e
"$kotovane" export "$id" --jobs-dir "$jobs" >/dev/null 2>&1; [[ $? == 2 ]] || fail "usage status"
"$kotovane" frobnicate >/dev/null 2>&1; [[ $? == 2 ]] || fail "unknown command status"
"$kotovane" delete 00000000-0000-4000-8000-000000000000 --jobs-dir "$jobs" 2>/dev/null
[[ $? == 1 ]] || fail "unknown id status"
echo "not audio" >"$work/fake.mp3"
"$kotovane" transcribe --language en-US --jobs-dir "$jobs" "$work/fake.mp3" 2>"$work/err" >/dev/null
[[ $? == 1 ]] || fail "bad file status"
set -e
[[ $("$kotovane" list --jobs-dir "$jobs" | wc -l) == 1 ]] || fail "a refused file made a job"
"$kotovane" --help | grep -q transcribe || fail "help"
"$kotovane" transcribe --help | grep -q -- --speakers || fail "transcribe help"

# Interrupted with SIGINT after the first saved window: exit 130, resumable.
make_recording "$work/long.m4a" 40 17
set +m
"$kotovane" transcribe --language en-US --workers 1 --jobs-dir "$jobs" "$work/long.m4a" >"$work/id" 2>"$work/err" &
pid=$!
for _ in $(seq 600); do
  grep -q '途中結果を保存済み' "$work/err" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -INT "$pid" 2>/dev/null || true
set +e
wait "$pid"
status=$?
set -e
long=$(cat "$work/id")
if [[ $status == 130 ]]; then
  grep -q '中断しました。保存済みの位置から再開できます。' "$work/err" || fail "cancel text"
  checkpoint=$(job_field "$jobs" "$long" 'j["checkpoint"]')
  [[ $checkpoint == 300 || $checkpoint == 600 || $checkpoint == 0 ]] || fail "checkpoint $checkpoint"
  "$kotovane" list --jobs-dir "$jobs" | grep "$long" | grep -q '% 保存済み' || fail "partial list"
  "$kotovane" resume "$long" --jobs-dir "$jobs" 2>"$work/err" || { cat "$work/err"; fail "resume"; }
else
  [[ $status == 0 ]] || { cat "$work/err"; fail "interrupted run status $status"; }
  echo "note: the run finished before the interrupt arrived" >&2
fi
[[ $(job_field "$jobs" "$long" 'j["checkpoint"] >= j["length"]') == True ]] || fail "not finished"
[[ -z $(ls -A "$TMPDIR") ]] || fail "work directory left behind"

"$kotovane" delete "$id" --jobs-dir "$jobs"
[[ ! -e $jobs/$id.json && -e "$work/talk one.mp3" ]] || fail "delete"
echo "cli end to end: ok"
