#!/usr/bin/env bash
# Compares the whole-tree measurement of a scan (palvo_measure, Release) with
# du -s and gdu -n on one seeded tree, warm cache, same run; prints ratios.
set -euo pipefail
cd "$(dirname "$0")/.."

files=${FILES:-200000}
folders=${FOLDERS:-20000}
seed=${SEED:-42}
runs=${RUNS:-5}
source bench/common.sh

build_bench_targets palvo_measure palvo_make_tree

tree="$tmp/tree"
made=$("$build/bench/palvo_make_tree" "$tree" "$files" "$folders" "$seed")
echo "== tree: $made"

# Write the new tree out first, so that no flush runs during the timings.
sync

have_gdu=1
command -v gdu >/dev/null 2>&1 || have_gdu=0

palvo=("$build/bench/palvo_measure" "$tree")
palvo_one=("$build/bench/palvo_measure" --one-thread "$tree")
du_cmd=(du -s "$tree")
gdu_cmd=(gdu -n -p -c -s "$tree")

# Warm the cache: every tool once, untimed.
"${palvo[@]}" >/dev/null
"${du_cmd[@]}" >/dev/null
if [ "$have_gdu" = 1 ]; then "${gdu_cmd[@]}" >/dev/null; fi

measured=$("${palvo[@]}")
echo "== palvo: $(cut -f1-4 <<<"$measured")"
# The same numbers as the generator's: its files and bytes (links count
# nothing), its folders plus the root.
read -r made_files _ made_folders _ _ _ made_bytes _ <<<"${made//,/}"
read -r _ got_files _ got_folders _ got_bytes _ <<<"$measured"
if [ "$got_files" != "$made_files" ] || [ "$got_folders" != $((made_folders + 1)) ] || [ "$got_bytes" != "$made_bytes" ]; then
  echo "measurement disagrees with the generated tree" >&2
  exit 1
fi
echo "== du -s: $("${du_cmd[@]}" | cut -f1) KiB (folders' own blocks and hard links counted once)"

t_palvo=$(median_time "${palvo[@]}")
t_one=$(median_time "${palvo_one[@]}")
t_du=$(median_time "${du_cmd[@]}")
t_gdu=""
if [ "$have_gdu" = 1 ]; then t_gdu=$(median_time "${gdu_cmd[@]}"); fi

cores=$(nproc)
echo "== median of $runs runs, warm cache, $cores processors"
printf '%-28s %9.3f s\n' "palvo_measure (pool)" "$t_palvo"
printf '%-28s %9.3f s\n' "palvo_measure --one-thread" "$t_one"
printf '%-28s %9.3f s\n' "du -s" "$t_du"
if [ -n "$t_gdu" ]; then printf '%-28s %9.3f s\n' "gdu -n" "$t_gdu"; fi
awk -v p="$t_palvo" -v o="$t_one" -v d="$t_du" -v g="$t_gdu" -v c="$cores" 'BEGIN {
  printf "ratio du / palvo:            %6.2f  (target >= %.1f, half the processors)\n", d / p, c / 2
  if (g != "") printf "ratio gdu / palvo:           %6.2f  (target >= 1.0)\n", g / p
  printf "ratio one thread / pool:     %6.2f\n", o / p
}'
