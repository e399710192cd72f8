#!/usr/bin/env python3
"""Benchmark (not a test): a Daily cleanup scan of ITEMS items in the real
window (palvo-e2e over a fixture home of ITEMS cache folders, 1220 x 800).

For each of RUNS scans it measures, in the page:
- answer to screen: from the end of the last main-thread beat before the
  results appear (a 10 ms heartbeat; the answer's script call, its JSON, the
  grouping and the render all run in that one stretch) until the frame after
  them has been drawn;
- the whole wait from pressing "Scan for junk" (the native scan included);
- "Select all" / "Deselect all" until its frame is drawn;
- scrolling the page one screen per frame to the end: the longest gap
  between frames, and how many rows the document holds meanwhile.
It also times the native call alone (`cleanup_scan` from the page) and
JSON.parse of an answer of the same size. Prints medians.

  xvfb-run -a -s "-screen 0 1280x900x24" \\
    python3 tests/e2e/ui_results_bench.py PALVO_E2E [ITEMS [RUNS]]
"""
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import FixtureHome, Window  # noqa: E402

SCAN = """
var done = arguments[arguments.length - 1];
var find = function (css, text) {
  return Array.from(document.querySelectorAll(css)).filter(function (e) { return e.textContent.trim() === text; })[0];
};
var beat = performance.now(), lastBeat = beat;
var heart = setInterval(function () { lastBeat = performance.now(); }, 10);
var start = performance.now(), busyFrom = null, shown = null, scanning = false;
var observer = new MutationObserver(function () {
  if (document.querySelector('.progress-card')) scanning = true;
  else if (scanning && shown === null && document.querySelector('.scan-result-hero')) { shown = performance.now(); busyFrom = lastBeat; }
});
observer.observe(document.body, { subtree: true, childList: true });
(find('.page button', 'Scan for junk') || find('.page-header-actions button', 'Scan again')).click();
var wait = setInterval(function () {
  if (shown === null) return;
  clearInterval(wait); observer.disconnect();
  requestAnimationFrame(function () { setTimeout(function () {
    var painted = performance.now();
    clearInterval(heart);
    done({ total: painted - start, answer: painted - busyFrom, rows: document.querySelectorAll('.cleanup-row').length });
  }); });
}, 5);
"""

TOGGLE = """
var done = arguments[arguments.length - 1];
var hero = function () { return document.querySelector('.scan-result-hero p').textContent; };
var before = hero(), start = performance.now();
document.querySelector('.cleanup-list-panel .section-title button').click();
function check() {
  if (hero() !== before) requestAnimationFrame(function () { setTimeout(function () { done(performance.now() - start); }); });
  else requestAnimationFrame(check);
}
requestAnimationFrame(check);
"""

SCROLL = """
var done = arguments[arguments.length - 1];
var area = document.querySelector('.page-scroll');
var gaps = [], last = performance.now(), most = 0;
area.scrollTop = 0;
function step() {
  var now = performance.now();
  gaps.push(now - last); last = now;
  most = Math.max(most, document.querySelectorAll('.cleanup-row').length);
  if (area.scrollTop + area.clientHeight >= area.scrollHeight - 1 || gaps.length > 100000) {
    gaps.shift();
    gaps.sort(function (a, b) { return a - b; });
    done({ longest: gaps[gaps.length - 1], median: gaps[Math.floor(gaps.length / 2)], frames: gaps.length, rows: most,
           height: area.scrollHeight });
    return;
  }
  area.scrollTop += area.clientHeight;
  requestAnimationFrame(step);
}
requestAnimationFrame(step);
"""

NATIVE = """
var done = arguments[arguments.length - 1];
var start = performance.now();
window.__WEBVIEW__.invoke('cleanup_scan', { jobId: 'bench-native', categories: [], minAgeDays: null, orphans: false })
  .then(function (view) {
    var call = performance.now() - start;
    var text = JSON.stringify(view);
    var t = performance.now();
    JSON.parse(text);
    done({ call: call, parse: performance.now() - t, bytes: text.length, items: view.items.length });
  }, function (e) { done({ error: String(e) }); });
"""


def main():
    app = os.path.abspath(sys.argv[1])
    items = int(sys.argv[2]) if len(sys.argv) > 2 else 20_000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    root = tempfile.mkdtemp(prefix='palvo-bench-')
    window = None
    try:
        fixture = FixtureHome(root, 'en')
        for i in range(items):
            fixture.write(f'Library/Caches/com.example.app{i:05d}/cache.db', 100)
        with open(os.path.join(root, 'driver.log'), 'w') as log:
            window = Window(app, fixture, log, (1220, 800))
            window.open_page('cleanup', 'en')
            window.driver.cmd('POST', '/timeouts', {'script': 3_600_000})
            scans, toggles, scrolls = [], [], []
            for _ in range(runs):
                scans.append(window.driver.async_script(SCAN, timeout=3600))
                toggles.append(window.driver.async_script(TOGGLE, timeout=600))
                scrolls.append(window.driver.async_script(SCROLL, timeout=3600))
            native = window.driver.async_script(NATIVE, timeout=3600)
        med = lambda rows, key: statistics.median(row[key] for row in rows)  # noqa: E731
        print(f"{items} items, {runs} runs, medians:")
        print(f"  answer to screen {med(scans, 'answer'):.0f} ms (rows in the document {scans[-1]['rows']});"
              f" whole wait from the button {med(scans, 'total') / 1000:.1f} s")
        print(f"  select all / deselect all {statistics.median(toggles):.0f} ms")
        print(f"  scrolling to the end ({scrolls[-1]['frames']} screens): longest frame gap {med(scrolls, 'longest'):.0f} ms,"
              f" median {med(scrolls, 'median'):.0f} ms, at most {scrolls[-1]['rows']} rows in the document")
        print(f"  native call alone {native.get('call', 0) / 1000:.1f} s for {native.get('items')} items,"
              f" {native.get('bytes', 0) / 1e6:.1f} MB of JSON; JSON.parse of it {native.get('parse', 0):.0f} ms")
    finally:
        if window:
            window.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    main()
