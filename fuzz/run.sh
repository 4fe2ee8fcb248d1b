#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a bounded time, side by side. Fails when
# any target finds a crash, a sanitizer report, a leak, a timeout or an out-of-memory input; the
# input that did it is left in build/fuzz/artifacts.
#
#   fuzz/run.sh            each target for 60 seconds
#   FUZZ_SECONDS=300 fuzz/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
build=build/fuzz
targets=(encoder_fuzzer decoder_fuzzer command_fuzzer pattern_fuzzer)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

mkdir -p "$build/artifacts" "$build/logs"
pids=()
for target in "${targets[@]}"; do
  name="${target%_fuzzer}"
  # New inputs go to the first directory, so the committed seeds stay as they are.
  mkdir -p "$build/corpus/$name"
  dict=()
  if [[ -f "fuzz/$name.dict" ]]; then dict=("-dict=fuzz/$name.dict"); fi
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
    "${dict[@]}" "$build/corpus/$name" "fuzz/${name}_corpus" \
    >"$build/logs/$name.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  name="${targets[$i]%_fuzzer}"
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$name.log")
    echo "fuzz $name: no finding in ${seconds} s, ${runs:-?} executions"
  else
    status=1
    echo "fuzz $name: FINDING (log $build/logs/$name.log)"
    tail -n 60 "$build/logs/$name.log"
  fi
done
exit "$status"
