#!/bin/sh
# Installs every Debian package the build, the development host and the tests need.
# Safe to run again: apt-get skips what is already installed.
set -eu

. "$(dirname "$0")/lib/apt.sh"

PKGS="build-essential cmake ninja-build pkg-config git python3 \
  libcjson-dev libmicrohttpd-dev libgtest-dev libgmock-dev libbenchmark-dev \
  clang libclang-rt-dev valgrind \
  iproute2 net-tools psmisc curl util-linux \
  wide-dhcpv6-server wide-dhcpv6-client radvd ndisc6 iputils-ping"

# shellcheck disable=SC2086 # one word per package
apt_install $PKGS
