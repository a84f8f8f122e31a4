#!/bin/sh
# Checks a built ipv6module.so: what it exports, what it needs, that its stack is not executable,
# and (with --target) that it is a 32-bit little-endian MIPS object. Prints its stripped size and
# its stack flags; with --budget, fails when the stripped size is over BYTES. Its C library is
# glibc's libc.so.6, or with --musl musl's libc.so (whose loader also needs a sysv hash table).
# Usage: check_artifact.sh [--target] [--musl] [--budget BYTES] MODULE.so [STRIP]
set -eu
target=0
budget=
libc=libc.so.6
while [ $# -gt 0 ]; do
  case "$1" in
    --target) target=1; shift ;;
    --musl) libc=libc.so; shift ;;
    --budget)
      budget="${2:-}"
      case "$budget" in '' | *[!0-9]*) echo "--budget needs a number of bytes" >&2; exit 2 ;; esac
      shift 2 ;;
    *) break ;;
  esac
done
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

# A library whose PT_GNU_STACK is executable, or that has none (MIPS loaders then take the stack
# as executable), makes the stack of every process that loads it executable; glibc 2.41 and
# later refuse to dlopen it at all. The flags are the columns between the sizes and the alignment
# ("RW", "RWE", or "R E" with a blank).
stack=$(readelf -lW "$so" | awk '$1 == "GNU_STACK" { f = ""; for (i = 7; i < NF; i++) f = f $i; print f }')
echo "stack: ${stack:-no PT_GNU_STACK}"
case "$stack" in
  '') echo "no PT_GNU_STACK: the stack of a process that loads the module becomes executable"; fail=1 ;;
  *E*) echo "the stack is executable: a start file or object without the non-executable stack note was linked in"; fail=1 ;;
esac

tmp=$(mktemp)
cp "$so" "$tmp"
"$strip_tool" "$tmp"
size=$(wc -c < "$tmp")
rm -f "$tmp"
if [ -n "$budget" ]; then
  echo "stripped size: $size bytes (budget $budget)"
  if [ "$size" -gt "$budget" ]; then
    echo "the stripped module is over its budget by $((size - budget)) bytes"
    fail=1
  fi
else
  echo "stripped size: $size bytes"
fi

exit $fail
