#!/usr/bin/env bash
# Measures and removes a chain of folders far deeper than real trees
# (palvo_deep_tree, Release) against du -s and rm -rf on the same chain, and
# prints time and peak memory of each with the ratios. Options: LEVELS
# (30000), BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

levels=${LEVELS:-30000}
runs=1
source bench/common.sh

build_bench_targets palvo_deep_tree
tool="$build/bench/palvo_deep_tree"

# Seconds and peak KiB of one command, as "SECONDS KIB".
timed() {
  /usr/bin/time -f '%e %M' -o "$tmp/time" "$@" >/dev/null
  cat "$tmp/time"
}

"$tool" make "$tmp/chain" "$levels"
sync
echo "== chain of $levels folders"
read -r palvo_measure_s palvo_measure_kib <<<"$(timed "$tool" measure "$tmp/chain")"
read -r du_s du_kib <<<"$(timed du -s "$tmp/chain")"
read -r palvo_remove_s palvo_remove_kib <<<"$(timed "$tool" remove "$tmp/chain")"
"$tool" make "$tmp/chain" "$levels"
sync
read -r rm_s rm_kib <<<"$(timed rm -rf "$tmp/chain")"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
printf '%-16s %8s s %10s KiB\n' "palvo measure" "$palvo_measure_s" "$palvo_measure_kib"
printf '%-16s %8s s %10s KiB\n' "du -s" "$du_s" "$du_kib"
printf '%-16s %8s s %10s KiB\n' "palvo remove" "$palvo_remove_s" "$palvo_remove_kib"
printf '%-16s %8s s %10s KiB\n' "rm -rf" "$rm_s" "$rm_kib"
echo "== measure / du: time $(ratio "$palvo_measure_s" "$du_s"), memory $(ratio "$palvo_measure_kib" "$du_kib")"
echo "== remove / rm: time $(ratio "$palvo_remove_s" "$rm_s"), memory $(ratio "$palvo_remove_kib" "$rm_kib")"
