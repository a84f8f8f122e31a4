#!/bin/sh
# Installs what the 32-bit little-endian MIPS build and its emulated tests need: the cross
# compiler, qemu-user, and the target's own cJSON, GoogleTest and C++ runtime as multiarch
# packages; then what the musl build needs (scripts/install-musl-deps.sh). Quiet and quick when
# everything is already there.
set -eu

. "$(dirname "$0")/lib/apt.sh"

PKGS="g++-mipsel-linux-gnu binutils-mipsel-linux-gnu qemu-user \
  libcjson-dev:mipsel libgtest-dev:mipsel libstdc++6:mipsel"

install_multiarch() {
  if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
    $SUDO dpkg --add-architecture mipsel
  fi
  # shellcheck disable=SC2086 # one word per package
  if ! apt_install $PKGS; then
    # Multiarch libraries must come from the same libc6 build as the host's; when apt cannot
    # resolve that on its own, pin libc6:mipsel to the host's version first.
    host_libc=$(dpkg-query -W -f='${Version}' libc6)
    $SUDO $APT install -y -q --no-install-recommends "libc6:mipsel=$host_libc"
    # shellcheck disable=SC2086 # one word per package
    apt_install $PKGS
  fi
}
# shellcheck disable=SC2086 # one word per package
[ -z "$(missing_packages $PKGS)" ] || install_multiarch

"$(dirname "$0")/install-musl-deps.sh"
