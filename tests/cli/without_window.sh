#!/usr/bin/env bash
# The kotovane program without Qt: the dynamic loader finds no Qt library in it or in
# anything it loads; in a copy of the installed layout it hands a file (or nothing) to
# the window program kotovane-window with the arguments it got, and where that program
# is not installed it says so, naming where it belongs, while its commands still run.
#   without_window.sh KOTOVANE SHARE_DIR
set -euo pipefail
kotovane=$1
share=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

loaded=$(ldd "$kotovane")
grep -i 'libQt' <<<"$loaded" && fail "kotovane loads Qt"
grep -q 'libc.so' <<<"$loaded" || fail "ldd listed nothing: $loaded"

# The layout of an installation, under a prefix of its own.
prefix=$work/prefix
mkdir -p "$prefix/bin" "$prefix/share" "$prefix/libexec/kotovane"
cp "$kotovane" "$prefix/bin/kotovane"
ln -s "$(realpath "$share")" "$prefix/share/kotovane"
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share TMPDIR=$work
mkdir -p "$HOME"
touch "$work/talk.wav"

# No window program: the failure names the missing program; the commands run.
set +e
"$prefix/bin/kotovane" >"$work/out" 2>"$work/err"
status=$?
set -e
[[ $status == 1 ]] || fail "exit status $status without the window program"
grep -qF "ウィンドウのプログラムがインストールされていません: $prefix/libexec/kotovane/kotovane-window" "$work/err" ||
  fail "the failure does not name the window program: $(cat "$work/err")"
"$prefix/bin/kotovane" --help >"$work/help" || fail "kotovane --help without the window program"
grep -q batch "$work/help" || fail "--help lists no commands"
"$prefix/bin/kotovane" list --jobs-dir "$work/jobs" >/dev/null || fail "kotovane list without the window program"

# A window program that writes down what it was given.
cat >"$prefix/libexec/kotovane/kotovane-window" <<SH
#!/bin/sh
printf '%s\n' "\$@" >"$work/given"
SH
chmod +x "$prefix/libexec/kotovane/kotovane-window"
for arguments in "" "$work/talk.wav" "$work/talk.wav|-style|fusion"; do
  IFS='|' read -r -a words <<<"$arguments"
  rm -f "$work/given"
  "$prefix/bin/kotovane" "${words[@]}" || fail "kotovane ${words[*]}: exit status $?"
  [[ -f $work/given ]] || fail "kotovane ${words[*]} did not start the window program"
  [[ $(cat "$work/given") == "$(printf '%s\n' "${words[@]}")" ]] ||
    fail "the window program was given $(cat "$work/given"), not ${words[*]}"
done
echo "kotovane without Qt: all checks passed"
