#!/bin/sh
# Installs every Debian package the build, the development host and the tests need.
# Safe to run again: apt-get skips what is already installed.
set -eu

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PKGS="build-essential cmake ninja-build pkg-config git python3 \
  libcjson-dev libmicrohttpd-dev libgtest-dev libgmock-dev libbenchmark-dev \
  clang libclang-rt-dev valgrind \
  iproute2 net-tools psmisc curl util-linux \
  wide-dhcpv6-server wide-dhcpv6-client radvd ndisc6 iputils-ping"

missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends $missing
fi
