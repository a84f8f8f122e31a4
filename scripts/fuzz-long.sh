#!/bin/sh
# The fuzz stage of the test command with a longer time per target: scripts/fuzz-long.sh SECONDS
# (default 600). The corpora grown on the way stay in build-fuzz/fuzz-run/NAME/corpus; merge the
# useful inputs back into fuzz/corpus/NAME/ by hand (libFuzzer's -merge=1 keeps the ones that add
# coverage).
set -eu
cd "$(dirname "$0")/.."
exec ./scripts/test-fuzz.sh "${1:-600}"
