#!/bin/sh
# The install step as a firmware build runs it: `cmake --install BUILD --prefix /usr` into a
# DESTDIR, for the native build (build/) and the MIPS one (build-mipsel/), with and without
# --strip. The tree must hold ipv6module.so alone, in the module folder that the build's
# IPV6_MODULE_INSTALL_DIR names; --strip must strip it, and the stripped one must pass the
# artefact checks (tests/check_artifact.sh: machine, needed libraries, exports, stack, size
# budget).
# Builds the two when they are missing.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-target-deps.sh
work=$(mktemp -d /tmp/ipv6-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

for preset in native mipsel; do
  case $preset in
    native) build=build strip=strip target= ;;
    mipsel) build=build-mipsel strip=mipsel-linux-gnu-strip target=--target ;;
  esac
  [ -f "$build/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target ipv6module >/dev/null
  folder=$(sed -n 's/^IPV6_MODULE_INSTALL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
  budget=$(sed -n 's/^IPV6_MODULE_SIZE_BUDGET:[A-Z]*=//p' "$build/CMakeCache.txt")
  module=usr/$folder/ipv6module.so
  # Every folder on the way to the module, and the module: nothing else.
  want=$(
    d=usr/$folder
    while [ "$d" != . ]; do
      echo "./$d"
      d=$(dirname "$d")
    done
    echo "./$module"
  )
  want=$(echo "$want" | LC_ALL=C sort)

  for how in plain strip; do
    dest=$work/$preset-$how
    opts=
    [ "$how" = strip ] && opts=--strip
    # shellcheck disable=SC2086 # no option or one
    DESTDIR=$dest cmake --install "$build" --prefix /usr $opts >"$work/install.log" 2>&1 ||
      { fail "$preset: cmake --install $opts failed"; cat "$work/install.log"; continue; }
    tree=$(cd "$dest" && find . -mindepth 1 | LC_ALL=C sort)
    if [ "$tree" = "$want" ]; then
      echo "ok: $preset $how install: /$module alone"
    else
      fail "$preset $how install holds: $(echo "$tree" | tr '\n' ' ') (want: $(echo "$want" | tr '\n' ' '))"
      continue
    fi
    symbols=no
    readelf -S "$dest/$module" | grep -q '\.symtab' && symbols=yes
    case $how-$symbols in
      plain-yes) echo "ok: $preset: without --strip the installed module keeps its symbols" ;;
      strip-no) echo "ok: $preset: --strip strips the installed module" ;;
      *) fail "$preset $how install: symbol table present: $symbols" ;;
    esac
  done
  if [ -f "$work/$preset-strip/$module" ]; then
    # shellcheck disable=SC2086 # no option or one, no budget or one
    ./tests/check_artifact.sh $target ${budget:+--budget "$budget"} "$work/$preset-strip/$module" "$strip" ||
      fail "$preset: the installed module fails the artefact checks"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "install: $failures FAILED"
  exit 1
fi
echo "install: both builds install the module alone"
