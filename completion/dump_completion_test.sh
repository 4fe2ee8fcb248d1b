#!/usr/bin/env bash
# Runs the bash completion of tessera-dump in bash and checks what it offers for a table of
# command lines, and that it offers every option of the command's help screen.
# Usage: dump_completion_test.sh COMPLETION_FILE TESSERA_DUMP_EXECUTABLE
set -uo pipefail
completion=$1
dump=$2

source "$(dirname "$0")/checks.sh"
offers() { offers_of _tessera_dump "$@"; }

expect "--json --time --match --framing --max-frame --max-connections --interface --reuse-port --help -h --version" \
  tessera-dump -
expect "" tessera-dump udp://239.1.2.3:7000 --interface 1
expect "--match --max-frame --max-connections" tessera-dump --m
expect "--max-frame --max-connections" tessera-dump --max
expect "raw slip size" tessera-dump --framing ""
expect "slip" tessera-dump --json --framing = sl
expect "" tessera-dump --match ""
expect "" tessera-dump --max-frame 1
expect "" tessera-dump --max-connections ""
expect "udp:// tcp:// osc.udp:// osc.tcp:// serial://" tessera-dump ""
expect "serial://" tessera-dump --json s
expect "osc.udp:// osc.tcp://" tessera-dump --json o
expect "" tessera-dump -- --j

# Every option of the help screen, and nothing else, follows a single dash.
expect_screen_options "$("$dump" --help | sed -n 's/^  \(-[^ ,]*\)\(, \(-[^ ]*\)\)*.*/\1 \3/p' |
  tr ' ' '\n' | grep . | sort | paste -sd ' ')" tessera-dump
finish
