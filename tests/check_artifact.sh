#!/bin/sh
# Checks a built ipv6module.so: what it exports, what it needs, and (with --target) that it is
# a 32-bit little-endian MIPS object whose stripped size is within the routers' budget of 32 KiB.
# Prints its stripped size. Its C library is glibc's libc.so.6, or with --musl musl's libc.so
# (whose loader also needs a sysv hash table).
# Usage: check_artifact.sh [--target] [--musl] MODULE.so [STRIP]
set -eu
target=0
if [ "${1:-}" = "--target" ]; then target=1; shift; fi
libc=libc.so.6
if [ "${1:-}" = "--musl" ]; then libc=libc.so; shift; fi
so="$1"
strip_tool="${2:-strip}"
fail=0

header=$(readelf -h "$so")
if [ "$target" = 1 ]; then
  echo "$header" | grep -q "Class: *ELF32" || { echo "not ELF32"; fail=1; }
  echo "$header" | grep -q "little endian" || { echo "not little endian"; fail=1; }
  echo "$header" | grep -q "Machine: *MIPS" || { echo "not MIPS"; fail=1; }
fi

needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
echo "NEEDED: $needed"
for lib in $needed; do
  case "$lib" in
    "$libc"|libcjson.so.1) ;;
    *) echo "unexpected NEEDED library: $lib"; fail=1 ;;
  esac
done
# musl's loader finds symbols only through a sysv hash table: it crashes on a MIPS object that
# has only the GNU one (MIPS_XHASH, from --hash-style=gnu).
if [ "$libc" = libc.so ] && ! readelf -d "$so" | grep -q '(HASH)'; then
  echo "no sysv hash table (DT_HASH), the only one musl's loader reads"
  fail=1
fi

exports=$(readelf --dyn-syms -W "$so" | awk '$1 ~ /^[0-9]+:$/ && $5 != "LOCAL" && $7 != "UND" && $8 != "" {print $8}' \
  | sed 's/@.*//' | grep -v '^$' | sort | tr '\n' ' ')
# The names the version script makes global, one "name;" a line between "global:" and "local:".
exports_map="$(dirname "$0")/../module/exports.map"
want=$(sed -n '/global:/,/local:/s/^ *\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' "$exports_map" \
  | sort | tr '\n' ' ')
if [ -z "$want" ]; then
  echo "no global names in $exports_map"
  fail=1
fi
echo "exports: $exports"
if [ "$exports" != "$want" ]; then
  echo "exports differ from: $want"
  fail=1
fi

tmp=$(mktemp)
cp "$so" "$tmp"
"$strip_tool" "$tmp"
size=$(wc -c < "$tmp")
rm -f "$tmp"
budget=32768
echo "stripped size: $size bytes (budget $budget)"
if [ "$target" = 1 ] && [ "$size" -gt "$budget" ]; then
  echo "the stripped module is over its budget by $((size - budget)) bytes"
  fail=1
fi

exit $fail
