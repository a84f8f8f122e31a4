#!/bin/sh
# The target stage: cross-builds the module and its tests for 32-bit little-endian MIPS, runs
# the unit and dlopen tests under qemu-mipsel, and checks the shipped ipv6module.so (machine,
# needed libraries, exports, stripped size). The sanitizers, the development host and the
# suites that need the host kernel's namespaces stay on the native build.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-target-deps.sh

# QEMU_LD_PREFIX would act as qemu's -L and bring back the cross libc whose fork() children crash.
unset QEMU_LD_PREFIX

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset mipsel
cmake --build --preset mipsel -j "$jobs"
ctest --preset mipsel -j "$jobs"

echo "target module: build-mipsel/ipv6module.so"
./tests/check_artifact.sh --target build-mipsel/ipv6module.so mipsel-linux-gnu-strip
