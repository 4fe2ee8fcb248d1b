# What the completion tests share; sourced by each, after `completion` names the completion file.

# Prints, one per line, what the completion file's function $1 offers when the cursor ends the
# last of the words after it, the command's name first.
offers_of() {
  bash --norc --noprofile -c 'source "$0"
    function=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' "$completion" "$@"
}

failures=0
# $1: what must be offered, one space between; then the words, the last one being completed.
# Asks the test's own `offers`.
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

# $1: the options the command's help screen lists, sorted, one space between; $2: the command.
# Every one of them, and nothing else, must follow a single dash.
expect_screen_options() {
  local offered
  offered=$(offers "$2" - | sort | paste -sd ' ')
  if [[ -z $1 || $1 != "$offered" ]]; then
    echo "FAIL: the help screen lists '$1', the completion offers '$offered'"
    failures=$((failures + 1))
  fi
}

finish() {
  ((failures == 0)) || exit 1
  echo "completion: all cases passed"
}
