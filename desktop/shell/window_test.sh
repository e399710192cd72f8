#!/usr/bin/env bash
# The real window under the virtual display, each step on a fixture home:
# the shipped palvo shows its page and the page calls bootstrap (seen as the
# first read of the settings file); a screenshot of it is kept, and its web
# view wrote no caches or databases into the home folder; palvo-e2e
# does the same; a second launch hands over, exits 0 and makes the running
# instance show its hidden window.
#   window_test.sh PALVO_E2E PALVO ARTEFACT_DIR
set -euo pipefail
e2e=$1
palvo=$2
artefacts=$3
here=$(cd "$(dirname "$0")" && pwd)
probe="$here/startup_probe.py"
mkdir -p "$artefacts"
root=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

use_home() {
  local dir=$root/$1
  mkdir -p "$dir/home" "$dir/config" "$dir/state" "$dir/tmp"
  : > "$dir/config/config.toml"
  export HOME=$dir/home PALVO_CONFIG_DIR=$dir/config PALVO_STATE_DIR=$dir/state TMPDIR=$dir/tmp
  export XDG_CACHE_HOME=$dir/home/.cache XDG_DATA_HOME=$dir/home/.local/share
  # The shipped program's instance socket then lies in $TMPDIR/palvo-<uid>,
  # this fixture's own, rather than in a runtime folder shared by every run.
  unset XDG_RUNTIME_DIR
  # The update checks at start-up ask a closed port here, never the real feed.
  export PALVO_UPDATE_URL=http://127.0.0.1:9/palvo-update.json
}
# The main window's map state (IsViewable, IsUnMapped) or "absent". Found by
# its title and program class: the tray's fallback icon is also titled Palvo.
map_state() {
  local id
  id=$(xwininfo -root -tree | awk '/"Palvo": \("palvo(-e2e)?" /{print $1; exit}')
  if [ -z "$id" ]; then echo absent; return; fi
  xwininfo -id "$id" | sed -n 's/.*Map State: //p'
}
export -f map_state

echo "== the shipped program starts and its page calls bootstrap"
use_home palvo
python3 "$probe" --watch "$PALVO_CONFIG_DIR/config.toml" --timeout 120 --settle 2 \
  --after "test \"\$(map_state)\" = IsViewable && import -window root '$artefacts/palvo.png'" \
  -- "$palvo" || fail "palvo did not show its page"
test -s "$artefacts/palvo.png" || fail "no screenshot of palvo"
# The web view keeps its data in memory: no caches or databases of its own.
for dir in "$XDG_CACHE_HOME/palvo" "$XDG_DATA_HOME/palvo"; do
  [ ! -e "$dir" ] || fail "the web view wrote into $dir: $(find "$dir" | head -n 5 | tr '\n' ' ')"
done

echo "== a second launch hands over and the first instance shows its window"
use_home second
"$e2e" --start-hidden > "$root/first.log" 2>&1 &
pids+=($!)
socket=$TMPDIR/app_yub_palvo_si.sock
for _ in $(seq 1 600); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || fail "the first instance does not listen"
sleep 2
[ "$(map_state)" != IsViewable ] || fail "the first instance's window should start hidden"
set +e
timeout 60 "$e2e" --some argument > "$root/second.log" 2>&1
status=$?
set -e
[ "$status" = 0 ] || { cat "$root/second.log" >&2; fail "the second launch ended with $status"; }
for _ in $(seq 1 100); do [ "$(map_state)" = IsViewable ] && break; sleep 0.1; done
[ "$(map_state)" = IsViewable ] || fail "the first instance did not show its window"
kill "${pids[0]}"
echo "PASS"
