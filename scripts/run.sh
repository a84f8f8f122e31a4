#!/bin/sh
# Sets up a fresh Debian machine, builds, and starts the development host on the simulated
# router. Options go to `ipv6-devhost serve` (for example --listen 127.0.0.1:9000, --reset).
# The store and the router copy live in .devhost/ of the repository; saves survive restarts.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
# The pages load their address parser from web/node_modules/.
./scripts/install-web-deps.sh --pages

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target ipv6-devhost

echo "Starting the development host; open the address it prints (http://127.0.0.1:8080/ by default)."
exec build/host/ipv6-devhost serve "$@"
