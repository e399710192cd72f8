#!/usr/bin/env bash
# Start-up time of the desktop program: from starting the process to the
# page's first `bootstrap` call (seen as the first read of the settings
# file), median of RUNS runs under a virtual X display, each on a fresh
# temporary home. Builds `palvo` in Release (with the desktop parts) first.
# Options through the environment: RUNS (10), BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-10}
build=${BUILD_DIR:-build/bench-desktop}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPALVO_TESTS=OFF -DPALVO_BENCH=OFF -DPALVO_DESKTOP=ON >/dev/null
cmake --build "$build" --target palvo >/dev/null
tmp=$(mktemp -d "${TMPDIR:-/tmp}/palvo-bench-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

cat > "$tmp/runs.sh" <<SCRIPT
set -euo pipefail
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 GTK_A11Y=none DBUS_SESSION_BUS_ADDRESS=disabled:
for i in \$(seq 1 $runs); do
  home=$tmp/run\$i
  mkdir -p \$home/home \$home/config \$home/state \$home/tmp
  : > \$home/config/config.toml
  HOME=\$home/home PALVO_CONFIG_DIR=\$home/config PALVO_STATE_DIR=\$home/state TMPDIR=\$home/tmp \
    python3 desktop/shell/startup_probe.py --watch \$home/config/config.toml --timeout 60 -- "$build/desktop/palvo" \
    2>/dev/null | sed -n 's/^bootstrap_after_ms //p'
done
SCRIPT
mapfile -t times < <(xvfb-run -a -s "-screen 0 1280x900x24" bash "$tmp/runs.sh")
[ "${#times[@]}" -eq "$runs" ] || { echo "only ${#times[@]} of $runs runs reached bootstrap" >&2; exit 1; }
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
echo "runs (ms): ${times[*]}"
echo "start to first bootstrap call, median of $runs: ${median} ms (target under 500 ms)"
