"""Benchmark (not a test): a cleanup scan whose progress sends 100,000 events,
in WebKitGTK's MiniBrowser with the preview's sample
native side, delivered `PER_TASK` to a task. Prints the time until the answer is on screen and the longest
main-thread stall while it runs (the longest gap between the starts of two
delivery tasks: rendering and everything else the page does falls in there).

    xvfb-run -a -s "-screen 0 1400x1000x24" python3 ui/scripts/preview/bench.py [EVENTS [PER_TASK]]
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser  # noqa: E402
from shots import serve, stage  # noqa: E402

MEASURE = """
var done = arguments[arguments.length - 1];
var start = performance.now();
document.querySelector('.overview-page .page-header-actions .is-primary').click();
var poll = setInterval(function () {
  var button = document.querySelector('.overview-page .page-header-actions .is-primary');
  if (button && !button.disabled && button.textContent.indexOf('Review') >= 0) {
    clearInterval(poll);
    var gaps = window.__floodStats.gaps.slice(1).sort(function (a, b) { return a - b; });
    done({ ms: performance.now() - start, longest: gaps[gaps.length - 1], median: gaps[gaps.length >> 1], tasks: gaps.length + 1, top: gaps.slice(-6), raw: window.__floodStats.gaps.map(function (g, i) { return [i, Math.round(g)]; }).filter(function (p) { return p[1] > 50; }) });
  }
}, 5);
"""


def main():
    events = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    per = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    root = tempfile.mkdtemp(prefix='palvo-bench-')
    stage(root)
    server = serve(root)
    driver = Browser((1280, 860))
    try:
        driver.get(f'http://127.0.0.1:{server.server_address[1]}/preview.html?lang=en&bench={events}&per={per}')
        driver.wait("document.querySelector('.overview-page .page-header-actions .is-primary')")
        result = driver.run_async(MEASURE, timeout=600)
        print(f"{events} progress events, {per} per task ({result['tasks']} tasks): answer on screen after "
              f"{result['ms']:.0f} ms; longest stall between two delivery tasks {result['longest']:.1f} ms "
              f"(median {result['median']:.1f} ms)")
        if os.environ.get('BENCH_DETAIL'):
            print(result['top'], result['raw'])
    finally:
        driver.quit()
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    main()
