// Measures the Daily cleanup page over a scan of many items in Chromium
// headless: the time from pressing "Scan for junk" until the results are
// painted, the time "Select all" takes to paint, and the longest gap between
// frames while the list is scrolled a screen per frame. Not a test: it
// prints figures.
//
//   node scripts/results-bench.mjs [ITEMS] [RUNS]
import { withPreview } from './previewServer.mjs';

const items = Number(process.argv[2] ?? 20000);
const runs = Number(process.argv[3] ?? 3);

/**
 * Runs in the page: resolves with the milliseconds until `ready()` holds in
 * the document (the render is committed, seen by a mutation observer) and
 * until the frame after it has been painted.
 */
function timeUntilPainted(action, ready) {
  return new Promise((done) => {
    let committed = null;
    const start = performance.now();
    const observer = new MutationObserver(() => {
      if (committed === null && ready()) committed = performance.now() - start;
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    action();
    const check = () => {
      if (ready()) {
        committed ??= performance.now() - start;
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => done({ committed, painted: performance.now() - start })));
      } else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

await withPreview(async (base, browser) => {
  const results = [];
  for (let run = 0; run < runs; run += 1) {
    const page = await browser.newPage({ viewport: { width: 1220, height: 800 } });
    await page.goto(`${base}?page=cleanup&lang=en&items=${items}`);
    await page.locator('.empty-state').waitFor();
    await page.evaluate(`window.timeUntilPainted = ${timeUntilPainted.toString()}`);
    // The engine's own accounting of script, style and layout work, which a
    // busy machine stretches less than the wall clock.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const work = async () => {
      const { metrics } = await cdp.send('Performance.getMetrics');
      const of = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
      return (of('ScriptDuration') + of('RecalcStyleDuration') + of('LayoutDuration')) * 1000;
    };
    const before = await work();

    const shown = await page.evaluate(() =>
      window.timeUntilPainted(
        () => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Scan for junk').click(),
        () => document.querySelector('.cleanup-row') !== null,
      ),
    );
    const shownWork = (await work()) - before;
    const toggled = await page.evaluate(() => {
      const hero = () => document.querySelector('.scan-result-hero p').textContent;
      const before = hero();
      return window.timeUntilPainted(
        () => document.querySelector('.cleanup-list-panel .section-title .button').click(),
        () => hero() !== before,
      );
    });
    // A screen per frame for 300 frames; slices are added as the end comes near.
    const scroll = await page.evaluate(
      () =>
        new Promise((done) => {
          const area = document.querySelector('.page-scroll');
          const gaps = [];
          let last = performance.now();
          let frames = 0;
          const step = () => {
            const now = performance.now();
            gaps.push(now - last);
            last = now;
            area.scrollTop += area.clientHeight;
            frames += 1;
            if (frames < 300) requestAnimationFrame(step);
            else done({ longest: Math.max(...gaps.slice(1)), rows: document.querySelectorAll('.cleanup-row').length });
          };
          requestAnimationFrame(step);
        }),
    );
    results.push({ shown: shown.committed, painted: shown.painted, work: shownWork, toggled: toggled.committed, longest: scroll.longest });
    console.log(
      `run ${run + 1}: results in the document ${shown.committed.toFixed(0)} ms, painted ${shown.painted.toFixed(0)} ms ` +
        `(script, style and layout ${shownWork.toFixed(0)} ms); ` +
        `select all ${toggled.committed.toFixed(0)} ms, painted ${toggled.painted.toFixed(0)} ms; ` +
        `longest frame gap while scrolling ${scroll.longest.toFixed(0)} ms (${scroll.rows} rows drawn)`,
    );
    await page.close();
  }
  console.log(
    `median of ${runs} over ${items} items: results in the document ${median(results.map((r) => r.shown)).toFixed(0)} ms, ` +
      `painted ${median(results.map((r) => r.painted)).toFixed(0)} ms (script, style and layout ${median(results.map((r) => r.work)).toFixed(0)} ms), select all ${median(results.map((r) => r.toggled)).toFixed(0)} ms, ` +
      `longest scroll gap ${median(results.map((r) => r.longest)).toFixed(0)} ms`,
  );
});
