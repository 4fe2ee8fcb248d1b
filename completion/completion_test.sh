#!/usr/bin/env bash
# Runs the bash completion of tessera in bash and checks what it offers for a table of command
# lines, and that it offers every option of the tool's help screen. With bash-completion
# installed, the completion is loaded as bash-completion finds it: by the command's name in a
# completions folder. Usage: completion_test.sh COMPLETION_FILE TESSERA_EXECUTABLE
set -uo pipefail
completion=$1
tessera=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bash-completion/completions"
cp "$completion" "$work/bash-completion/completions/tessera"

loader=/usr/share/bash-completion/bash_completion
if [[ -f $loader ]]; then
  load="export XDG_DATA_DIRS=$work; source $loader; _completion_loader tessera"
else
  echo "bash-completion is not installed: sourcing the completion directly"
  load="source $work/bash-completion/completions/tessera"
fi

# Prints, one per line, what the completion offers when the cursor ends the last word.
offers() {
  bash --norc --noprofile -c "$load"'
    function=$(complete -p tessera | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
    [[ -n $function ]] || { echo "no completion for tessera" >&2; exit 1; }
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    "$function" tessera "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' bash "$@"
}

source "$(dirname "$0")/checks.sh"

expect "--address --arg --type --slip --help" tessera --
expect "--address --arg --type --slip --help -h" tessera -
expect "--address --arg --type --slip --help -h help" tessera ""
expect "--arg" tessera --address /synth/freq --ar
expect "--slip" tessera --address /a --arg 1 --type i --s
expect "--slip" tessera extra --sl
expect "s i h f d b T F N" tessera --address /a --arg 1 --type ""
expect "T" tessera -type T
expect "f,f,s f,f,i f,f,h f,f,f f,f,d f,f,b f,f,T f,f,F f,f,N" tessera --type f,f,
expect "" tessera --address ""
expect "" tessera --arg --s
expect "help" tessera help ""
expect "help" tessera --address /a h ""
expect "help" tessera -- ""
expect "" tessera help help ""
expect "" tessera --slip=
expect "" tessera -- --s
expect "" tessera - --s
expect "" tessera -5 --s
expect "" tessera extra help --s

# Every option of the help screen, and nothing else, follows a single dash.
expect_screen_options "$("$tessera" --help | sed -n 's/^   \(-[^ ].*\)  .*/\1/p' |
  sed 's/ \[.*\]//; s/ string//g; s/, /\n/g; s/ *$//' | sort | paste -sd ' ')" tessera
finish
