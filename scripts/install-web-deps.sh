#!/bin/sh
# Installs what the browser tests need: Debian's Chromium, Node.js and npm when they are missing,
# and the pinned test packages of tests/web (npm ci, from the committed lock file). Safe to run
# again. The tests never download a browser of their own.
set -eu
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=""
command -v chromium >/dev/null 2>&1 || [ -n "${CHROMIUM_PATH:-}" ] || missing="$missing chromium"
command -v node >/dev/null 2>&1 || missing="$missing nodejs"
command -v npm >/dev/null 2>&1 || missing="$missing npm"
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends $missing
fi

cd tests/web
npm ci --no-audit --no-fund
