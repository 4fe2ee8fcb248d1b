#!/usr/bin/env bash
# tessera-send's speed, in one run on this machine's loopback, pinned to one CPU:
#   1. a bash loop of N runs of `tessera ... | tessera-send udp://127.0.0.1:PORT` against a loop
#      of N runs of liblo's `oscsend 127.0.0.1 PORT /synth/freq f 440`, the same message, and two
#      floors for a pipeline of two processes: N runs of `true | true` (bash forks twice, nothing
#      is executed), of `nothing | nothing`, a static C program of this script's own that
#      returns at once, executed twice, and (on x86-64) of `bare | bare`, a static program without
#      any C library that makes one exit system call: the least two executed programs can cost;
#      each round runs the loops in a rotated order, and the ratio of each median to oscsend's is
#      printed;
#   2. one tessera-send taking M SLIP frames from a pipe, against the floor for the job: a small
#      C program of this script's own that calls sendto M times with the same 20 bytes; rounds
#      alternate the two; the time per packet of each and their ratio.
# Nothing listens on the port (picked free, on 127.0.0.1): each datagram is dropped on arrival.
#
# Usage: bench/send.sh [build-dir]   (default build/default, already built)
# Environment: ROUNDS (default 5), RUNS per loop (default 1000), FRAMES (default 100000), CPU
# (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build/default}
rounds=${ROUNDS:-5}
runs=${RUNS:-1000}
frames=${FRAMES:-100000}
cpu=${CPU:-2}
tessera=$PWD/$build_dir/cmd/tessera/tessera
send=$PWD/$build_dir/cmd/tessera-send/tessera-send
for program in "$tessera" "$send"; do
  [[ -x $program ]] || { echo "send.sh: $program is not built" >&2; exit 1; }
done
command -v oscsend >/dev/null || { echo "send.sh: oscsend not found (liblo-tools)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export tessera send port runs

now() { date +%s.%N; }
# Seconds that the command took, pinned.
timed() {
  local start end
  start=$(now)
  taskset -c "$cpu" bash -c "$1"
  end=$(now)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A program that does nothing, linked like tessera and tessera-send: a pipeline of two processes
# that each start and end can take no less.
printf 'int main(void) { return 0; }\n' >"$work/nothing.c"
cc -O2 -static -o "$work/nothing" "$work/nothing.c"
export work

loops=(pipeline liblo true_true nothing)
# Without a C library there is no start-up at all: the program is mapped, makes its exit call and
# is gone, so what remains is the kernel's own cost of executing a program.
if [[ $(uname -m) == x86_64 ]]; then
  printf '%s\n' 'void _start(void) { __asm__ volatile("mov $60, %eax\n xor %edi, %edi\n syscall"); }' \
    >"$work/bare.c"
  cc -O2 -static -nostdlib -o "$work/bare" "$work/bare.c"
  loops+=(bare)
fi
declare -A body=(
  [pipeline]='"$tessera" --address /synth/freq --arg 440 --type f | "$send" udp://127.0.0.1:$port'
  [liblo]='oscsend 127.0.0.1 $port /synth/freq f 440'
  [true_true]='true | true'
  [nothing]='"$work/nothing" | "$work/nothing"'
  [bare]='"$work/bare" | "$work/bare"')
declare -A label=([pipeline]='tessera | tessera-send' [liblo]=oscsend [true_true]='true | true'
  [nothing]='nothing | nothing (static C)' [bare]='bare | bare (no C library)')
for name in "${loops[@]}"; do : >"$work/times_$name"; done
for ((round = 0; round < rounds; round++)); do
  for ((k = 0; k < ${#loops[@]}; k++)); do
    name=${loops[(k + round) % ${#loops[@]}]}
    timed "for ((i = 0; i < runs; i++)); do ${body[$name]}; done" >>"$work/times_$name"
  done
done
l=$(median <"$work/times_liblo")
echo "loops of $runs runs, $rounds rounds, medians (all rounds, s):"
for name in "${loops[@]}"; do
  m=$(median <"$work/times_$name")
  printf '  %-28s %8.4fs  %s x oscsend  (%s)\n' "${label[$name]}" "$m" \
    "$(echo "$m / $l" | bc -l | cut -c1-5)" "$(sort -g "$work/times_$name" | paste -sd ' ')"
done
echo "ratio tessera | tessera-send / oscsend: $(echo "$(median <"$work/times_pipeline") / $l" | bc -l | cut -c1-5)"

# The floor: the same datagram, sendto in a loop.
cat >"$work/floor.c" <<'C'
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
int main(int argc, char** argv) {
  static const char packet[20] = "/synth/freq\0,f\0\0\x43\xdc\0\0";
  struct sockaddr_in to = {0};
  to.sin_family = AF_INET;
  to.sin_port = htons((unsigned short)atoi(argv[1]));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  long n = atol(argv[2]);
  for (long i = 0; i < n; i++) {
    if (sendto(fd, packet, sizeof packet, 0, (struct sockaddr*)&to, sizeof to) != sizeof packet) return 1;
  }
  return argc == 3 ? 0 : 1;
}
C
cc -O2 -o "$work/floor" "$work/floor.c"
frame=$("$tessera" --address /synth/freq --arg 440 --type f --slip | od -An -v -tx1 | tr -d ' \n')
python3 -c "import sys; sys.stdout.buffer.write(bytes.fromhex('$frame') * $frames)" >"$work/frames"
export frames
: >"$work/stream" >"$work/floor_times"
for ((round = 0; round < rounds; round++)); do
  if ((round % 2 == 0)); then
    timed 'cat "$work/frames" | "$send" udp://127.0.0.1:$port' >>"$work/stream"
    timed '"$work/floor" $port $frames' >>"$work/floor_times"
  else
    timed '"$work/floor" $port $frames' >>"$work/floor_times"
    timed 'cat "$work/frames" | "$send" udp://127.0.0.1:$port' >>"$work/stream"
  fi
done
s=$(median <"$work/stream")
f=$(median <"$work/floor_times")
echo "$frames SLIP frames through one tessera-send: $(echo "$s * 1000000000 / $frames" | bc -l | cut -d. -f1) ns a packet" \
  "(all runs, s: $(sort -g "$work/stream" | paste -sd ' ')); sendto floor:" \
  "$(echo "$f * 1000000000 / $frames" | bc -l | cut -d. -f1) ns a packet (all runs, s: $(sort -g "$work/floor_times" | paste -sd ' '))"
echo "ratio tessera-send / sendto floor, per packet: $(echo "$s / $f" | bc -l | cut -c1-5)"
