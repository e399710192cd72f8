#!/usr/bin/env bash
# Start-up time of the desktop program against the web view's own floor, in
# the same run under one virtual X display, each run on a fresh temporary
# home:
# - palvo: from starting the process to the page's first `bootstrap` call
#   (seen as the first read of the settings file);
# - the floor: WebKitGTK's MiniBrowser from starting the process to its
#   first request of a minimal local page (seen as the first read of a file
#   that page asks for).
# Prints every run, the medians of RUNS runs and their ratio. Builds `palvo`
# in Release (with the desktop parts) first, unless PALVO names a program.
# BASELINE names a second build of `palvo` (say, the one before a change) to
# measure in the same runs, alternating with the first (which goes first
# changes from run to run), so both meet the same load.
# Options through the environment: RUNS (10), BUILD_DIR, PALVO, BASELINE,
# MINIBROWSER.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-10}
build=${BUILD_DIR:-build/bench-desktop}
minibrowser=${MINIBROWSER:-$(ls /usr/lib/*/webkit2gtk-4.1/MiniBrowser 2>/dev/null | head -n 1)}
if [ -z "${PALVO:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPALVO_TESTS=OFF -DPALVO_BENCH=OFF -DPALVO_DESKTOP=ON >/dev/null
  cmake --build "$build" --target palvo >/dev/null
  PALVO=$build/desktop/palvo
fi
palvo=$(realpath "$PALVO")
baseline=${BASELINE:+$(realpath "$BASELINE")}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/palvo-bench-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The floor's page: the least a page can do to make a request of its own.
mkdir -p "$tmp/floor"
printf '<!DOCTYPE html><meta charset="utf-8"><title>floor</title><img src="probe.txt">\n' > "$tmp/floor/index.html"
: > "$tmp/floor/probe.txt"

cat > "$tmp/runs.sh" <<SCRIPT
set -euo pipefail
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 GTK_A11Y=none DBUS_SESSION_BUS_ADDRESS=disabled:
# One start of a palvo program (\$2) on a fresh home (\$3), printed as "\$1 ms".
measure() {
  local home=\$3
  rm -rf \$home
  mkdir -p \$home/home \$home/config \$home/state \$home/tmp
  : > \$home/config/config.toml
  printf '%s ' "\$1"
  HOME=\$home/home PALVO_CONFIG_DIR=\$home/config PALVO_STATE_DIR=\$home/state TMPDIR=\$home/tmp \
    python3 desktop/shell/startup_probe.py --watch \$home/config/config.toml --timeout 60 -- "\$2" \
    2>/dev/null | sed -n 's/^bootstrap_after_ms //p'
}
for i in \$(seq 1 $runs); do
  home=$tmp/run\$i
  mkdir -p \$home/tmp \$home/floor
  if [ -n "$baseline" ] && [ \$((i % 2)) -eq 1 ]; then measure baseline "$baseline" \$home/baseline; fi
  measure palvo "$palvo" \$home/palvo
  if [ -n "$baseline" ] && [ \$((i % 2)) -eq 0 ]; then measure baseline "$baseline" \$home/baseline; fi
  if [ -n "$minibrowser" ]; then
    printf 'floor '
    HOME=\$home/floor TMPDIR=\$home/tmp XDG_CACHE_HOME=\$home/floor/cache XDG_DATA_HOME=\$home/floor/data \
      python3 desktop/shell/startup_probe.py --watch $tmp/floor/probe.txt --timeout 60 -- \
      "$minibrowser" "file://$tmp/floor/index.html" 2>/dev/null | sed -n 's/^bootstrap_after_ms //p'
  fi
done
SCRIPT
mapfile -t lines < <(xvfb-run -a -s "-screen 0 1280x900x24" bash "$tmp/runs.sh")
median() { sort -n | awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)] }'; }
times=$(printf '%s\n' "${lines[@]}" | sed -n 's/^palvo \([0-9.]*\)$/\1/p')
floors=$(printf '%s\n' "${lines[@]}" | sed -n 's/^floor \([0-9.]*\)$/\1/p')
count=$(printf '%s' "$times" | grep -c . || true)
[ "$count" -eq "$runs" ] || { echo "only $count of $runs runs reached bootstrap" >&2; exit 1; }
med=$(printf '%s\n' "$times" | median)
echo "palvo runs (ms): $(echo $times)"
echo "palvo, start to first bootstrap call, median of $runs: ${med} ms"
if [ -n "$baseline" ]; then
  base_times=$(printf '%s\n' "${lines[@]}" | sed -n 's/^baseline \([0-9.]*\)$/\1/p')
  base_med=$(printf '%s\n' "$base_times" | median)
  echo "baseline runs (ms): $(echo $base_times)"
  echo "baseline ($baseline), median of $runs: ${base_med} ms"
fi
if [ -n "$floors" ]; then
  floor=$(printf '%s\n' "$floors" | median)
  echo "floor runs (ms): $(echo $floors)"
  echo "floor, MiniBrowser start to its page's first request, median: ${floor} ms"
  awk -v a="$med" -v b="$floor" 'BEGIN { printf "ratio palvo / floor: %.2fx (target 1.1x)\n", a / b }'
  if [ -n "$baseline" ]; then
    awk -v a="$base_med" -v b="$floor" 'BEGIN { printf "ratio baseline / floor: %.2fx\n", a / b }'
  fi
else
  echo "no MiniBrowser found (MINIBROWSER): no floor measured"
fi
