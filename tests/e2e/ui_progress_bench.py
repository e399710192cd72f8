#!/usr/bin/env python3
"""Benchmark (not a test): a cleanup scan in the real window whose progress
sends about 100,000 events. The fixture home holds ITEMS cache folders (the
scan reports about one progress event per item). Prints the number of
progress events the page received, the time from pressing "Smart scan" to the
answer on screen, and the longest main-thread stall meanwhile (the longest gap
between two animation frames).

  xvfb-run -a -s "-screen 0 1400x1000x24" python3 tests/e2e/ui_progress_bench.py PALVO_E2E [ITEMS]
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_journeys import FixtureHome, Window  # noqa: E402

MEASURE = """
var done = arguments[arguments.length - 1];
var events = 0, longest = 0, frames = 0, last = performance.now(), running = true;
window.__WEBVIEW__.listen('palvo://progress', function () { events += 1; }).then(function () {
  function frame(now) {
    longest = Math.max(longest, now - last); last = now; frames += 1;
    if (running) requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
  var start = performance.now();
  var button = function () { return document.querySelector('.overview-page .page-header-actions .is-primary'); };
  button().click();
  var poll = setInterval(function () {
    if (button() && button().textContent === 'Review scan') {
      clearInterval(poll); running = false;
      done({ ms: performance.now() - start, events: events, longest: longest, frames: frames });
    }
  }, 20);
});
"""


def main():
    app = os.path.abspath(sys.argv[1])
    items = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    root = tempfile.mkdtemp(prefix='palvo-bench-')
    window = None
    try:
        fixture = FixtureHome(root, 'en')
        caches = os.path.join(fixture.home, 'Library', 'Caches')
        for i in range(items):
            folder = os.path.join(caches, f'com.example.app{i:06d}')
            os.makedirs(folder)
            with open(os.path.join(folder, 'cache.db'), 'wb') as out:
                out.write(b'x' * 100)
        with open(os.path.join(root, 'driver.log'), 'w') as log:
            window = Window(app, fixture, log)
            window.expect_page('overview', 'en')
            window.driver.cmd('POST', '/timeouts', {'script': 3_600_000})
            result = window.driver.async_script(MEASURE, timeout=3600)
        print(f"{items} cache folders: {result['events']} progress events; answer on screen after "
              f"{result['ms'] / 1000:.1f} s; longest main-thread stall {result['longest']:.0f} ms "
              f"over {result['frames']} frames")
    finally:
        if window:
            window.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    main()
