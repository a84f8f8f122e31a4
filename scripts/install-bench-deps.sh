#!/bin/sh
# Installs the Debian packages that scripts/bench.sh needs beyond scripts/install-deps.sh: the
# HTTP load generator. Safe to run again: apt-get skips what is already installed.
set -eu

. "$(dirname "$0")/lib/apt.sh"

PKGS="wrk"

# shellcheck disable=SC2086 # one word per package
apt_install $PKGS
