#!/usr/bin/env bash
# Runs the bash completion of tessera-send in bash and checks what it offers for a table of
# command lines, and that it offers every option of the command's help screen.
# Usage: send_completion_test.sh COMPLETION_FILE TESSERA_SEND_EXECUTABLE
set -uo pipefail
completion=$1
send=$2

# Prints, one per line, what the completion offers when the cursor ends the last word.
offers() {
  bash --norc --noprofile -c 'source "$0"
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _tessera_send tessera-send "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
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

expect "--broadcast --interface --ttl --framing --from --input-framing --max-frame --json --keep-going --match --replay --speed --loop --retime --help -h --version" tessera-send -
expect "" tessera-send --ttl ""
expect "" tessera-send --interface 1
expect "--replay --retime" tessera-send --json --re
expect "" tessera-send --json --replay --speed ""
expect "" tessera-send --json --match /a --loop ""
expect "udp:// tcp:// osc.udp:// osc.tcp:// serial://" tessera-send --json --match /a ""
expect "--framing --from" tessera-send --f
expect "size slip" tessera-send --framing ""
expect "slip" tessera-send --framing = sl
expect "raw slip size" tessera-send --input-framing ""
expect "raw" tessera-send --input-framing = r
expect "" tessera-send --max-frame 1
expect "serial:// udp:// tcp:// -" tessera-send --from ""
expect "serial://" tessera-send --from = s
expect "udp:// tcp:// osc.udp:// osc.tcp:// serial://" tessera-send --from - ""
expect "osc.udp:// osc.tcp://" tessera-send --broadcast o
expect "" tessera-send -- --b

# Every option of the help screen, and nothing else, follows a single dash.
screen_options=$("$send" --help | sed -n 's/^  \(-[^ ,]*\)\(, \(-[^ ]*\)\)*.*/\1 \3/p' | tr ' ' '\n' | grep . |
  sort | paste -sd ' ')
offered=$(offers tessera-send - | sort | paste -sd ' ')
if [[ -z $screen_options || $screen_options != "$offered" ]]; then
  echo "FAIL: the help screen lists '$screen_options', the completion offers '$offered'"
  failures=$((failures + 1))
fi

((failures == 0)) || exit 1
echo "completion: all cases passed"
