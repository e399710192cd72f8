import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { DeletionSlotView, RunningDeletionView, ScanView } from '../bridge';
import { deferred, installBridge, type Deferred } from '../../test/scriptedBridge';
import { deleteResult, item, scanView, tick } from '../../test/records';
import { LARGE_RESULT, useScanWorkspace, type ScanWorkspace } from './useScanWorkspace';

const twoItems = [item({ category: 'app-caches', onDisk: 10 }), item({ category: 'logs', onDisk: 20 })];

/** A bridge whose scans and deletions answer when the test says so. */
function pendingBridge() {
  const scans: Deferred<unknown>[] = [];
  const deletes: Deferred<unknown>[] = [];
  const fake = installBridge({
    cleanup_scan: () => {
      const next = deferred<unknown>();
      scans.push(next);
      return next.promise;
    },
    purge_scan: () => scanView('p', twoItems),
    cleanup_delete: () => {
      const next = deferred<unknown>();
      deletes.push(next);
      return next.promise;
    },
    cancel_job: () => true,
  });
  return { fake, scans, deletes };
}

async function scanned(view: ScanView) {
  const setup = pendingBridge();
  const hook = renderHook(() => useScanWorkspace('cleanup'));
  let run!: Promise<void>;
  act(() => {
    run = hook.result.current.runScan();
  });
  await waitFor(() => expect(setup.scans).toHaveLength(1));
  await act(async () => {
    setup.scans[0]!.resolve(view);
    await run;
  });
  return { ...setup, hook };
}

describe('useScanWorkspace', () => {
  it('subscribes to progress before it starts the job and sends nulls for absent options', async () => {
    const fake = installBridge({ purge_scan: () => scanView('p', twoItems) });
    const { result } = renderHook(() => useScanWorkspace('purge'));
    await act(() => result.current.runScan({ roots: ['~/code'] }));
    expect(fake.log).toEqual(['listen:palvo://progress', 'invoke:purge_scan', 'unlisten:palvo://progress']);
    const args = fake.callsOf('purge_scan')[0]!;
    expect(args).toEqual({ jobId: args.jobId, roots: ['~/code'], minAgeDays: null, force: false });
    expect([...result.current.selected]).toEqual([0, 1]);
    expect(result.current.selectedTotal).toBe(30);
    expect(result.current.scanning).toBe(false);
  });

  it('ticking again the row just unticked brings back the folder that held it; any other change in between keeps it out', async () => {
    const nested = [
      item({ path: '/h/Library/Caches/Google', category: 'app-caches', onDisk: 1_000 }),
      item({ path: '/h/Library/Caches/Google/Chrome', category: 'browser-caches', onDisk: 400 }),
      item({ path: '/h/Library/Caches/Google/Chrome2', category: 'browser-caches', onDisk: 300 }),
      item({ path: '/h/Library/Logs/x', category: 'logs', onDisk: 50 }),
    ];
    const { hook } = await scanned(scanView('s', nested));
    const chosen = () => [...hook.result.current.selected].sort();
    expect(chosen()).toEqual([0, 1, 2, 3]);
    expect(hook.result.current.selectedTotal).toBe(1_050);

    // The folder goes whole or not at all: unticking a row inside it leaves it out.
    act(() => hook.result.current.toggleItem(1));
    expect(chosen()).toEqual([2, 3]);
    act(() => hook.result.current.toggleItem(1));
    expect(chosen()).toEqual([0, 1, 2, 3]);
    expect(hook.result.current.selectedTotal).toBe(1_050);

    // Another change of the selection in between: the tick chooses the row alone.
    act(() => hook.result.current.toggleItem(1));
    act(() => hook.result.current.toggleItem(3));
    act(() => hook.result.current.toggleItem(1));
    expect(chosen()).toEqual([1, 2]);
  });

  it('takes a large result in over several tasks: it shows with its default selection; a rescan cancelled meanwhile is dropped', async () => {
    // Every tenth item locked, every seventh not proposed.
    const many = Array.from({ length: LARGE_RESULT }, (_, n) =>
      item({ onDisk: 2, selected: n % 7 !== 0, lock: n % 10 === 0 ? 'whitelisted' : null }),
    );
    const proposed = many.filter((entry) => entry.selected && entry.lock === null).length;
    const { hook, scans } = await scanned(scanView('large', many));
    expect(hook.result.current.result?.scanId).toBe('large');
    expect(hook.result.current.selectedCount).toBe(proposed);
    expect(hook.result.current.selectedTotal).toBe(2 * proposed);

    let run!: Promise<void>;
    act(() => {
      run = hook.result.current.runScan();
    });
    await waitFor(() => expect(scans).toHaveLength(2));
    await act(async () => {
      scans[1]!.resolve(scanView('later', many.slice()));
      hook.result.current.cancel();
      await run;
    });
    expect(hook.result.current.result?.scanId).toBe('large');
    expect(hook.result.current.selectedCount).toBe(proposed);
    expect(hook.result.current.scanning).toBe(false);
  });

  it('draws a burst of progress events once, on the next frame, with the latest one', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((run) => frames.push(run));
    const { fake, scans } = pendingBridge();
    let renders = 0;
    const hook = renderHook(() => {
      renders += 1;
      return useScanWorkspace('cleanup');
    });
    act(() => void hook.result.current.runScan());
    await waitFor(() => expect(scans).toHaveLength(1));
    const jobId = fake.callsOf('cleanup_scan')[0]!.jobId as string;
    vi.useFakeTimers();
    const before = renders;
    // The bridge delivers each event as a task of its own.
    for (let done = 1; done <= 200; done += 1) act(() => fake.emit('palvo://progress', tick(jobId, done, 200)));
    act(() => fake.emit('palvo://progress', tick('another-job', 1, 1)));
    expect(renders).toBe(before);
    expect(hook.result.current.progress).toBeNull();
    expect(frames).toHaveLength(1);
    act(() => frames.shift()!(0));
    expect(hook.result.current.progress).toMatchObject({ jobId, done: 200 });
    expect(renders).toBe(before + 1);

    // Frames that never come (a busy or hidden window) hold it back 100 ms at most.
    act(() => fake.emit('palvo://progress', tick(jobId, 7, 9)));
    act(() => vi.advanceTimersByTime(99));
    expect(hook.result.current.progress?.done).toBe(200);
    act(() => vi.advanceTimersByTime(1));
    expect(hook.result.current.progress?.done).toBe(7);
    vi.useRealTimers();
  });

  it('clears the busy state and shows the failure when the subscription fails', async () => {
    const fake = installBridge({ cleanup_scan: () => scanView('c', twoItems) });
    fake.failingListens.set('palvo://progress', 'event bridge is closed');
    const { result } = renderHook(() => useScanWorkspace('cleanup'));
    await act(() => result.current.runScan());
    expect(fake.callsOf('cleanup_scan')).toHaveLength(0);
    expect(result.current.scanning).toBe(false);
    expect(result.current.error).toBe('event bridge is closed');
  });

  it('keeps the previous result when a rescan is cancelled, and can still delete it', async () => {
    const { fake, scans, deletes, hook } = await scanned(scanView('first', twoItems));
    let rescan!: Promise<void>;
    act(() => {
      rescan = hook.result.current.runScan();
    });
    await waitFor(() => expect(scans).toHaveLength(2));
    act(() => hook.result.current.cancel());
    const rescanId = fake.callsOf('cleanup_scan')[1]!.jobId;
    expect(fake.callsOf('cancel_job')).toEqual([{ jobId: rescanId }]);
    await act(async () => {
      scans[1]!.reject('operation cancelled');
      await rescan;
    });
    expect(hook.result.current.result?.scanId).toBe('first');
    expect([...hook.result.current.selected]).toEqual([0, 1]);
    expect(hook.result.current.error).toBeNull();
    expect(hook.result.current.scanning).toBe(false);

    let clean!: Promise<unknown>;
    act(() => {
      clean = hook.result.current.clean('trash');
    });
    await waitFor(() => expect(deletes).toHaveLength(1));
    expect(fake.callsOf('cleanup_delete')[0]).toMatchObject({ scanId: 'first', selected: [0, 1], mode: 'trash' });
    await act(async () => {
      deletes[0]!.resolve(deleteResult());
      await clean;
    });
    expect(hook.result.current.result).toBeNull();
    expect(hook.result.current.summary?.removed).toBe(1);
  });

  it('drops a rescan answer that overtakes the cancellation: the previous result and selection stay', async () => {
    const { fake, scans, hook } = await scanned(scanView('first', twoItems));
    act(() => hook.result.current.toggleItem(0));
    let rescan!: Promise<void>;
    act(() => {
      rescan = hook.result.current.runScan();
    });
    await waitFor(() => expect(scans).toHaveLength(2));
    act(() => hook.result.current.cancel());
    expect(fake.callsOf('cancel_job')).toHaveLength(1);
    await act(async () => {
      scans[1]!.resolve(scanView('late', [item()]));
      await rescan;
    });
    expect(hook.result.current.result?.scanId).toBe('first');
    expect([...hook.result.current.selected]).toEqual([1]);
    expect(hook.result.current.error).toBeNull();
    expect(hook.result.current.scanning).toBe(false);
  });

  it('shows what a deletion stopped by Cancel removed: its answer is the summary, the scan is gone', async () => {
    const { deletes, hook } = await scanned(scanView('first', twoItems));
    let clean!: Promise<unknown>;
    act(() => {
      clean = hook.result.current.clean('trash');
    });
    await waitFor(() => expect(deletes).toHaveLength(1));
    act(() => hook.result.current.cancel());
    const partial = deleteResult({ removed: 1, cancelled: true, warnings: ['cancelled before every item was removed'] });
    await act(async () => {
      deletes[0]!.resolve(partial);
      await clean;
    });
    await expect(clean).resolves.toEqual(partial);
    expect(hook.result.current.summary).toEqual(partial);
    expect(hook.result.current.result).toBeNull();
    expect(hook.result.current.deleting).toBe(false);
  });

  it('posts no deletion when Cancel comes before the command went out, and keeps every item', async () => {
    const { fake, deletes, hook } = await scanned(scanView('first', twoItems));
    let clean!: Promise<unknown>;
    // Delete, then Cancel at once: the progress subscription is still being made.
    act(() => {
      clean = hook.result.current.clean('trash');
      hook.result.current.cancel();
    });
    await waitFor(() => expect(hook.result.current.deleting).toBe(false));
    await expect(clean).resolves.toBeNull();
    expect(fake.callsOf('cleanup_delete')).toHaveLength(0);
    expect(fake.callsOf('cancel_job')).toHaveLength(0);
    expect(fake.listeners('palvo://progress')).toBe(0);
    expect(hook.result.current.result?.scanId).toBe('first');
    expect(hook.result.current.selectedCount).toBe(2);
    expect(hook.result.current.error).toBeNull();

    // The cancel is not held over: the next deletion goes out as usual.
    let again!: Promise<unknown>;
    act(() => {
      again = hook.result.current.clean('trash');
    });
    await waitFor(() => expect(deletes).toHaveLength(1));
    act(() => hook.result.current.cancel());
    expect(fake.callsOf('cancel_job')).toEqual([{ jobId: fake.callsOf('cleanup_delete')[0]!.jobId }]);
    await act(async () => {
      deletes[0]!.reject('operation cancelled');
      await again;
    });
    expect(hook.result.current.error).toBeNull();
  });

  it('drops the answer of a scan that a deletion superseded, and still ends it', async () => {
    const { scans, deletes, hook } = await scanned(scanView('first', twoItems));
    let rescan!: Promise<void>;
    let clean!: Promise<unknown>;
    act(() => {
      rescan = hook.result.current.runScan();
    });
    await waitFor(() => expect(scans).toHaveLength(2));
    act(() => {
      clean = hook.result.current.clean('permanent');
    });
    await waitFor(() => expect(deletes).toHaveLength(1));
    await act(async () => {
      deletes[0]!.resolve(deleteResult({ mode: 'permanent' }));
      await clean;
    });
    await act(async () => {
      scans[1]!.resolve(scanView('stale', [item()]));
      await rescan;
    });
    expect(hook.result.current.result).toBeNull();
    expect(hook.result.current.summary?.mode).toBe('permanent');
    expect(hook.result.current.scanning).toBe(false);
    expect(hook.result.current.deleting).toBe(false);
  });

  it('refuses a second deletion while one runs, so a double click keeps the success', async () => {
    const { fake, deletes, hook } = await scanned(scanView('first', twoItems));
    let first!: Promise<unknown>;
    let second!: Promise<unknown>;
    act(() => {
      first = hook.result.current.clean('trash');
      second = hook.result.current.clean('trash');
    });
    await expect(second).resolves.toBeNull();
    await waitFor(() => expect(deletes).toHaveLength(1));
    await act(async () => {
      deletes[0]!.resolve(deleteResult({ removed: 2 }));
      await first;
    });
    expect(fake.callsOf('cleanup_delete')).toHaveLength(1);
    expect(hook.result.current.error).toBeNull();
    expect(hook.result.current.summary?.removed).toBe(2);
  });

  it('keeps the selection a running deletion started with: no toggle changes what it removes or what is said of it', async () => {
    const { deletes, hook } = await scanned(scanView('s', twoItems));
    const ws = () => hook.result.current;
    let clean!: Promise<unknown>;
    act(() => {
      clean = ws().clean('trash');
    });
    await waitFor(() => expect(deletes).toHaveLength(1));
    act(() => {
      ws().toggleCategory('app-caches');
      ws().toggleItem(1);
      ws().selectAll();
      ws().clearSelection();
    });
    expect([[...ws().selected], ws().selectedCount, ws().selectedTotal]).toEqual([[0, 1], 2, 30]);
    await act(async () => {
      deletes[0]!.reject('Cleanup failed: disk went away');
      await clean;
    });
    // Once it has ended the selection is the user's again.
    act(() => ws().toggleItem(1));
    expect([...ws().selected]).toEqual([0]);
  });

  it('sends nothing for an all-locked scan and keeps a failed deletion retryable', async () => {
    const locked = await scanned(scanView('locked', [item({ lock: 'protected' })]));
    act(() => locked.hook.result.current.selectAll());
    await expect(locked.hook.result.current.clean('trash')).resolves.toBeNull();
    expect(locked.fake.callsOf('cleanup_delete')).toHaveLength(0);
    locked.hook.unmount();

    const { deletes, hook } = await scanned(scanView('first', twoItems));
    let clean!: Promise<unknown>;
    act(() => {
      clean = hook.result.current.clean('trash');
    });
    await waitFor(() => expect(deletes).toHaveLength(1));
    await act(async () => {
      deletes[0]!.reject('Cleanup failed: disk went away');
      await clean;
    });
    expect(hook.result.current.error).toBe('Cleanup failed: disk went away');
    expect(hook.result.current.result?.scanId).toBe('first');
    expect(hook.result.current.selectedCount).toBe(2);
  });
});

describe('useScanWorkspace after the page was reloaded', () => {
  const running = (over: Partial<RunningDeletionView> = {}): DeletionSlotView => ({
    running: { jobId: 'd1', mode: 'permanent', selected: [1], scan: scanView('s', twoItems), plan: null, progress: tick('d1', 3, 9), ...over },
    outcome: null,
    inventory: null,
  });

  it('takes up a running deletion: busy over its scan with its mode and progress, followed to its summary and one toast', async () => {
    const wait = deferred<unknown>();
    const fake = installBridge({ deletion_wait: () => wait.promise, deletion_seen: () => true, cancel_job: () => true, cleanup_scan: () => scanView('n', twoItems) });
    const hook = renderHook(() => useScanWorkspace('cleanup'));
    act(() => hook.result.current.restore(running()));
    const ws = () => hook.result.current;
    expect([ws().deleting, ws().deletingMode, ws().result?.scanId, [...ws().selected], ws().progress?.done]).toEqual([true, 'permanent', 's', [1], 3]);
    await waitFor(() => expect(fake.log).toEqual(['listen:palvo://progress', 'invoke:deletion_wait']));
    expect(fake.callsOf('deletion_wait')).toEqual([{ jobId: 'd1' }]);

    // Its progress keeps coming under its own id; no scan of what is being removed; Cancel reaches it.
    vi.useFakeTimers();
    act(() => fake.emit('palvo://progress', tick('d1', 7, 9)));
    act(() => vi.advanceTimersByTime(100));
    vi.useRealTimers();
    expect(ws().progress?.done).toBe(7);
    await act(() => ws().runScan());
    expect(fake.callsOf('cleanup_scan')).toHaveLength(0);
    act(() => ws().cancel());
    expect(fake.callsOf('cancel_job')).toEqual([{ jobId: 'd1' }]);

    await act(async () => wait.resolve(deleteResult({ removed: 1, cancelled: true })));
    expect([ws().deleting, ws().result, ws().summary?.cancelled, ws().toastDue]).toEqual([false, null, true, true]);
    let taken: ReturnType<ScanWorkspace['takeToast']>[] = [];
    act(() => {
      taken = [ws().takeToast(), ws().takeToast()];
    });
    expect(taken.map((outcome) => outcome !== null)).toEqual([true, false]);
    // Taken is not seen: a reload before the toast was shown its time raises it again.
    expect(fake.callsOf('deletion_seen')).toEqual([]);
    taken[0]!.seen();
    await waitFor(() => expect(fake.callsOf('deletion_seen')).toEqual([{ jobId: 'd1', part: 'toast' }]));
    // Leaving the summary lets the native side forget it.
    await act(() => ws().runScan());
    expect(fake.callsOf('deletion_seen')[1]).toEqual({ jobId: 'd1', part: 'summary' });
  });

  it.each([
    ['an outcome whose toast is still due', { jobId: 'd2', result: deleteResult(), error: null, toasted: false }, true, null, []],
    ['an outcome already toasted', { jobId: 'd2', result: deleteResult(), error: null, toasted: true }, false, null, []],
    ['a failure', { jobId: 'd2', result: null, error: { message: 'This scan has expired. Run it again.', code: 'scan-expired', args: [] }, toasted: false },
      false, 'This scan has expired. Run it again.', [{ jobId: 'd2', part: 'summary' }]],
  ] as const)('shows %s once, as the page that ran it would', (_name, outcome, toastDue, error, seen) => {
    const fake = installBridge({ deletion_seen: () => true });
    const hook = renderHook(() => useScanWorkspace('purge'));
    act(() => hook.result.current.restore({ running: null, outcome, inventory: null }));
    const ws = hook.result.current;
    expect([ws.summary !== null, ws.toastDue, ws.error, ws.deleting]).toEqual([outcome.result !== null, toastDue, error, false]);
    expect(fake.callsOf('deletion_seen')).toEqual(seen);
  });

  it('tells the native side of a deletion it ran itself: the toast raised, and a failure forgotten at once', async () => {
    const { fake, deletes, hook } = await scanned(scanView('s', twoItems));
    fake.on('deletion_seen', () => true);
    let clean!: Promise<unknown>;
    act(() => {
      clean = hook.result.current.clean('trash');
    });
    await waitFor(() => expect(deletes).toHaveLength(1));
    const jobId = fake.callsOf('cleanup_delete')[0]!.jobId;
    await act(async () => {
      deletes[0]!.reject({ message: 'This scan has expired. Run it again.', code: 'scan-expired', args: [] });
      await clean;
    });
    expect(hook.result.current.toastDue).toBe(false);
    expect(fake.callsOf('deletion_seen')).toEqual([{ jobId, part: 'summary' }]);
  });
});
