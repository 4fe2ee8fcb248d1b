#!/bin/sh
# Lints a manual page with every linter that is installed (mandoc, groff); any message fails.
# Exits 77, which the test treats as skipped, when neither is installed.
page=$1
linted=no
status=0

if command -v mandoc >/dev/null 2>&1; then
  linted=yes
  if ! report=$(mandoc -T lint -W all "$page" 2>&1) || [ -n "$report" ]; then
    printf 'mandoc -T lint -W all:\n%s\n' "$report"
    status=1
  fi
fi

if command -v groff >/dev/null 2>&1; then
  linted=yes
  if ! report=$(groff -man -ww -z "$page" 2>&1) || [ -n "$report" ]; then
    printf 'groff -man -ww -z:\n%s\n' "$report"
    status=1
  fi
fi

if [ "$linted" = no ]; then
  echo "neither mandoc nor groff is installed: the manual page is not linted"
  exit 77
fi
exit "$status"
