#!/bin/sh
# Leak checks on the native build (build/, made by scripts/test.sh; IPV6_BUILD_DIR names
# another): the unit tests under LeakSanitizer, forced on whatever ASAN_OPTIONS the caller has,
# and the dlopen test, which loads the shipped unsanitized module, under valgrind memcheck with
# no suppressions.
set -eu
cd "$(dirname "$0")/.."

build=${IPV6_BUILD_DIR:-build}
unit="$build/tests/ipv6_unit_tests"
dlopen="$build/tests/ipv6_dlopen_test"
for binary in "$unit" "$dlopen"; do
  if [ ! -x "$binary" ]; then
    echo "leaks: $binary is missing: build $build first (scripts/test.sh does)" >&2
    exit 1
  fi
done

# A test binary could switch the leak check off from inside; none may.
if nm "$unit" | grep -Eq ' [TD] (__asan_default_options|__lsan_is_turned_off|__lsan_default_suppressions)$'; then
  echo "leaks: $unit defines a sanitizer default that may hide leaks" >&2
  exit 1
fi

# LeakSanitizer says nothing when it cannot run (under ptrace, for one): make sure it catches a
# leak on this machine before trusting its silence.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '#include <stdlib.h>\nvoid *kept;\nint main(void) { kept = malloc(7); kept = 0; return 0; }\n' \
  >"$probe/leak.c"
${CC:-cc} -fsanitize=address -g -O0 "$probe/leak.c" -o "$probe/leak"
if ASAN_OPTIONS=detect_leaks=1 "$probe/leak" >"$probe/leak.log" 2>&1 ||
  ! grep -q "detected memory leaks" "$probe/leak.log"; then
  echo "leaks: LeakSanitizer does not work here:" >&2
  cat "$probe/leak.log" >&2
  exit 1
fi

echo "== LeakSanitizer: $unit"
ASAN_OPTIONS=detect_leaks=1 "$unit" --gtest_brief=1

echo "== valgrind memcheck: $dlopen"
valgrind --error-exitcode=1 --leak-check=full "$dlopen"
echo "leaks: none found"
