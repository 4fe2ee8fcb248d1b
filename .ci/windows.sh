#!/usr/bin/env bash
# CI: the Windows build. Cross-builds tessera.exe and the test programs with MinGW-w64, runs them
# under Wine (the windows workflow: the in-process suites, the Windows process test, the check
# that tessera.exe needs no runtime DLL), then packs the ZIP archive and checks what it holds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/windows

fail() {
  echo "windows.sh: $*" >&2
  exit 1
}

cmake --workflow --preset windows

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=tessera-$version-win64
(cd "$build" && cpack -G ZIP >/dev/null)
[[ -f $build/$name.zip ]] || fail "cpack made no $name.zip"
expected="$name/LICENSE $name/README.md $name/tessera-dump.exe $name/tessera-send.exe $name/tessera.exe"
listed=$(cmake -E tar tf "$build/$name.zip" | grep -v '/$' | sort | tr '\n' ' ')
[[ $listed == "$expected " ]] || fail "$name.zip holds $listed, expected $expected"
echo "windows.sh: $name.zip holds $listed"
