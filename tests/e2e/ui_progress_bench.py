#!/usr/bin/env python3
"""Benchmark (not a test): a cleanup scan in the real window (palvo-e2e) that
receives 100,000 progress events while it runs. The scan walks a fixture home
of ITEMS cache folders; as soon as its first progress event names its job,
the page sends EVENTS further tick events for that job through the
framework's own event channel (`webview:event.emit`, which the native side
delivers like any other event, one script call per event). The shipped
program is unchanged.

Prints the number of progress events the page received, the time from
pressing "Smart scan" to the answer on screen, the longest main-thread stall
meanwhile (the longest gap of a 10 ms heartbeat) and the frames drawn.

  xvfb-run -a -s "-screen 0 1400x1000x24" \\
    python3 tests/e2e/ui_progress_bench.py PALVO_E2E [EVENTS [ITEMS]]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import cache_folders_window  # noqa: E402

MEASURE = """
var count = arguments[0], done = arguments[arguments.length - 1];
var bridge = window.__WEBVIEW__;
var received = 0, longest = 0, frames = 0, running = true, flooding = false, sent = 0;
var beat = performance.now(), stall = 0;
var button = function () { return document.querySelector('.overview-page .page-header-actions .is-primary'); };
function flood(jobId) {
  flooding = true;
  var batch = 250;
  function next() {
    var calls = [];
    for (var i = 0; i < batch && sent < count; i++) {
      sent += 1;
      calls.push(bridge.invoke('webview:event.emit', { event: 'palvo://progress', payload: {
        jobId: jobId, kind: 'cleanup', event: 'tick', phase: null, detail: null, done: sent, total: count,
        subject: '~/Library/Caches/flood-' + sent, freed: null } }));
    }
    Promise.all(calls).then(function () { if (sent < count) next(); });
  }
  next();
}
bridge.listen('palvo://progress', function (message) {
  received += 1;
  if (!flooding) flood(message.payload.jobId);
}).then(function () {
  // A 10 ms heartbeat: the longest gap between two beats is the longest
  // time the main thread was busy with something else.
  var heart = setInterval(function () { var now = performance.now(); stall = Math.max(stall, now - beat); beat = now; }, 10);
  function frame() { frames += 1; if (running) requestAnimationFrame(frame); }
  requestAnimationFrame(frame);
  var start = performance.now();
  button().click();
  var poll = setInterval(function () {
    if (button() && button().textContent === 'Review scan') {
      clearInterval(poll); clearInterval(heart); running = false;
      done({ ms: performance.now() - start, received: received, sent: sent, longest: stall, frames: frames });
    }
  }, 20);
});
"""


def main():
    events = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    items = int(sys.argv[3]) if len(sys.argv) > 3 else 1500
    with cache_folders_window(sys.argv[1], items) as window:
        window.expect_page('overview', 'en')
        result = window.driver.execute_async_script(MEASURE, events)
    print(f"scan of {items} cache folders with {result['sent']} extra events sent: "
          f"{result['received']} progress events received; answer on screen after {result['ms'] / 1000:.1f} s; "
          f"longest main-thread stall {result['longest']:.0f} ms; {result['frames']} frames drawn")


if __name__ == '__main__':
    main()
