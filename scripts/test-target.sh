#!/bin/sh
# The target stage: cross-builds the module and its tests for 32-bit little-endian MIPS, also
# with the module in MIPS16e and with musl as the C library, runs the unit and dlopen tests of
# each under qemu-mipsel, and checks each ipv6module.so (machine, needed libraries, exports,
# stack, stripped size against its budget). The sanitizers, the development host and the suites
# that need the host kernel's namespaces stay on the native build.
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

# The artefact check of each preset's module, against the budget its build holds it to
# (IPV6_MODULE_SIZE_BUDGET); every module is reported before the stage fails.
failed=
for preset in mipsel mipsel-mips16 mipsel-musl; do
  budget=$(sed -n 's/^IPV6_MODULE_SIZE_BUDGET:[A-Z]*=//p' "build-$preset/CMakeCache.txt")
  libc=
  if [ "$preset" = mipsel-musl ]; then libc=--musl; fi
  echo "target module ($preset): build-$preset/ipv6module.so"
  ./tests/check_artifact.sh --target $libc ${budget:+--budget "$budget"} \
    "build-$preset/ipv6module.so" mipsel-linux-gnu-strip || failed="$failed $preset"
done
if [ -n "$failed" ]; then
  echo "target: the artefact check fails for:$failed"
  exit 1
fi
