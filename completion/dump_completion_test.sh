#!/usr/bin/env bash
# Runs the bash completion of tessera-dump in bash and checks what it offers for a table of
# command lines, and that it offers every option of the command's help screen.
# Usage: dump_completion_test.sh COMPLETION_FILE TESSERA_DUMP_EXECUTABLE
set -uo pipefail
completion=$1
dump=$2

# Prints, one per line, what the completion offers when the cursor ends the last word.
offers() {
  bash --norc --noprofile -c 'source "$0"
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _tessera_dump tessera-dump "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' "$completion" "$@"
}

failures=0
# $1: what must be offered, one space between; then the words, the last one being completed.
expect() {
  local expected=$1
  shift
  local got
  got=$(offers "$@" | paste -sd ' ')
  if [[ $got != "$expected" ]]; then
    echo "FAIL: after '$*' expected '$expected', got '$got'"
    failures=$((failures + 1))
  fi
}

expect "--json --match --framing --max-frame --help -h --version" tessera-dump -
expect "--match --max-frame" tessera-dump --m
expect "size slip" tessera-dump --framing ""
expect "slip" tessera-dump --json --framing = sl
expect "" tessera-dump --match ""
expect "" tessera-dump --max-frame 1
expect "udp:// tcp:// osc.udp:// osc.tcp://" tessera-dump ""
expect "osc.udp:// osc.tcp://" tessera-dump --json o
expect "" tessera-dump -- --j

# Every option of the help screen, and nothing else, follows a single dash.
screen_options=$("$dump" --help | sed -n 's/^  \(-[^ ,]*\)\(, \(-[^ ]*\)\)*.*/\1 \3/p' | tr ' ' '\n' | grep . |
  sort | paste -sd ' ')
offered=$(offers tessera-dump - | sort | paste -sd ' ')
if [[ -z $screen_options || $screen_options != "$offered" ]]; then
  echo "FAIL: the help screen lists '$screen_options', the completion offers '$offered'"
  failures=$((failures + 1))
fi

((failures == 0)) || exit 1
echo "completion: all cases passed"
