#!/usr/bin/env python3
"""Benchmark (not a test): a Daily cleanup scan of ITEMS items in the real
window (palvo-e2e over a fixture home of ITEMS cache folders, 1220 x 800).

For each of RUNS scans it measures, in the page (timers and frames are
throttled in a window nobody looks at, so it times the work itself):
- the main-thread work for the answer: the busy stretches of a heartbeat of
  posted messages in the 3 s before the results are in the document, and
  the same from the moment the answer's notice reached the page (the fetch
  of its body from our scheme, its parse, the grouping, the default
  selection, the selected size and the render), plus the layout of the list;
- the whole wait from pressing "Scan for junk" (the native scan included);
- "Select all" / "Deselect all" until the list is laid out again;
- scrolling the page a screen at a time to the end (at most 400 screens),
  each scroll event handed to the list at once: how long each screen takes
  until the list is laid out, and how many rows the document holds.
The busy stretches are wall time: on a machine busy with other work they
also hold the time the page waited for a processor. So the benchmark also
samples the main thread's own processor time (`/proc/PID/task/PID/schedstat`
of the web process) every millisecond and prints that from the notice to the
results on screen, and for JSON.parse, which a loaded machine stretches far
less.

It also times the native call alone (`cleanup_scan` from the page) and
JSON.parse of an answer of the same size (five times), and reads the web process's memory
(resident now and at its peak) once the runs are done. Prints medians.

  xvfb-run -a -s "-screen 0 1280x900x24" \\
    python3 tests/e2e/ui_results_bench.py PALVO_E2E [ITEMS [RUNS]]
"""
import bisect
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import cache_folders_window  # noqa: E402
from selenium.common.exceptions import WebDriverException  # noqa: E402

SCAN = """
window.benchScan = null;
var done = function (value) { window.benchScan = value; };
try {
var find = function (css, text) {
  return Array.from(document.querySelectorAll(css)).filter(function (e) { return e.textContent.trim() === text; })[0];
};
// A heartbeat of posted messages (timers and frames are throttled in a window
// nobody looks at): a gap between two beats is time the main thread was busy.
// It starts when the scan reports its last item measured, so that it does not
// hold the main thread through a long scan.
var channel = new MessageChannel(), last = performance.now(), busy = [], beating = false;
channel.port1.onmessage = function () {
  var now = performance.now();
  if (now - last > 8) busy.push([now, now - last]);
  last = now;
  if (beating) channel.port2.postMessage(0);
};
window.__WEBVIEW__.listen('palvo://progress', function (message) {
  var p = message.payload || {};
  if (!beating && shown === null && p.total && p.done >= p.total) {
    beating = true; last = performance.now(); channel.port2.postMessage(0);
  }
});
var start = performance.now(), shown = null, scanning = false, work = 0, layout = 0;
var arrived = null, fromArrival = null, stretches = [], whole = null;
var observer = new MutationObserver(function () {
  if (document.querySelector('.progress-card')) scanning = true;
  else if (scanning && shown === null && document.querySelector('.scan-result-hero')) {
    var t = performance.now();
    document.querySelector('.cleanup-list-panel').getBoundingClientRect();
    layout = performance.now() - t;
    shown = performance.now();
    beating = false;
    // What ran for the answer: the busy stretches of the last 3 s, and this one until now.
    busy.forEach(function (b) { if (b[0] > shown - 3000) work += b[1]; });
    work += shown - last;
    // The same from the moment the answer reached the page: a large answer
    // comes as a notice whose body the bridge then fetches from our scheme;
    // the bridge marks the notice's arrival. (The 3 s window above also holds
    // the frames of the progress animation while the native side finishes,
    // which a slow build stretches.)
    var notice = performance.getEntriesByName('webview-bulk-notice').pop();
    if (notice && notice.startTime > start) {
      arrived = notice.startTime;
      // When the bridge had the whole message (all its parts parsed).
      var message = performance.getEntriesByName('webview-bulk-message').pop();
      if (message && message.startTime >= arrived) whole = Math.round(message.startTime - arrived);
      fromArrival = 0;
      busy.forEach(function (b) {
        if (b[0] - b[1] < arrived) return;
        fromArrival += b[1];
        stretches.push([Math.round(b[0] - b[1] - arrived), Math.round(b[1])]);
      });
      fromArrival += shown - Math.max(last, arrived);
      stretches.push([Math.round(Math.max(last, arrived) - arrived), Math.round(shown - Math.max(last, arrived))]);
    }
  }
});
observer.observe(document.body, { subtree: true, childList: true });
(find('.page button', 'Scan for junk') || find('.page-header-actions button', 'Scan again')).click();
var wait = setInterval(function () {
  if (shown === null) return;
  clearInterval(wait); observer.disconnect(); beating = false;
  done({ total: shown - start, answer: work, fromArrival: fromArrival, layout: layout, stretches: stretches, whole: whole,
         arrivedAt: arrived === null ? null : performance.timeOrigin + arrived, shownAt: performance.timeOrigin + shown,
         rows: document.querySelectorAll('.cleanup-row').length });
}, 5);
} catch (e) { done({ error: String(e) }); }
"""

TOGGLE = """
var done = arguments[arguments.length - 1];
var hero = function () { return document.querySelector('.scan-result-hero p').textContent; };
var before = hero(), start = performance.now();
var observer = new MutationObserver(function () {
  if (hero() === before) return;
  observer.disconnect();
  document.querySelector('.cleanup-list-panel').getBoundingClientRect();
  done(performance.now() - start);
});
observer.observe(document.body, { subtree: true, childList: true, characterData: true });
document.querySelector('.cleanup-list-panel .section-title button').click();
"""

SCROLL = """
var done = arguments[arguments.length - 1];
var area = document.querySelector('.page-scroll');
var steps = [], most = 0;
area.scrollTop = 0;
// Each screen: move the area and hand the list its scroll event at once (it
// draws its rows in the handler), then lay the list out.
while (area.scrollTop + area.clientHeight < area.scrollHeight - 1 && steps.length < 400) {
  var began = performance.now();
  area.scrollTop += area.clientHeight;
  area.dispatchEvent(new Event('scroll'));
  document.querySelector('.cleanup-rows').getBoundingClientRect();
  steps.push(performance.now() - began);
  most = Math.max(most, document.querySelectorAll('.cleanup-row').length);
}
steps.sort(function (a, b) { return a - b; });
done({ longest: steps[steps.length - 1] || 0, median: steps[Math.floor(steps.length / 2)] || 0,
       frames: steps.length, rows: most, height: area.scrollHeight });
"""

NATIVE = """
var done = arguments[arguments.length - 1];
var start = performance.now();
window.__WEBVIEW__.invoke('cleanup_scan', { jobId: 'bench-native', categories: [], minAgeDays: null, orphans: false })
  .then(function (view) {
    var call = performance.now() - start;
    var text = JSON.stringify(view);
    // Five parses: their median, and their least, which a busy machine stretches least.
    var parses = [], spans = [];
    for (var i = 0; i < 5; i++) {
      var t = performance.now();
      JSON.parse(text);
      var end = performance.now();
      parses.push(end - t);
      spans.push([performance.timeOrigin + t, performance.timeOrigin + end]);
    }
    parses.sort(function (a, b) { return a - b; });
    done({ call: call, parse: parses[2], leastParse: parses[0], spans: spans, bytes: text.length, items: view.items.length });
  }, function (e) { done({ error: String(e) }); });
"""


def poll(window, expression, timeout=3600):
    """The value of `expression` in the page once it is set. While the page
    takes in a large answer the driver may refuse a script call: try again."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            value = window.driver.execute_script(f'return {expression};')
            if value:
                return value
        except WebDriverException:
            pass
        time.sleep(0.5)
    raise TimeoutError(f'{expression} was not set')


def web_processes(window):
    """The ids of the web processes below the driver's process (the
    program's own page)."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as stat:
                fields = stat.read().rsplit(')', 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    found, todo = [], [window.service.process.pid]
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            todo.append(child)
            try:
                with open(f'/proc/{child}/comm') as comm:
                    if comm.read().startswith('WebKitWebProces'):
                        found.append(child)
            except OSError:
                pass
    return found


def web_process_memory(window):
    """VmRSS and VmHWM in MB of each web process of the program."""
    found = []
    for pid in web_processes(window):
        try:
            with open(f'/proc/{pid}/status') as status:
                lines = dict(line.split(':', 1) for line in status if ':' in line)
            found.append((int(lines['VmRSS'].split()[0]) / 1024, int(lines['VmHWM'].split()[0]) / 1024))
        except (OSError, KeyError):
            pass
    return found


class MainThreadClock:
    """Samples the processor time of a process's main thread every
    millisecond: `between(a, b)` answers the milliseconds it ran between two
    wall-clock moments (epoch milliseconds, as the page's
    `performance.timeOrigin + performance.now()`)."""

    def __init__(self, pid):
        self.path = f'/proc/{pid}/task/{pid}/schedstat'
        self.times, self.ran = [], []
        self.running = True
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        while self.running:
            try:
                with open(self.path) as stat:
                    ran = int(stat.read().split()[0]) / 1e6
            except (OSError, ValueError, IndexError):
                return
            self.times.append(time.time() * 1000)
            self.ran.append(ran)
            time.sleep(0.001)

    def at(self, moment):
        n = bisect.bisect_left(self.times, moment)
        if n <= 0 or n >= len(self.times):
            return None
        t0, t1 = self.times[n - 1], self.times[n]
        r0, r1 = self.ran[n - 1], self.ran[n]
        return r0 + (r1 - r0) * (moment - t0) / max(t1 - t0, 1e-6)

    def between(self, start, end):
        a, b = self.at(start), self.at(end)
        return None if a is None or b is None else b - a

    def stop(self):
        self.running = False
        self.thread.join()


def main():
    items = int(sys.argv[2]) if len(sys.argv) > 2 else 20_000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    with cache_folders_window(sys.argv[1], items, (1220, 800)) as window:
        window.open_page('cleanup', 'en')
        pages = web_processes(window)
        clock = MainThreadClock(pages[0]) if len(pages) == 1 else None
        scans, toggles, scrolls = [], [], []
        for _ in range(runs):
            # Started here, read by polling: a long script call does not outlive a long scan.
            window.driver.execute_script(SCAN)
            scans.append(poll(window, 'window.benchScan'))
            if 'error' in scans[-1]:
                raise RuntimeError(scans[-1]['error'])
            toggles.append(window.driver.execute_async_script(TOGGLE))
            scrolls.append(window.driver.execute_async_script(SCROLL))
            if 'error' in scrolls[-1]:
                raise RuntimeError(scrolls[-1]['error'])
        memory = web_process_memory(window)
        native = window.driver.execute_async_script(NATIVE)
        if clock:
            clock.stop()
            for row in scans:
                if row.get('arrivedAt') is not None:
                    row['cpu'] = clock.between(row['arrivedAt'], row['shownAt'])
            native['cpu'] = [clock.between(a, b) for a, b in native.get('spans', [])]
    med = lambda rows, key: statistics.median(row[key] for row in rows)  # noqa: E731
    print(f"{items} items, {runs} runs, medians:")
    print(f"  main-thread work in the 3 s before the results show {med(scans, 'answer'):.0f} ms (layout of the list {med(scans, 'layout'):.0f} ms,"
          f" rows in the document {scans[-1]['rows']}); whole wait from the button {med(scans, 'total') / 1000:.1f} s")
    arrivals = [row for row in scans if row.get('fromArrival') is not None]
    if arrivals:
        each = ', '.join(f"{row['fromArrival']:.0f}" for row in arrivals)
        print(f"  main-thread work from the answer's notice to the results on screen {med(arrivals, 'fromArrival'):.0f} ms"
              f" (runs: {each}; the first run also lays out the results' styles for the first time)")
        stretches = ', '.join(f'{at}: {length}' for at, length in arrivals[-1]['stretches'])
        print(f"    its busy stretches in the last run (ms after the notice: length in ms) {stretches}")
        longest = ', '.join(str(max((length for _, length in row['stretches']), default=0)) for row in arrivals)
        print(f"    the longest busy stretch from the notice to the results on screen, each run: {longest} ms")
        if all(row.get('whole') is not None for row in arrivals):
            # The bridge's part (taking and parsing the body or its parts: the stretches
            # that end before the message is whole) and the page's own (the rest).
            def longest_of(row, bridge):
                return max((length for at, length in row['stretches']
                            if (at + length <= row['whole']) == bridge), default=0)
            each = ', '.join(f"{row['whole']} ms, longest stretch {longest_of(row, True)} ms then {longest_of(row, False)} ms"
                             for row in arrivals)
            print(f"    the message whole after the notice, and the longest busy stretch before and after, each run: {each}")
    else:
        print("  the answer came inline (no body was fetched)")
    for rss, peak in memory:
        print(f"  web process memory after the runs: {rss:.0f} MB resident, {peak:.0f} MB at its peak")
    print(f"  select all / deselect all, until laid out {statistics.median(toggles):.0f} ms")
    print(f"  scrolling a screen at a time ({scrolls[-1]['frames']} screens): the longest scroll event took"
          f" {med(scrolls, 'longest'):.0f} ms until laid out, median {med(scrolls, 'median'):.0f} ms;"
          f" at most {scrolls[-1]['rows']} rows in the document")
    parse, least = native.get('parse', 0), native.get('leastParse', 0)
    print(f"  native call alone {native.get('call', 0) / 1000:.1f} s for {native.get('items')} items,"
          f" {native.get('bytes', 0) / 1e6:.1f} MB of JSON; JSON.parse of it {parse:.0f} ms (least of five {least:.0f} ms)")
    if arrivals and parse > 0:
        print(f"  ratio: work from the notice / JSON.parse = {med(arrivals, 'fromArrival') / parse:.1f}x (target 5x);"
              f" 3 s window / JSON.parse = {med(scans, 'answer') / parse:.1f}x")
    timed = [row for row in arrivals if row.get('cpu') is not None]
    parse_cpu = [ms for ms in native.get('cpu', []) if ms is not None]
    if timed and parse_cpu:
        each = ', '.join(f"{row['cpu']:.0f}" for row in timed)
        cpu_parse = statistics.median(parse_cpu)
        print(f"  main thread's processor time from the notice to the results on screen {med(timed, 'cpu'):.0f} ms"
              f" (runs: {each}); JSON.parse {cpu_parse:.0f} ms; ratio {med(timed, 'cpu') / cpu_parse:.1f}x")
    if arrivals and least > 0:
        # A busy machine stretches both; the least of each is the closest to the work itself.
        fewest = min(row['fromArrival'] for row in arrivals)
        print(f"  least work from the notice {fewest:.0f} ms / least JSON.parse = {fewest / least:.1f}x")


if __name__ == '__main__':
    main()
