#!/bin/sh
# Writes the copies of the module's tables again from `ipv6-devhost schema`: web/schema.json
# (the pages' models of the writers) and the generated tables of docs/inputs.md. The docs
# test (ctest -R docs) fails while either differs from the export. Uses the native build.
set -eu
cd "$(dirname "$0")/.."
devhost="${IPV6_DEVHOST:-$PWD/build/host/ipv6-devhost}"
if [ ! -x "$devhost" ]; then
  [ -f build/CMakeCache.txt ] || cmake --preset native
  cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" --target ipv6-devhost
fi
"$devhost" schema > web/schema.json
"$devhost" schema --markdown | python3 -c '
import re, sys
begin = "<!-- made by ipv6-devhost schema --markdown: begin -->\n"
end = "<!-- made by ipv6-devhost schema --markdown: end -->"
path = "docs/inputs.md"
text = open(path, encoding="utf-8").read()
if begin not in text or end not in text:
    sys.exit("update-schema.sh: docs/inputs.md has no block of the export")
head, rest = text.split(begin, 1)
_, tail = rest.split(end, 1)
open(path, "w", encoding="utf-8").write(head + begin + sys.stdin.read() + end + tail)
'
echo "update-schema.sh: web/schema.json and docs/inputs.md written from $devhost schema"
