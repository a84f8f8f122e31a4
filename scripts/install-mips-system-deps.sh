#!/bin/sh
# Installs what the booted MIPS system needs (scripts/test-mips-system.sh, scripts/run.sh
# --mips): the target's cross compiler and libraries (scripts/install-target-deps.sh), the
# system emulator and cpio; then fetches the guest's Debian mipsel packages (emulator/packages
# and the kernel behind linux-image-4kc-malta) with apt-get download into
# build-mips-system/guest/debs, and unpacks the ones the host is cross-built against into
# build-mips-system/guest/sysroot (the mips-system preset names it). Packages are fetched again
# only when apt offers another version.
set -eu
cd "$(dirname "$0")/.."

guest=build-mips-system/guest

./scripts/install-target-deps.sh

. scripts/lib/apt.sh

# qemu-system-mips provides qemu-system-mipsel; its ROM and display packages are only
# recommended, and the guest runs without them (-vga none, no pcnet ROM).
apt_install qemu-system-mips cpio

# The kernel moves with Debian's point releases: take the one the metapackage names now.
kernel_package() {
  apt-cache depends linux-image-4kc-malta:mipsel 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[^ ]*-4kc-malta\):mipsel$/\1/p' | head -n 1
}
kernel=$(kernel_package)
if [ -z "$kernel" ]; then
  $SUDO $APT update -q
  kernel=$(kernel_package)
fi
[ -n "$kernel" ] || { echo "no kernel package behind linux-image-4kc-malta:mipsel" >&2; exit 1; }

packages=$(sed -e 's/#.*//' emulator/packages | awk 'NF {print $1}')
sysroot_packages=$(sed -e 's/#.*//' emulator/packages | awk '$2 ~ /^sysroot/ {print $1}')

mkdir -p "$guest/debs"
debs=$(cd "$guest/debs" && pwd)

# One apt-cache call for all candidates (each call reads the whole package cache).
candidates() {
  # shellcheck disable=SC2046 # one word per package
  apt-cache policy $(for p in $kernel $packages; do echo "$p:mipsel"; done) 2>/dev/null |
    awk '/^[^ ].*:$/ {name = $1; sub(/:mipsel:$/, "", name)} /^  Candidate:/ {print name, $2}'
}

# fetch NAME VERSION: makes sure debs/ holds that version of NAME:mipsel, alone.
fetch() {
  if [ -z "$2" ] || [ "$2" = "(none)" ]; then
    echo "apt knows no version of $1:mipsel" >&2
    return 1
  fi
  for old in "$debs/$1"_*_mipsel.deb; do
    [ -e "$old" ] || continue
    if [ "$(dpkg-deb -f "$old" Version)" = "$2" ]; then return 0; fi
    rm -f "$old"
  done
  # apt-get download writes into the current folder; as root it warns that it cannot drop to
  # the _apt user for a folder that user cannot write, which is harmless here.
  (cd "$debs" && $APT download -q "$1:mipsel=$2" 2>&1 | grep -v "unsandboxed" >&2) || true
  ls "$debs/$1"_*_mipsel.deb >/dev/null 2>&1 || { echo "could not fetch $1:mipsel=$2" >&2; return 1; }
}

fetch_all() {
  candidates >"$guest/candidates"
  for p in $kernel $packages; do
    fetch "$p" "$(awk -v p="$p" '$1 == p {print $2}' "$guest/candidates")" || return 1
  done
}
if ! fetch_all; then
  # A package list older than the mirror names versions the mirror no longer has.
  $SUDO $APT update -q
  fetch_all
fi
echo "$kernel" >"$guest/kernel-package"

# The sysroot is unpacked afresh whenever its packages change.
want=$(for p in $sysroot_packages; do basename "$debs/$p"_*_mipsel.deb; done)
if [ "$(cat "$guest/sysroot.stamp" 2>/dev/null)" != "$want" ]; then
  rm -rf "$guest/sysroot" "$guest/sysroot.stamp"
  mkdir -p "$guest/sysroot"
  for p in $sysroot_packages; do dpkg-deb -x "$debs/$p"_*_mipsel.deb "$guest/sysroot"; done
  # The .pc files name /usr; here they must name the sysroot. The host links libmicrohttpd
  # dynamically, so its private requirement (gnutls, for static links only) goes, and with it
  # the need for gnutls's own development files.
  sysroot_abs=$(cd "$guest/sysroot" && pwd)
  for pc in "$guest"/sysroot/usr/lib/mipsel-linux-gnu/pkgconfig/*.pc; do
    sed -i -e "s|^prefix=/usr\$|prefix=$sysroot_abs/usr|" -e '/^Requires.private:/d' "$pc"
  done
  echo "$want" >"$guest/sysroot.stamp"
fi
