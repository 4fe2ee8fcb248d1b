#!/usr/bin/env bash
# CI: the installed tree and the Debian packages. Builds the project (tests off: the workflows
# have run them), installs it into a temporary prefix, builds examples/consumer against that
# prefix once with find_package and once with pkg-config (a program, and a shared object that
# holds the library as a plugin does, with a program that loads it) and runs them; builds the
# Debian packages (the deb workflow), lints them, checks their contents and runs the tool
# extracted from the package. Then the same install with the shared library, and the consumer and tool
# against it.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# /synth/freq with the 32-bit float 440.
expected=2f73796e74682f66726571002c66000043dc0000
example=(--address /synth/freq --arg 440 --type f)

fail() {
  echo "package.sh: $*" >&2
  exit 1
}

hex() { od -An -v -tx1 | tr -d ' \n'; }

# $1: what ran, $2: the hexadecimal digits it gave.
expect_example() {
  [[ $2 == "$expected" ]] || fail "$1 gave $2, expected $expected"
  echo "$1: $2"
}

# $1: build folder, $2: install prefix, then extra configure options.
build_and_install() {
  local build=$1 prefix=$2
  shift 2
  cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSERA_WERROR=ON \
    -DTESSERA_BUILD_TESTS=OFF -DTESSERA_BUILD_BENCHMARKS=OFF "$@" >"$build.configure.log" ||
    { cat "$build.configure.log"; fail "configure $build failed"; }
  cmake --build "$build" >"$build.build.log" || { cat "$build.build.log"; fail "build failed"; }
  cmake --install "$build" --prefix "$prefix" >/dev/null
}

# $1: install prefix, $2: a name for the consumer's build folders.
build_consumers() {
  local prefix=$1 name=$2
  cmake -S examples/consumer -B "$work/$name-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    >/dev/null
  cmake --build "$work/$name-cmake" >/dev/null
  expect_example "consumer ($name, find_package)" "$("$work/$name-cmake/consumer")"
  expect_example "plugin ($name, find_package)" "$("$work/$name-cmake/plugin_host")"

  cp -r examples/consumer "$work/$name-make"
  PKG_CONFIG_PATH="$prefix/lib/pkgconfig" \
    make -s -C "$work/$name-make" LDFLAGS="-Wl,-rpath,$prefix/lib" >/dev/null
  expect_example "consumer ($name, pkg-config)" "$("$work/$name-make/consumer")"
  expect_example "plugin ($name, pkg-config)" "$("$work/$name-make/plugin_host")"
}

# The static library, as installed by default.
static_prefix=$work/static-prefix
build_and_install "$work/static" "$static_prefix"
for file in bin/tessera bin/tessera-send bin/tessera-dump lib/libtessera.a include/tessera/tessera.h include/tessera/osc.h \
  include/tessera/result.h lib/cmake/tessera/tessera-config.cmake \
  lib/cmake/tessera/tessera-config-version.cmake lib/cmake/tessera/tessera-targets.cmake \
  lib/pkgconfig/tessera.pc share/man/man1/tessera.1.gz share/man/man1/tessera-send.1.gz \
  share/man/man1/tessera-dump.1.gz share/bash-completion/completions/tessera \
  share/bash-completion/completions/tessera-send share/bash-completion/completions/tessera-dump; do
  [[ -f $static_prefix/$file ]] || fail "cmake --install did not install $file"
done
# The Debian packages' own documentation files are theirs alone.
[[ ! -e $static_prefix/share/doc && ! -e $static_prefix/share/lintian ]] ||
  fail "cmake --install installed the Debian packages' files"
pc_prefix=$(PKG_CONFIG_PATH="$static_prefix/lib/pkgconfig" pkg-config --variable=prefix tessera)
[[ $pc_prefix == "$static_prefix" ]] || fail "tessera.pc has the prefix $pc_prefix"
gzip -t "$static_prefix/share/man/man1/tessera.1.gz"
expect_example "installed tessera" "$("$static_prefix/bin/tessera" "${example[@]}" | hex)"
build_consumers "$static_prefix" static

# The Debian packages, from their own build for the prefix /usr; lintian must report no error
# and no warning (overrides: cmake/debian/*lintian-overrides, shipped in the packages).
cmake --workflow --preset deb --fresh >"$work/deb.log" || { cat "$work/deb.log"; fail "deb failed"; }
tool_deb=$(echo build/deb/packages/tessera_*.deb)
dev_deb=$(echo build/deb/packages/libtessera-dev_*.deb)
[[ -f $tool_deb && -f $dev_deb ]] || fail "cpack made $(ls build/deb/packages)"
lintian --pedantic --fail-on error,warning "$tool_deb" "$dev_deb" ||
  fail "lintian found errors or warnings"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
dpkg-deb -c "$tool_deb" | awk '{print $6}' >"$work/tool.list"
dpkg-deb -c "$dev_deb" | awk '{print $6}' >"$work/dev.list"
for file in ./usr/bin/tessera ./usr/bin/tessera-send ./usr/bin/tessera-dump \
  ./usr/share/man/man1/tessera.1.gz ./usr/share/man/man1/tessera-send.1.gz \
  ./usr/share/man/man1/tessera-dump.1.gz ./usr/share/bash-completion/completions/tessera \
  ./usr/share/bash-completion/completions/tessera-send \
  ./usr/share/bash-completion/completions/tessera-dump ./usr/share/lintian/overrides/tessera; do
  grep -qx "$file" "$work/tool.list" || fail "$tool_deb lacks $file"
done
for file in ./usr/include/tessera/tessera.h "./usr/lib/$multiarch/libtessera.a" \
  "./usr/lib/$multiarch/cmake/tessera/tessera-config.cmake" \
  "./usr/lib/$multiarch/pkgconfig/tessera.pc"; do
  grep -qx "$file" "$work/dev.list" || fail "$dev_deb lacks $file"
done
for package in tessera libtessera-dev; do
  list=$work/tool.list
  [[ $package == tessera ]] || list=$work/dev.list
  for file in copyright changelog.gz changelog.Debian.gz; do
    grep -qx "./usr/share/doc/$package/$file" "$list" || fail "$package lacks $file"
  done
done
if grep -q include "$work/tool.list"; then fail "$tool_deb holds development files"; fi
for field in Package Version Maintainer Section Description; do
  [[ -n $(dpkg-deb -f "$tool_deb" "$field") ]] || fail "$tool_deb has no $field"
done

dpkg-deb -x "$tool_deb" "$work/root"
dpkg-deb -x "$dev_deb" "$work/root"
expect_example "tessera from $(basename "$tool_deb")" \
  "$("$work/root/usr/bin/tessera" "${example[@]}" | hex)"
"$work/root/usr/bin/tessera-send" --version | grep -qx "tessera-send $(dpkg-deb -f "$tool_deb" Version | sed 's/-[^-]*$//')" ||
  fail "the packaged tessera-send does not run"
"$work/root/usr/bin/tessera-dump" --version | grep -qx "tessera-dump $(dpkg-deb -f "$tool_deb" Version | sed 's/-[^-]*$//')" ||
  fail "the packaged tessera-dump does not run"
grep -qx 'prefix=/usr' "$work/root/usr/lib/$multiarch/pkgconfig/tessera.pc" ||
  fail "the packaged tessera.pc does not have the prefix /usr"
cmp "$work/root/usr/share/doc/tessera/copyright" "$work/root/usr/share/doc/libtessera-dev/copyright"

# The shared library: the tool finds it through its run path, the consumers through theirs.
shared_prefix=$work/shared-prefix
build_and_install "$work/shared" "$shared_prefix" -DBUILD_SHARED_LIBS=ON
[[ -L $shared_prefix/lib/libtessera.so ]] || fail "no link name libtessera.so"
expect_example "installed tessera (shared library)" \
  "$("$shared_prefix/bin/tessera" "${example[@]}" | hex)"
build_consumers "$shared_prefix" shared

echo "package.sh: all checks passed"
