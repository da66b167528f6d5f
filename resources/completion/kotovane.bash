# bash completion for kotovane                                -*- shell-script -*-

# Job ids, newest first, from "kotovane list" (honouring a --jobs-dir already typed).
# Reads the caller's words and cword, in which "--jobs-dir=DIR" is one word.
_kotovane_job_ids() {
  local dir=() i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --jobs-dir) dir=(--jobs-dir "${words[i + 1]}") ;;
      --jobs-dir=*) dir=("${words[i]}") ;;
    esac
  done
  kotovane list "${dir[@]}" 2>/dev/null | cut -f1
}

_kotovane() {
  local cur prev words cword
  _init_completion -s || return

  local commands="transcribe batch resume list export rename-speaker delete engines models"
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      -*) ;;
      *)
        command=${words[i]}
        break
        ;;
    esac
  done

  # Values of the options that take one.
  case $prev in
    --jobs-dir | --models-dir)
      _filedir -d
      return
      ;;
    --language)
      COMPREPLY=($(compgen -W "en-US ja-JP" -- "$cur"))
      return
      ;;
    --speakers)
      COMPREPLY=($(compgen -W "auto {1..20}" -- "$cur"))
      # The count is optional: anything else is the next argument.
      [[ ${#COMPREPLY[@]} -gt 0 ]] && return
      ;;
    --windows)
      COMPREPLY=($(compgen -W "$(nproc 2>/dev/null)" -- "$cur"))
      return
      ;;
    --format)
      # A batch writes several at once.
      if [[ $command == batch ]]; then
        COMPREPLY=($(compgen -W "srt vtt txt json srt,txt srt,vtt,txt,json" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "srt vtt txt json" -- "$cur"))
      fi
      return
      ;;
    --engine)
      COMPREPLY=($(compgen -W "pocketsphinx whisper" -- "$cur"))
      return
      ;;
    --model)
      COMPREPLY=($(compgen -W "$(kotovane models list 2>/dev/null | cut -f1)" -- "$cur"))
      return
      ;;
    -o | --output)
      # A batch's exports go into a folder, the export of one job into a file.
      if [[ $command == batch ]]; then
        _filedir -d
      else
        _filedir
      fi
      return
      ;;
  esac
  $split && return

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--help -h --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      # Without a command the window opens the given file.
      _filedir '@(mp3|m4a|wav|mp4|mov|MP3|M4A|WAV|MP4|MOV)'
    fi
    return
  fi

  local options="--help -h --jobs-dir"
  case $command in
    transcribe) options+=" --language --engine --model --speakers --windows" ;;
    resume) options+=" --windows" ;;
    batch)
      options+=" --recursive -r --format --output -o --overwrite --language --engine --model"
      options+=" --models-dir --windows --json --slurm --files-per-task --partition --time"
      options+=" --cpus-per-task --mem --array-limit --account --dry-run --status"
      ;;
    list | engines) options+=" --json" ;;
    models) options+=" --own" ;;
    export) options+=" --format -o --output" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi

  # The positional arguments, counted after the command.
  local position=0
  for ((i = i + 1; i < cword; i++)); do
    case ${words[i]} in
      --jobs-dir | --language | --engine | --model | --windows | --workers | --format | \
        --export | -o | --output | --out | --models-dir | --files-per-task | --partition | \
        --time | --cpus-per-task | --mem | --array-limit | --account) ((i++)) ;;
      -*) ;;
      *) ((position++)) ;;
    esac
  done
  case $command in
    transcribe)
      _filedir '@(mp3|m4a|wav|mp4|mov|MP3|M4A|WAV|MP4|MOV)'
      ;;
    batch)
      _filedir
      ;;
    resume | export | delete | rename-speaker)
      ((position == 0)) && COMPREPLY=($(compgen -W "$(_kotovane_job_ids)" -- "$cur"))
      ;;
    models)
      if ((position == 0)); then
        COMPREPLY=($(compgen -W "list download import remove" -- "$cur"))
      elif ((position == 1)); then
        case ${words[cword - 1]} in
          import) _filedir '@(bin|gguf)' ;;
          download | remove)
            COMPREPLY=($(compgen -W "$(kotovane models list 2>/dev/null | cut -f1)" -- "$cur"))
            ;;
        esac
      fi
      ;;
  esac
} &&
  complete -F _kotovane kotovane

# ex: filetype=sh
