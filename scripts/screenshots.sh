#!/bin/sh
# Makes the screenshots: the ones docs/ and the README show (docs/*.png) and the others for a
# look at the pages (tests/web/screenshots/, not kept in git), by running the browser tests
# with IPV6_WEB_DOCS and IPV6_WEB_SHOTS set; the tests' own run (./scripts/test-web.sh) writes
# none. Uses the native build in build/ as scripts/test-web.sh does. Words after the command go
# to tests/web/run.mjs (such as status.test.mjs to make only that file's screenshots).
set -eu
cd "$(dirname "$0")/.."

./scripts/install-web-deps.sh

devhost="${IPV6_DEVHOST:-$PWD/build/host/ipv6-devhost}"
if [ ! -x "$devhost" ]; then
  jobs=$(nproc 2>/dev/null || echo 2)
  [ -f build/CMakeCache.txt ] || cmake --preset native
  cmake --build --preset native -j "$jobs"
fi

mkdir -p tests/web/screenshots
unset IPV6_WEB_BASE
IPV6_DEVHOST="$devhost" IPV6_WEB_DOCS="$PWD/docs" IPV6_WEB_SHOTS="$PWD/tests/web/screenshots" \
  node tests/web/run.mjs --in-order "$@"
