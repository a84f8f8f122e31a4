#!/bin/sh
# Makes the booted MIPS system: cross-builds the module, its unit and dlopen tests and the
# development host with its tests (the mips-system preset, build-mips-system/), then the kernel
# and an initramfs (newc cpio, gzip -1) of the mipsel packages that
# scripts/install-mips-system-deps.sh fetched into build-mips-system/guest/debs and of the
# programs just built. Programs that find files by their build path (the dlopen test, the host's
# module, sim/ and web/, the unit tests' docs/inputs.md) find them at the same absolute paths in the guest: the image holds the
# build folder and the source folders it needs under their own paths.
#
# Usage: emulator/build-guest.sh   (leaves build-mips-system/guest/vmlinuz and initramfs.gz)
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=$src/build-mips-system
guest=$build/guest
cd "$src"

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset mips-system >/dev/null
cmake --build --preset mips-system -j "$jobs" --target ipv6module ipv6_unit_tests \
  ipv6_dlopen_test ipv6-devhost ipv6_host_tests

strip=mipsel-linux-gnu-strip
debs=$guest/debs

# The kernel's ELF image and the modules the guest loads (its network card, the bridge, a dummy
# port for the bridge, veth pairs for the scenario's namespaces, PPP and PPPoE for pppd, sit for
# the 6to4 tunnel), unpacked once per kernel package and list of modules.
kernel_deb=$(ls "$debs/$(cat "$guest/kernel-package")"_*_mipsel.deb)
modules="mii pcnet32 llc stp bridge dummy veth slhc ppp_generic ppp_async pppox pppoe tunnel4 ip_tunnel sit"
stamp="$(basename "$kernel_deb") $modules"
if [ "$(cat "$guest/kernel.stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$guest/kernel" "$guest/kernel.stamp"
  mkdir -p "$guest/kernel"
  # One pattern a module, for tar and not for the shell.
  set -f
  # shellcheck disable=SC2046
  dpkg-deb --fsys-tarfile "$kernel_deb" |
    tar -x -C "$guest/kernel" --wildcards './boot/vmlinuz-*' $(for m in $modules; do echo "*/$m.ko"; done)
  set +f
  echo "$stamp" >"$guest/kernel.stamp"
fi
cp "$guest"/kernel/boot/vmlinuz-* "$guest/vmlinuz"

root=$guest/root
rm -rf "$root"
mkdir -p "$root"
sed -e 's/#.*//' "$src/emulator/packages" | awk 'NF && $2 != "sysroot-only" {print $1, $2}' >"$guest/unpack"
while read -r p only; do
  case $only in
    /*)
      rm -rf "$guest/one" && mkdir -p "$guest/one" && dpkg-deb -x "$debs/$p"_*_mipsel.deb "$guest/one" &&
        mkdir -p "$root$(dirname "$only")" && cp -p "$guest/one$only" "$root$only" || exit 1
      rm -rf "$guest/one"
      ;;
    *) dpkg-deb -x "$debs/$p"_*_mipsel.deb "$root" || exit 1 ;;
  esac
done <"$guest/unpack"
# Nothing in the guest reads documentation, and every megabyte is unpacked at each boot.
# Nor converts character sets (gconv is 20 MB).
for d in usr/share/doc usr/share/man usr/share/locale usr/share/lintian \
  usr/lib/mipsel-linux-gnu/gconv usr/lib/python3.11/ensurepip usr/lib/python3.11/idlelib \
  usr/lib/python3.11/pydoc_data usr/lib/python3.11/lib2to3; do
  rm -rf "${root:?}/$d"
done
# Python compiles each module it imports when no bytecode is there, which under emulation costs
# more than the host's HTTP tests themselves. Bytecode depends only on Python's version, so this
# machine's Python of that version compiles it here when there is one.
python=$(basename "$(ls -d "$root"/usr/lib/python3.* | head -n 1)")
if command -v "$python" >/dev/null 2>&1; then
  "$python" -m compileall -q -j 4 -s "$root" -p / "$root/usr/lib/$python" >/dev/null
else
  echo "guest: no $python here; the guest compiles its Python modules at each start" >&2
fi
# dash's maintainer script would make these links, and nothing here runs maintainer scripts.
ln -sf dash "$root/bin/sh"
ln -sf python3.11 "$root/usr/bin/python3"
for d in proc sys dev tmp root sbin usr/sbin var/run var/lib/dhcpv6 var/log var/lock lib/modules; do
  mkdir -p "$root/$d"
done
chmod 1777 "$root/tmp"
find "$guest/kernel/lib" -name '*.ko' -exec cp {} "$root/lib/modules/" \;

# The programs under test, stripped (the module as it ships), at their build paths.
for f in ipv6module.so tests/ipv6_unit_tests tests/ipv6_dlopen_test host/ipv6-devhost \
  host/ipv6_host_tests; do
  mkdir -p "$root$build/$(dirname "$f")"
  "$strip" -o "$root$build/$f" "$build/$f"
done
mkdir -p "$root$src/host/tests" "$root$src/docs"
cp -r "$src/sim" "$src/web" "$root$src/"
# The unit tests hold the writers' tables of variables to it.
cp "$src/docs/inputs.md" "$root$src/docs/"
cp "$src"/host/tests/*.py "$root$src/host/tests/"
# What the host's suites and the live scenario share; the one launcher of the host in it is the
# lab's (scripts/lab/, copied below).
mkdir -p "$root$src/tests"
cp "$src/tests/devhost.py" "$root$src/tests/"
# The pages load their libraries from web/node_modules/ (scripts/install-web-deps.sh).
[ -d "$src/web/node_modules" ] || echo "guest: no web/node_modules: the pages will lack their libraries" >&2

# The router's init script, the lab's runtime and the live helpers, the same files the namespace
# router runs.
mkdir -p "$root$src/tests/live" "$root$src/scripts"
cp -r "$src/router" "$root$src/"
cp -r "$src/scripts/lab" "$root$src/scripts/"
cp "$src"/tests/live/*.sh "$src"/tests/live/*.py "$root$src/tests/live/"
chmod 755 "$root$src/router/init.sh" "$root$src/router/dhcp6c-script.sh"
# PPPoE and the tunnel against an ISP end in the guest (tests/guest/); pppd runs the router's
# IPv6-up hook from Debian's /etc/ppp/ipv6-up, which runs /etc/ppp/ipv6-up.d.
mkdir -p "$root$src/tests/guest" "$root/etc/ppp/ipv6-up.d"
cp "$src"/tests/guest/*.sh "$root$src/tests/guest/"
chmod 755 "$root$src/router/ppp-ipv6-up"
ln -sf "$src/router/ppp-ipv6-up" "$root/etc/ppp/ipv6-up.d/router-wan"
cp "$src/emulator/init" "$root/init"
# The ISP end of run.sh --mips (PPPoE on the WAN).
mkdir -p "$root$src/emulator"
cp "$src/emulator/isp-end.sh" "$root$src/emulator/"
chmod 755 "$root/init"
cat >"$root/etc/ipv6-guest.conf" <<EOF
SOURCE=$src
BUILD=$build
EOF
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\n' >"$root/etc/group"

(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) |
  gzip -1 >"$guest/initramfs.gz"
echo "guest: $guest/vmlinuz, $guest/initramfs.gz ($(du -k "$guest/initramfs.gz" | cut -f1) KiB)"
