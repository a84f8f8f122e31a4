#!/bin/sh
# Sets up a fresh Debian machine and runs every test: the native build (unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the dlopen test, the artefact checks, the
# development host and live-system suites), then the stages below in this order.
set -eu
cd "$(dirname "$0")/.."

# Cheap and close to the module first, the slow and the far later: the target under qemu-user
# (it builds build-mipsel/), the install of the native and that MIPS build, the booted MIPS
# system, the fuzz targets, the leak checks (on build/), the browser tests.
STAGES="target install mips-system fuzz valgrind web"

# A stage script that is not in the list would never run.
for file in scripts/test-*.sh; do
  name=${file#scripts/test-}
  name=${name%.sh}
  case " $STAGES " in
    *" $name "*) ;;
    *) echo "test.sh: $file is not in STAGES" >&2; exit 1 ;;
  esac
done

./scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset native
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

times=
for name in $STAGES; do
  echo "== scripts/test-$name.sh"
  started=$(date +%s)
  "./scripts/test-$name.sh"
  times="$times $name $(($(date +%s) - started)) s;"
done
echo "stages:$times"
echo "all tests passed"
