#!/usr/bin/env bash
# Configures the project as if GoogleTest and Google Benchmark were not installed: with the tests
# or the benchmarks on, configuring stops with one line naming the Debian package to install and
# the switch that turns them off; the tool preset needs neither and defines no test or benchmark.
# Usage: missing_packages_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$source_dir" || exit 1
failures=0
hide=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

# $1: a name, $2: the line that must stand alone in the output; then the configure options.
expect_stop() {
  local name=$1 line=$2
  shift 2
  if cmake --preset default -B "$work/$name" "${hide[@]}" "$@" >"$work/$name.log" 2>&1; then
    echo "FAIL: $name: configuring succeeded"
    failures=$((failures + 1))
  elif ! grep -qxF "    $line" "$work/$name.log"; then
    echo "FAIL: $name: no line '$line' in:"
    cat "$work/$name.log"
    failures=$((failures + 1))
  fi
}

expect_stop tests "GoogleTest was not found: install the Debian package libgtest-dev, or configure with -DTESSERA_BUILD_TESTS=OFF"
expect_stop benchmarks "Google Benchmark was not found: install the Debian package libbenchmark-dev, or configure with -DTESSERA_BUILD_BENCHMARKS=OFF" \
  -DTESSERA_BUILD_TESTS=OFF

if ! cmake --preset tool -B "$work/tool" "${hide[@]}" >"$work/tool.log" 2>&1; then
  echo "FAIL: the tool preset did not configure without GoogleTest and Google Benchmark:"
  cat "$work/tool.log"
  failures=$((failures + 1))
elif targets=$(cmake --build "$work/tool" --target help | grep -E '_(test|bench|fuzzer)\b'); then
  echo "FAIL: the tool preset defines tests or benchmarks: $targets"
  failures=$((failures + 1))
fi

((failures == 0)) || exit 1
echo "missing packages: all checks passed"
