#!/bin/sh
# Installs what the 32-bit little-endian MIPS build and its emulated tests need: the cross
# compiler, qemu-user, and the target's own cJSON, GoogleTest and C++ runtime as multiarch
# packages. Quiet and quick when everything is already there.
set -eu

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

PKGS="g++-mipsel-linux-gnu binutils-mipsel-linux-gnu qemu-user \
  libcjson-dev:mipsel libgtest-dev:mipsel libstdc++6:mipsel"

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=""
for p in $PKGS; do
  installed "$p" || missing="$missing $p"
done
[ -n "$missing" ] || exit 0

if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
  $SUDO dpkg --add-architecture mipsel
fi
$SUDO apt-get update -q
if ! $SUDO apt-get install -y -q --no-install-recommends $missing; then
  # Multiarch libraries must come from the same libc6 build as the host's; when apt cannot
  # resolve that on its own, pin libc6:mipsel to the host's version first.
  host_libc=$(dpkg-query -W -f='${Version}' libc6)
  $SUDO apt-get install -y -q --no-install-recommends "libc6:mipsel=$host_libc"
  $SUDO apt-get install -y -q --no-install-recommends $missing
fi
