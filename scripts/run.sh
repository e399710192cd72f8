#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALVO_TESTS=OFF -DPALVO_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
if [ -x "$build/desktop/palvo" ]; then
  exec "$build/desktop/palvo" "$@"
fi
echo "Built everything in $build; the desktop program is not part of the build yet."
