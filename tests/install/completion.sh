#!/usr/bin/env bash
# The bash completion, driven as bash drives it (COMP_WORDS, COMP_CWORD, COMP_LINE), on
# a table of command lines; then the options of each command's help (made from its
# option table) must be what the completion offers for it, and all of them together
# what the manual page describes.
#   completion.sh KOTOVANE COMPLETION_SCRIPT MAN_PAGE
set -uo pipefail
kotovane=$(realpath "$1")
script=$(realpath "$2")
manpage=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
bad() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The completion asks "kotovane list" for job ids, so the program under test comes first
# on PATH; HOME is empty, so the default jobs folder has no job.
mkdir -p "$work/bin" "$work/home" "$work/cwd/sub"
ln -s "$kotovane" "$work/bin/kotovane"
export PATH="$work/bin:$PATH" HOME=$work/home XDG_DATA_HOME=$work/home/.local/share
export QT_QPA_PLATFORM=offscreen

# One finished job in a folder of its own: one second of silence.
sox -q -n -r 16000 -c 1 -b 16 "$work/silence.wav" trim 0 1
job=$(kotovane transcribe --language en-US --jobs-dir "$work/jobs" "$work/silence.wav" 2>"$work/err")
[[ -n $job ]] || { echo "FAIL: could not make a job: $(cat "$work/err")"; exit 1; }

cd "$work/cwd" || exit 1
touch talk.wav Meeting.MP4 notes.txt

# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$script"

# complete LINE: the candidates for the end of LINE, sorted, on one line. "=" is a word
# of its own, as bash splits at COMP_WORDBREAKS.
complete_words() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kotovane kotovane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
  ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort -u | tr '\n' ' ' | sed 's/ $//'
}

speakers="$(printf '%s\n' auto {1..20} | sort | tr '\n' ' ' | sed 's/ $//')"
commands="batch delete engines export list models rename-speaker resume transcribe"
# line | the candidates, sorted
while IFS='|' read -r line expected; do
  [[ -z $line ]] && continue
  got=$(complete_words "$line")
  expected=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort -u | tr '\n' ' ' | sed 's/ $//')
  [[ $got == "$expected" ]] || bad "'$line': expected [$expected], got [$got]"
done <<EOF2
kotovane |Meeting.MP4 $commands sub talk.wav
kotovane tr|transcribe
kotovane -|--help -h --version
kotovane transcribe |Meeting.MP4 sub talk.wav
kotovane transcribe --language en-US t|talk.wav
kotovane transcribe --|--engine --help --jobs-dir --language --model --speakers --windows
kotovane transcribe --engine |pocketsphinx whisper
kotovane transcribe --model b|base base.en
kotovane engines --|--help --jobs-dir --json
kotovane models |download import list remove
kotovane models remove t|tiny tiny.en
kotovane transcribe --language |en-US ja-JP
kotovane transcribe --language=|en-US ja-JP
kotovane transcribe --language j|ja-JP
kotovane transcribe --speakers |$speakers
kotovane resume --|--help --jobs-dir --windows
kotovane list --|--help --jobs-dir --json
kotovane export --|--format --help --jobs-dir --output
kotovane export -|--format --help --jobs-dir --output -h -o
kotovane export ID --format |json srt txt vtt
kotovane export ID --format srt -o |Meeting.MP4 notes.txt sub talk.wav
kotovane delete --|--help --jobs-dir
kotovane batch --s|--slurm --status
kotovane batch --format |srt srt,txt srt,vtt,txt,json txt vtt json
kotovane batch --output |sub
kotovane batch --language en-US --output sub --format srt |Meeting.MP4 notes.txt sub talk.wav
kotovane export |
kotovane export --jobs-dir $work/jobs |$job
kotovane rename-speaker --jobs-dir=$work/jobs |$job
kotovane rename-speaker --jobs-dir $work/jobs $job |
kotovane delete --jobs-dir $work/jobs $job |
EOF2

# What the program's help names, the completion offers and the manual page describes.
man_text=$(MANWIDTH=200 man -l "$manpage" 2>/dev/null)
# The options of a help text.
options_of() { grep -oE '(^|[[ ])--?[a-z][a-z-]*' | tr -d '[ ' | sort -u; }
all_options=" $(kotovane --help | options_of | tr '\n' ' ')"
offered=" $(complete_words "kotovane ") "
mapfile -t named < <(kotovane --help | sed -n '/^コマンド:/,/^$/p' | awk 'NF > 1 {print $1}')
((${#named[@]} >= 6)) || bad "kotovane --help names only: ${named[*]}"
for command in "${named[@]}"; do
  [[ $offered == *" $command "* ]] || bad "completion does not offer the command $command"
  grep -qE "^ {7}$command( |$)" <<<"$man_text" || bad "the manual page does not describe $command"
  options=" $(complete_words "kotovane $command -") "
  helped=" $(kotovane "$command" --help | options_of | tr '\n' ' ') "
  all_options+="$helped"
  for option in $helped; do
    [[ $options == *" $option "* ]] || bad "completion of $command does not offer $option"
  done
  for option in $options; do
    [[ $helped == *" $option "* ]] || bad "completion of $command offers $option, which its help does not name"
  done
done
# The manual page's list of options is that of the helps together.
sorted() { tr ' ' '\n' | sed '/^$/d' | sort -u | tr '\n' ' '; }
described=$(sed -n '/^OPTIONS/,/^[A-Z]/p' <<<"$man_text" | grep -oE '^ {7}(-[a-z], )?--?[a-z][a-z-]*' |
  sed -E 's/^ +//; s/, / /' | sorted)
[[ $described == $(sorted <<<"$all_options") ]] ||
  bad "the manual page describes the options [$described], the helps name [$(sorted <<<"$all_options")]"

((failures == 0)) || { echo "$failures failures"; exit 1; }
echo "completion: every case passed"
