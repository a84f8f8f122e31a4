#!/bin/sh
# Builds the libFuzzer targets with clang in build-fuzz and runs every target that has a seed
# corpus in fuzz/corpus/NAME/ for a bounded time (20 s, or the seconds given as the argument),
# side by side, each on a copy of its corpus. Any crash, sanitizer report, leak, timeout or broken
# invariant fails the stage; the input that found it is kept under build-fuzz/fuzz-run/NAME/.
set -eu
cd "$(dirname "$0")/.."

seconds=${1:-20}
build="build-fuzz"
run="$build/fuzz-run"
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

rm -rf "$run"
mkdir -p "$run"
names=""
pids=""
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  binary=$(find "$build/fuzz" -type f -name "$name" -perm -u+x | head -n 1)
  if [ -z "$binary" ]; then
    echo "fuzz: no target $name was built for fuzz/corpus/$name" >&2
    exit 1
  fi
  dir="$run/$name"
  mkdir -p "$dir/corpus" "$dir/findings" "$dir/tmp"
  cp "$corpus"* "$dir/corpus/"
  dict=""
  if [ -f "fuzz/dict/$name.dict" ]; then dict="-dict=fuzz/dict/$name.dict"; fi
  # shellcheck disable=SC2086 # $dict is one option or nothing
  TMPDIR="$dir/tmp" "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/findings/" $dict "$dir/corpus" \
    >"$dir/log" 2>&1 &
  names="$names $name"
  pids="$pids $!"
done

failed=0
# shellcheck disable=SC2086 # one word per process id
set -- $pids
for name in $names; do
  pid=$1
  shift
  status=0
  wait "$pid" || status=$?
  dir="$run/$name"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$dir/findings")" ]; then
    failed=1
    echo "fuzz: $name FOUND SOMETHING (exit status $status); log $dir/log" >&2
    tail -n 60 "$dir/log" >&2
    for finding in "$dir/findings/"*; do
      [ -e "$finding" ] || continue
      echo "fuzz: reproduce with: $build/fuzz/$name $finding" >&2
    done
  else
    echo "fuzz: $name ran ${runs:-?} inputs in ${seconds} s, found nothing"
  fi
done
exit "$failed"
