#!/usr/bin/env bash
# Compares the storage tree (depth 1 and 3) with du -s and gdu -n, and the
# largest-files list with find -size, on one seeded tree, warm cache (cold
# with COLD=1, as root), same run; prints the times and ratios.
set -euo pipefail
cd "$(dirname "$0")/.."

files=${FILES:-200000}
folders=${FOLDERS:-20000}
seed=${SEED:-42}
runs=${RUNS:-5}
source bench/common.sh

build_bench_targets palvo_make_tree palvo_engine_bench
make_tree="$build/bench/palvo_make_tree"
engine_bench="$build/bench/palvo_engine_bench"

tree="$tmp/tree"
echo "== tree: $("$make_tree" "$tree" "$files" "$folders" "$seed")"

have_gdu=1
command -v gdu >/dev/null 2>&1 || have_gdu=0

explore1=("$engine_bench" explore "$tree" 1)
explore3=("$engine_bench" explore "$tree" 3)
levels3=("$engine_bench" explore-levels "$tree" 3)
largest=("$engine_bench" largest "$tree" 40 1000000)
du_cmd=(du -s "$tree")
gdu_cmd=(gdu -n -p -c -s "$tree")
find_cmd=(find "$tree" -type f -size +999999c)

# Warm the cache: every tool once, untimed.
"${explore1[@]}" >/dev/null
"${largest[@]}" >/dev/null
"${du_cmd[@]}" >/dev/null
"${find_cmd[@]}" >/dev/null
if [ "$have_gdu" = 1 ]; then "${gdu_cmd[@]}" >/dev/null; fi

echo "== explore depth 1: $("${explore1[@]}")"
echo "== explore depth 3: $("${explore3[@]}")"
echo "== largest files:   $("${largest[@]}"); find lists $("${find_cmd[@]}" | wc -l) files of 1,000,000 bytes or more"

t_e1=$(median_time "${explore1[@]}")
t_e3=$(median_time "${explore3[@]}")
t_l3=$(median_time "${levels3[@]}")
t_lf=$(median_time "${largest[@]}")
t_du=$(median_time "${du_cmd[@]}")
t_find=$(median_time "${find_cmd[@]}")
t_gdu=""
if [ "$have_gdu" = 1 ]; then t_gdu=$(median_time "${gdu_cmd[@]}"); fi

echo "== median of $runs runs, $(cache_state), $(nproc) processors"
printf '%-36s %9.3f s\n' "explore depth 1" "$t_e1"
printf '%-36s %9.3f s\n' "explore depth 3" "$t_e3"
printf '%-36s %9.3f s\n' "depth 3, each level measured again" "$t_l3"
printf '%-36s %9.3f s\n' "largest_files (40, >= 1,000,000)" "$t_lf"
printf '%-36s %9.3f s\n' "du -s" "$t_du"
if [ -n "$t_gdu" ]; then printf '%-36s %9.3f s\n' "gdu -n" "$t_gdu"; fi
printf '%-36s %9.3f s\n' "find -size +999999c" "$t_find"
awk -v e1="$t_e1" -v e3="$t_e3" -v l3="$t_l3" -v lf="$t_lf" -v d="$t_du" -v g="$t_gdu" -v f="$t_find" 'BEGIN {
  printf "ratio du / explore depth 1:         %6.2f\n", d / e1
  printf "ratio du / explore depth 3:         %6.2f\n", d / e3
  if (g != "") {
    printf "ratio gdu / explore depth 1:        %6.2f\n", g / e1
    printf "ratio gdu / explore depth 3:        %6.2f\n", g / e3
  }
  printf "ratio level by level / one walk (3): %5.2f\n", l3 / e3
  printf "ratio find / largest_files:         %6.2f\n", f / lf
}'
