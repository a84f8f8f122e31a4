#!/bin/sh
# Installs what the musl build for the target (the mipsel-musl preset) needs beyond the mipsel
# cross compiler: Debian's musl for mipsel, and cJSON and GoogleTest built for musl into
# build-mipsel-musl/deps (the preset's IPV6_MUSL_PREFIX). cJSON comes from Debian's source
# package of the version the glibc build uses (apt-get source, with a sources list and state
# folder of its own so the system's apt is left alone), GoogleTest from Debian's googletest
# sources in /usr/src. Both are built once; quick when that prefix is there.
# Called by scripts/install-target-deps.sh, after the mipsel architecture is added.
set -eu
cd "$(dirname "$0")/.."

. scripts/lib/apt.sh

apt_install musl:mipsel musl-dev:mipsel dpkg-dev googletest

deps=build-mipsel-musl/deps
cjson_version=$(dpkg-query -W -f='${Version}' libcjson-dev:mipsel)
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
# The prefix is made again when a version or the way it is compiled changes.
key="cjson $cjson_version googletest $gtest_version $(cat cmake/mipsel-linux-musl-gcc-driver.txt \
  cmake/mipsel-linux-musl-libstdc++.h cmake/mipsel-linux-musl.cmake | cksum)"
if [ "$(cat "$deps/stamp" 2>/dev/null)" = "$key" ]; then exit 0; fi

echo "install-musl-deps: building cJSON $cjson_version and GoogleTest $gtest_version for musl"
rm -rf "$deps"
mkdir -p "$deps/apt/sources.list.d" "$deps/apt/state/lists/partial" \
  "$deps/apt/cache/archives/partial" "$deps/src"
top=$(pwd)
prefix="$top/$deps/prefix"

# The source entries of the machine's own binary entries, in both formats apt reads.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  sed -e 's/^Types:.*/Types: deb-src/' "$f" >"$deps/apt/sources.list.d/$(basename "$f")"
done
cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
  sed -n 's/^deb \(.*\)/deb-src \1/p' >"$deps/apt/sources.list"
private_apt() {
  # As root, apt would hand downloads to its _apt user, who cannot write here.
  $APT -q -o Dir::Etc::SourceList="$top/$deps/apt/sources.list" \
    -o Dir::Etc::SourceParts="$top/$deps/apt/sources.list.d" \
    -o Dir::State="$top/$deps/apt/state" -o Dir::Cache="$top/$deps/apt/cache" \
    -o APT::Sandbox::User="$(id -un)" "$@"
}
# A repository without sources (one of another vendor's) fails the update, not the others.
private_apt update >"$deps/apt/update.log" 2>&1 || true
# The glibc build's version where the mirror still has it, else the newest.
if ! (cd "$deps/src" && { private_apt source "cjson=$cjson_version" || private_apt source cjson; }) \
  >"$deps/apt/source.log" 2>&1; then
  cat "$deps/apt/update.log" "$deps/apt/source.log" >&2
  exit 1
fi
cjson_src=$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name 'cjson-*' | head -n 1)
[ -n "$cjson_src" ] || { echo "apt-get source cjson left no source folder" >&2; exit 1; }

# build SOURCE NAME CMAKE-OPTION...: configures, builds and installs one of them into the prefix.
build() {
  source_dir=$1 name=$2
  shift 2
  log="$deps/$name.log"
  if ! { cmake -S "$source_dir" -B "$deps/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mipsel-linux-musl.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib "$@" &&
    cmake --build "$deps/build/$name" -j "$(nproc 2>/dev/null || echo 2)" &&
    cmake --install "$deps/build/$name"; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
}
# The shared library alone, as Debian's libcjson1 ships it (cJSON_Utils is off there too; its
# tests need not run here).
build "$cjson_src" cjson -DBUILD_SHARED_LIBS=ON -DENABLE_CJSON_UTILS=OFF -DENABLE_CJSON_TEST=OFF
build /usr/src/googletest gtest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
rm -rf "$deps/build" "$deps/apt/state" "$deps/apt/cache"
echo "$key" >"$deps/stamp"
