#!/bin/sh
# The browser stage: the IPv6 pages in headless Chromium against ipv6-devhost on the simulated
# router. Uses the native build in build/ (made by scripts/test.sh) and builds the host there
# when it is missing. With IPV6_WEB_BASE=URL the tests run against a host already serving at
# URL instead (IPV6_WEB_STORE and IPV6_WEB_ROOT name its store file and router root; see
# tests/web/lib.mjs). The files run in an order drawn from a seed (printed first); words after
# the command go to tests/web/run.mjs, such as --seed N to run an order again. Makes no
# screenshot: scripts/screenshots.sh does.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-web-deps.sh

devhost="${IPV6_DEVHOST:-$PWD/build/host/ipv6-devhost}"
if [ -z "${IPV6_WEB_BASE:-}" ] && [ ! -x "$devhost" ]; then
  jobs=$(nproc 2>/dev/null || echo 2)
  [ -f build/CMakeCache.txt ] || cmake --preset native
  cmake --build --preset native -j "$jobs"
fi

cd tests/web
IPV6_DEVHOST="$devhost" npm test -- "$@"
