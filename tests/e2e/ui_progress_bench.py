#!/usr/bin/env python3
"""Benchmark (not a test): a cleanup scan in the real window (palvo-e2e)
whose job publishes 100,000 progress events while it runs. The scan walks a
fixture home of ITEMS cache folders (1,500 unless given); palvo-e2e, told by
PALVO_E2E_PROGRESS_FLOOD=EVENTS (read by palvo-e2e only, never by the
shipped program), publishes EVENTS extra ticks into the scan job's progress
channel from the job's thread before the walk starts, so they reach the page
the way a real walk's would: through the native reporter, which thins them.

Prints the extra native events, the number of progress events the page
received, the time from pressing "Smart scan" to the answer on screen and
from the native call's last message (its last progress event, or the notice
of a large answer) to the answer on screen, the longest main-thread stall
(the longest gap of a 10 ms heartbeat) while the job ran and from its last
message until the answer is on screen, and the frames drawn. Run it with 0
EVENTS as well: what the flood costs is the difference between the two.

With `delete` in place of EVENTS it measures a deletion instead: Daily
cleanup scans a fixture home of ITEMS cache folders (20,000 unless given),
then "Review & clean" moves everything chosen to the fixture's Trash while
the heartbeat runs. It prints the progress events the deletion sent, the
longest stall, the frames drawn and the time from the last message of the
native call (its last progress event, or the notice of a large answer) until
the summary is on screen.

  xvfb-run -a -s "-screen 0 1400x1000x24" \\
    python3 tests/e2e/ui_progress_bench.py PALVO_E2E [EVENTS [ITEMS]]
  xvfb-run -a -s "-screen 0 1400x1000x24" \\
    python3 tests/e2e/ui_progress_bench.py PALVO_E2E delete [ITEMS]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import cache_folders_window  # noqa: E402

MEASURE = """
var done = arguments[arguments.length - 1];
var bridge = window.__WEBVIEW__;
var received = 0, flood = 0, floodDone = 0, frames = 0, running = true, last = null;
var beat = performance.now(), gaps = [];
var button = function () { return document.querySelector('.overview-page .page-header-actions .is-primary'); };
bridge.listen('palvo://progress', function (message) {
  received += 1;
  last = performance.now();
  // The extra ticks name "~/Library/Caches/flood-<i>".
  if (/\/flood-\d+$/.test(message.payload.subject || '')) {
    flood += 1;
    floodDone = Math.max(floodDone, message.payload.done);
  }
}).then(function () {
  // A 10 ms heartbeat: the longest gap between two beats is the longest
  // time the main thread was busy with something else.
  var heart = setInterval(function () { var now = performance.now(); gaps.push([beat, now - beat]); beat = now; }, 10);
  function frame() { frames += 1; if (running) requestAnimationFrame(frame); }
  requestAnimationFrame(frame);
  var start = performance.now();
  beat = start;
  button().click();
  var poll = setInterval(function () {
    if (button() && button().textContent === 'Review scan') {
      var shown = performance.now();
      clearInterval(poll); clearInterval(heart); running = false;
      var notice = performance.getEntriesByName('webview-bulk-notice').pop();
      var ended = Math.max(last === null ? start : last, notice && notice.startTime > start ? notice.startTime : start);
      // The stretch that ends as the answer shows counts too: this poll may run before the heartbeat.
      gaps.push([beat, shown - beat]);
      var during = 0, arrival = 0;
      gaps.forEach(function (gap) {
        if (gap[0] < ended) during = Math.max(during, gap[1]); else arrival = Math.max(arrival, gap[1]);
      });
      done({ ms: shown - start, afterNative: shown - ended, received: received, flood: flood, floodDone: floodDone,
             during: during, arrival: arrival, frames: frames });
    }
  }, 5);
});
"""

DELETE = """
var done = arguments[arguments.length - 1];
var bridge = window.__WEBVIEW__;
var find = function (css, text) {
  return Array.from(document.querySelectorAll(css)).filter(function (e) { return e.textContent.trim() === text; })[0];
};
var received = 0, stall = 0, frames = 0, running = true, last = null, start = null;
var beat = performance.now();
bridge.listen('palvo://progress', function () {
  received += 1;
  last = performance.now();
}).then(function () {
  find('.scan-result-actions button', 'Review & clean').click();
  var open = setInterval(function () {
    var confirm = find('.modal-footer button', 'Move to Trash');
    if (!confirm) return;
    clearInterval(open);
    var heart = setInterval(function () { var now = performance.now(); stall = Math.max(stall, now - beat); beat = now; }, 10);
    function frame() { frames += 1; if (running) requestAnimationFrame(frame); }
    requestAnimationFrame(frame);
    start = performance.now();
    beat = start;
    confirm.click();
    var poll = setInterval(function () {
      if (!document.querySelector('.result-summary') || document.querySelector('.modal-backdrop')) return;
      var shown = performance.now();
      clearInterval(poll); clearInterval(heart); running = false;
      // The stretch that ends as the summary shows counts too: this poll may run before the heartbeat.
      stall = Math.max(stall, shown - beat);
      var notice = performance.getEntriesByName('webview-bulk-notice').pop();
      var ended = Math.max(last === null ? start : last, notice && notice.startTime > start ? notice.startTime : start);
      done({ ms: shown - start, afterNative: shown - ended, received: received, longest: stall, frames: frames,
             summary: document.querySelector('.result-summary h2').textContent });
    }, 5);
  }, 20);
});
"""


def deletion(app, items):
    with cache_folders_window(app, items, (1220, 800)) as window:
        window.open_page('cleanup', 'en')
        window.driver.execute_script(
            "Array.from(document.querySelectorAll('.page button')).filter(function (b) {"
            " return b.textContent.trim() === 'Scan for junk'; })[0].click();")
        window.wait("document.querySelector('.scan-result-hero')", timeout=3_600)
        result = window.driver.execute_async_script(DELETE)
    print(f"deletion to the Trash of the {items} items of a scan: {result['received']} progress events received; "
          f"summary ({result['summary']}) on screen {result['ms'] / 1000:.1f} s after the confirmation, "
          f"{result['afterNative']:.0f} ms after the native call's last message; "
          f"longest main-thread stall {result['longest']:.0f} ms; {result['frames']} frames drawn")


def main():
    if len(sys.argv) > 2 and sys.argv[2] == 'delete':
        deletion(sys.argv[1], int(sys.argv[3]) if len(sys.argv) > 3 else 20_000)
        return
    events = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    items = int(sys.argv[3]) if len(sys.argv) > 3 else 1500
    # Read by palvo-e2e only: every cleanup scan publishes this many extra ticks.
    os.environ['PALVO_E2E_PROGRESS_FLOOD'] = str(events)
    with cache_folders_window(sys.argv[1], items) as window:
        window.expect_page('overview', 'en')
        result = window.driver.execute_async_script(MEASURE)
    print(f"scan of {items} cache folders with {events} extra native tick events: "
          f"{result['received']} progress events received ({result['flood']} of them extra ticks, "
          f"the furthest at {result['floodDone']}); answer on screen after {result['ms'] / 1000:.1f} s, "
          f"{result['afterNative']:.0f} ms after the native call's last message; "
          f"longest main-thread stall {result['during']:.0f} ms while the job ran, "
          f"{result['arrival']:.0f} ms from its last message to the answer on screen; "
          f"{result['frames']} frames drawn")


if __name__ == '__main__':
    main()
