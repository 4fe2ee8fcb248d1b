#!/usr/bin/env bash
# Start-up cost of one whole tessera run, from exec to exit, against the practical floor for the
# job: a static C program that writes the same 20 bytes in one write(2). Both are timed in one
# hyperfine run, interleaved in rounds so that drift of the machine hits both alike; the last line
# printed is the ratio of the medians (tessera / floor).
#
# Usage: bench/startup.sh [build-dir]   (default build/startup, configured from the default preset)
# Environment: ROUNDS (default 20) and RUNS per round (default 100), WARMUP per round (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/startup}
rounds=${ROUNDS:-20}
runs=${RUNS:-100}
warmup=${WARMUP:-20}

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v python3 >/dev/null || missing+=(python3)
if ((${#missing[@]})); then
  sudo=()
  [[ $(id -u) == 0 ]] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update
  "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [[ ! -f $build_dir/CMakeCache.txt ]]; then
  cmake --preset default -B "$build_dir"
fi
cmake --build "$build_dir" --target tessera
tessera=$build_dir/cmd/tessera/tessera

# The floor is compiled by the tool's compiler with the tool's flags: the configuration's flags
# and the project's warning flags.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
compiler=$(cache CMAKE_CXX_COMPILER)
build_type=$(cache CMAKE_BUILD_TYPE)
flags="$(cache CMAKE_CXX_FLAGS) $(cache "CMAKE_CXX_FLAGS_${build_type^^}") -Wall -Wextra -Wpedantic"
[[ $(cache TESSERA_WERROR) == ON ]] && flags+=" -Werror"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/floor.c" <<'EOF'
#include <unistd.h>

int main(void) {
  static const unsigned char message[20] = {0x2f, 0x73, 0x79, 0x6e, 0x74, 0x68, 0x2f,
                                            0x66, 0x72, 0x65, 0x71, 0x00, 0x2c, 0x66,
                                            0x00, 0x00, 0x43, 0xdc, 0x00, 0x00};
  return write(STDOUT_FILENO, message, sizeof message) == (ssize_t)sizeof message ? 0 : 2;
}
EOF
# shellcheck disable=SC2086 # the flags are a list of words
"$compiler" -x c -std=c11 $flags -static "$work/floor.c" -x none -o "$work/floor"

# Both must write the same bytes, or the comparison means nothing.
cmp <("$work/floor") <("$tessera" --address /synth/freq --arg 440 --type f)

echo "build: $build_type; compiler: $compiler $flags"
linking() { if readelf -l "$1" | grep -q INTERP; then echo dynamic; else echo static; fi; }
echo "tessera: $tessera, $(linking "$tessera")ally linked"
echo "floor:   $(linking "$work/floor")ally linked"

# A parameter that no command uses makes hyperfine run the commands in alternating rounds.
hyperfine -N --style basic --output null --warmup "$warmup" --runs "$runs" \
  --parameter-list round "$(seq -s, 1 "$rounds")" \
  --export-json "$work/times.json" \
  "$work/floor" "$tessera --address /synth/freq --arg 440 --type f" >"$work/hyperfine.log" 2>&1 ||
  {
    cat "$work/hyperfine.log"
    exit 1
  }

python3 - "$work/times.json" "$work/floor" <<'EOF'
import json, statistics, sys

times_path, floor_command = sys.argv[1:]
floor, tool = [], []
for result in json.load(open(times_path))["results"]:
    (floor if result["command"] == floor_command else tool).extend(result["times"])
floor_median, tool_median = statistics.median(floor), statistics.median(tool)
print(f"runs: {len(floor)} of each; medians: floor {floor_median * 1e3:.3f} ms, "
      f"tessera {tool_median * 1e3:.3f} ms")
print(f"tessera / floor median ratio: {tool_median / floor_median:.3f}")
EOF
