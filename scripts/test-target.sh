#!/bin/sh
# The target stage: cross-builds the module and its tests for 32-bit little-endian MIPS, also
# with the module in MIPS16e and with musl as the C library, runs the unit and dlopen tests of
# each under qemu-mipsel, and checks each ipv6module.so (machine, needed libraries, exports,
# stripped size). The sanitizers, the development host and the
# suites that need the host kernel's namespaces stay on the native build.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-target-deps.sh

# QEMU_LD_PREFIX would act as qemu's -L and bring back the cross libc whose fork() children crash.
unset QEMU_LD_PREFIX

jobs=$(nproc 2>/dev/null || echo 2)
# The shipped build, the one with the module in MIPS16e (IPV6_MIPS16), whose tests run its
# compressed code under qemu-mipsel too, and the one for musl (its programs run on musl's loader,
# its cJSON and GoogleTest from build-mipsel-musl/deps).
for preset in mipsel mipsel-mips16 mipsel-musl; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "target module: build-mipsel/ipv6module.so"
./tests/check_artifact.sh --target build-mipsel/ipv6module.so mipsel-linux-gnu-strip
echo "target module in MIPS16e: build-mipsel-mips16/ipv6module.so"
./tests/check_artifact.sh --target build-mipsel-mips16/ipv6module.so mipsel-linux-gnu-strip
echo "target module for musl: build-mipsel-musl/ipv6module.so"
./tests/check_artifact.sh --target --musl build-mipsel-musl/ipv6module.so mipsel-linux-gnu-strip
