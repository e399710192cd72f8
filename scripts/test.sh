#!/usr/bin/env bash
# Checks portability and layering, installs what is missing, builds everything
# and runs every test suite.
# C++ unit tests run in a build with AddressSanitizer and UBSan; the window
# tests get a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

echo "== portability, layering and format checks"
bash scripts/check-portability.sh
python3 scripts/check-layering.py
bash scripts/check-format.sh

jobs=$(nproc)
build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPALVO_SANITIZE=ON
cmake --build "$build" -j "$jobs"

status=0
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "== C++ tests (ctest)"
xvfb-run -a -s "-screen 0 1280x900x24" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=1

if [ -f ui/package.json ]; then
  echo "== interface checks (typecheck, lint, vitest)"
  (cd ui && npm run --silent typecheck && npm run --silent lint && npm test --silent) || status=1
fi

# The interface's journeys in the real window (palvo-e2e over fixture homes);
# screenshots of each journey's last screen land in build/test/artefacts/ui.
journeys() {
  local file=$1 title=$2
  echo "== $title (WebDriver, real window)"
  xvfb-run -a -s "-screen 0 1400x1000x24" \
    python3 "tests/e2e/$file" "$build/desktop/palvo-e2e" "$build/artefacts/ui" || status=1
}
if [ -x "$build/desktop/palvo-e2e" ]; then
  journeys ui_journeys.py "interface journeys"
  journeys pages_journeys.py "page journeys: Storage, System, History, Settings"
  journeys cleanup_journeys.py "cleanup journeys: Overview, Daily cleanup, Deep Clean, Uninstall apps"
  journeys protection_journeys.py "protection journeys: a Latin-1 settings file, exact names"
  journeys truth_journeys.py "truth journeys: one set of figures, what is shown selected is what is removed, no English in Chinese"
  journeys history_journeys.py "history journeys: a run of 100,000 entries, a restore after items already in the Trash, a record removed while its dialog is open, a Trash that cannot be looked at and why"
  journeys update_journeys.py "update journeys: offer, download, discard, feed errors"
  journeys running_journeys.py "running journeys: the Overview during a held cleanup, History through a long run and a reload during an undo, the restore dialog before its count, a reload at a run's end, a plan locked by a cleanup that then ends"
  journeys deletion_journeys.py "deletion journeys: a running deletion after a page switch, an unrecorded run, nested categories, unreadable settings on Overview"
  journeys partial_journeys.py "partial-record journeys: a History volume that fills part-way, to the Trash and for good"
  journeys language_journeys.py "language journeys: a name-only artefact, a running app's plan with unread settings, a failed update check, a failed removal"
  journeys a11y_journeys.py "accessibility journeys: axe-core on every page and dialog, focus in dialogs"
  journeys contrast_journeys.py "contrast journeys: every text measured from its pixels on every page, dialog and History state at 1000 and 1400 px"
fi
exit $status
