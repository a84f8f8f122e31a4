#!/bin/sh
# Installs what the IPv6 pages and their browser tests need: Node.js and npm (and, unless
# --pages, Debian's Chromium) when they are missing; the pages' own libraries into
# web/node_modules/ (served by the host with the pages) and the test packages into
# tests/web/node_modules/, each with npm ci from its committed lock file. Safe to run again.
# The tests never download a browser of their own.
#   --pages   only what serving the pages needs (scripts/run.sh)
set -eu
cd "$(dirname "$0")/.."

pages_only=""
if [ "${1:-}" = "--pages" ]; then pages_only=1; fi

. scripts/lib/apt.sh

missing=""
if [ -z "$pages_only" ]; then
  command -v chromium >/dev/null 2>&1 || [ -n "${CHROMIUM_PATH:-}" ] || missing="$missing chromium"
fi
command -v node >/dev/null 2>&1 || missing="$missing nodejs"
command -v npm >/dev/null 2>&1 || missing="$missing npm"
# shellcheck disable=SC2086 # one word per package
if [ -n "$missing" ]; then apt_install $missing; fi

# npm ci starts from an empty node_modules each time; skip it while the installed tree is the
# one the lock file names, so a restart of the host does not reinstall.
install_dir() {
  if [ -f "$1/node_modules/.package-lock.json" ] &&
     cmp -s "$1/package-lock.json" "$1/node_modules/.installed-lock.json" 2>/dev/null; then
    return 0
  fi
  (cd "$1" && npm ci --no-audit --no-fund && cp package-lock.json node_modules/.installed-lock.json)
}

install_dir web
if [ -z "$pages_only" ]; then install_dir tests/web; fi
