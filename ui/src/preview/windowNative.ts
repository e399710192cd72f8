// The preview's sample native side for the whole built interface in a plain
// browser, without the program: `scripts/preview/build-bridge.mjs` bundles
// this file into one classic script, `bridge.js`, that runs before the
// interface's own script (`scripts/preview/shots.py` and `bench.py`).
// The query chooses the scene: lang=en|zh, setup=1 (the first-run dialog),
// fail=1 (start-up fails), bench=N (the cleanup scan sends N progress events,
// "per" of them in each task, 1,000 by default, and keeps the gaps between
// the tasks in `window.__floodStats` before it answers).
import type { ProgressView } from '../bridge';
import { scanOf, sampleCleanupItems } from '../pages/cleanup/fixtures';
import { sampleSettings } from '../pages/settings/fixtures';
import { installPreviewNative } from './sampleNative';

declare global {
  interface Window {
    __floodStats?: { gaps: number[]; last: number };
  }
}

const query = new URLSearchParams(window.location.search);
const settings = sampleSettings({ language: query.get('lang') === 'zh' ? 'zh' : 'en', setupReviewed: query.get('setup') !== '1' });
const fake = installPreviewNative({ settings });

if (query.get('fail') === '1') {
  fake.on('bootstrap', () => {
    throw 'The settings folder could not be read: permission denied (os error 13)';
  });
}

const floodEvents = Number(query.get('bench') ?? 0);
if (floodEvents > 0) fake.on('cleanup_scan', (args) => flood(String(args.jobId), floodEvents, Number(query.get('per') ?? 1000)));

// Whatever else the page does between two delivery tasks (rendering
// included) shows up as a gap between their starts.
function flood(jobId: string, count: number, perTask: number) {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    const stats: { gaps: number[]; last: number } = { gaps: [], last: performance.now() };
    window.__floodStats = stats;
    let done = 0;
    channel.port1.onmessage = () => {
      const now = performance.now();
      stats.gaps.push(now - stats.last);
      stats.last = now;
      for (let i = 0; i < perTask && done < count; i++) {
        done += 1;
        const event: ProgressView = { jobId, kind: 'cleanup', event: 'tick', phase: null, detail: null, done, total: count, subject: `~/Library/Caches/item-${done}`, freed: null };
        fake.emit('palvo://progress', event);
      }
      if (done < count) channel.port2.postMessage(0);
      else resolve(scanOf(jobId, sampleCleanupItems()));
    };
    channel.port2.postMessage(0);
  });
}
