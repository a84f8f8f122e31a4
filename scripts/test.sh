#!/bin/sh
# Sets up a fresh Debian machine and runs every test: the native build (unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the dlopen test, the artefact checks, the
# development host and live-system suites) and the other stages that are present.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

for stage in scripts/test-*.sh; do
  [ -e "$stage" ] || continue
  echo "== $stage"
  "$stage"
done
echo "all tests passed"
