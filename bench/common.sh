# Shared by the comparison scripts: the Release build of the bench tools, a
# scratch folder removed at exit, and the median wall time of a command.
# Source it from the repository root after setting `runs`.

build=${BUILD_DIR:-build/bench-release}

# Configures the Release build and builds the given targets.
build_bench_targets() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPALVO_TESTS=OFF -DPALVO_DESKTOP=OFF -DPALVO_BENCH=ON >/dev/null
  cmake --build "$build" --target "$@" >/dev/null
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/palvo-bench-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# With COLD=1 every timed run starts on a cold cache (as root: the kernel's
# caches are dropped before it; this slows everything else on the machine).
cold=${COLD:-0}
if [ "$cold" = 1 ] && ! [ -w /proc/sys/vm/drop_caches ]; then
  echo "COLD=1 needs to write /proc/sys/vm/drop_caches (run as root)" >&2
  exit 1
fi
cache_state() { if [ "$cold" = 1 ]; then echo "cold cache"; else echo "warm cache"; fi; }

# The median wall time, in seconds, of $runs runs of the command.
median_time() {
  local times=() start end
  for ((i = 0; i < runs; i++)); do
    if [ "$cold" = 1 ]; then sync; echo 3 > /proc/sys/vm/drop_caches; fi
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    end=$EPOCHREALTIME
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}
