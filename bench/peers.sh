#!/bin/sh
# Builds the benchmarks' peers, oscpack and liblo, from Debian's source packages the way tessera
# itself is built: the same compilers, -O3 -DNDEBUG, static archives. Debian's shared builds
# reach every call through the PLT and inline nothing, which is not how most programs that use
# these libraries build them. The next configure of the benchmarks finds the result and links it;
# the benchmarks built against Debian's shared libraries stay beside them (*_debian).
#
#   bench/peers.sh [BUILD_DIR]     # default build/peers; needs root for apt-get
#
# CC and CXX choose the compilers (default gcc and g++, those of the default preset). Not part of
# the tests or CI: it downloads sources.
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$source_dir/build/peers}
CC=${CC:-gcc}
CXX=${CXX:-g++}
flags="-O3 -DNDEBUG"
mkdir -p "$out"
out=$(cd "$out" && pwd)

# A deb-src entry beside each Debian deb entry, written once, so that apt-get source can fetch.
sources=/etc/apt/sources.list.d/tessera-bench-src.sources
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  for list in /etc/apt/sources.list.d/debian.sources; do
    [ -f "$list" ] || continue
    sed -n 's/^Types: *deb$/Types: deb-src/; /^#/d; p' "$list" >"$sources"
  done
  if [ -f /etc/apt/sources.list ] && grep -qs '^deb .*debian' /etc/apt/sources.list; then
    grep '^deb .*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
      >/etc/apt/sources.list.d/tessera-bench-src.list
  fi
  apt-get update -qq
fi
command -v dpkg-source >/dev/null || apt-get install -y -qq dpkg-dev
command -v autoreconf >/dev/null || apt-get install -y -qq autoconf automake libtool

cd "$out"
rm -rf src && mkdir src && cd src
apt-get source -qq oscpack liblo
oscpack_src=$(find . -maxdepth 1 -type d -name 'oscpack-*' | head -n 1)
liblo_src=$(find . -maxdepth 1 -type d -name 'liblo-*' | head -n 1)
cd "$out"

# oscpack: the packet format's sources (osc/) into one archive; its headers as the package has
# them, under include/oscpack/osc, so that <osc/...> finds them as with Debian's.
rm -rf oscpack && mkdir -p oscpack/obj oscpack/include/oscpack
cp -r "src/$oscpack_src/osc" oscpack/include/oscpack/
cp -r "src/$oscpack_src/ip" oscpack/include/oscpack/
for file in "src/$oscpack_src"/osc/*.cpp; do
  # shellcheck disable=SC2086 # the flags are words
  "$CXX" $flags -I"src/$oscpack_src" -c "$file" -o "oscpack/obj/$(basename "$file" .cpp).o"
done
ar rcs oscpack/liboscpack.a oscpack/obj/*.o

# liblo: its own configure and make, static only, into a prefix of its own.
rm -rf liblo && mkdir -p liblo
(
  cd "src/$liblo_src"
  [ -x configure ] || autoreconf -fi >/dev/null 2>&1
  ./configure -q CC="$CC" CFLAGS="$flags" --prefix="$out/liblo" --enable-static \
    --disable-shared --disable-tests --disable-network-tests --disable-examples >/dev/null
  make -s -j"$(nproc)" >/dev/null
  make -s install >/dev/null
)

echo "peers built in $out: oscpack/liboscpack.a, liblo/lib/liblo.a ($CXX, $CC, $flags)"
echo "reconfigure the benchmarks (cmake --preset default) to compare with them"
