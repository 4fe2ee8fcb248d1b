#!/usr/bin/env bash
# What configuring and packaging refuse, each with one line that says what to do instead.
# - Configuring as if GoogleTest and Google Benchmark were not installed: with the tests or the
#   benchmarks on, it stops with a line naming the Debian package to install and the switch that
#   turns them off; the tool preset needs neither and defines no test or benchmark.
# - cpack refuses Debian packages of a build whose layout Debian does not take (the library
#   folder of another prefix than /usr, or a shared library), before it builds or installs
#   anything.
# Usage: refusals_test.sh SOURCE_DIR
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

# $1: a name, $2: the start of the reason cpack must give; then the configure options.
expect_refusal() {
  local name=$1 reason=$2
  shift 2
  if ! cmake --preset tool -B "$work/$name" "$@" >"$work/$name.configure.log" 2>&1; then
    echo "FAIL: $name: configuring failed:"
    cat "$work/$name.configure.log"
    failures=$((failures + 1))
    return
  fi
  if (cd "$work/$name" && cpack -G DEB >"$work/$name.log" 2>&1); then
    echo "FAIL: $name: cpack made Debian packages"
    failures=$((failures + 1))
  elif ! tr -s ' \n' '  ' <"$work/$name.log" | grep -qF "$reason" ||
    ! grep -qF "Cannot initialize the generator DEB" "$work/$name.log"; then
    echo "FAIL: $name: cpack did not refuse with '$reason':"
    cat "$work/$name.log"
    failures=$((failures + 1))
  fi
}

if [[ -n $(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null) ]]; then
  expect_refusal prefix "Debian packages need the library folder lib/" \
    -DCMAKE_INSTALL_PREFIX=/usr/local
fi
expect_refusal shared "Debian packages are made from the static library" \
  -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_SHARED_LIBS=ON

((failures == 0)) || exit 1
echo "refusals: all checks passed"
