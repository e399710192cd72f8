import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { deferred, installBridge, type Deferred } from '../../test/scriptedBridge';
import { app, deleteResult, item, planView, tick } from '../../test/records';
import { useAppsWorkspace } from './useAppsWorkspace';

const editor = app();
const twin = app({ path: '/Users/u/Applications/Editor.app', source: 'User Applications' });
const other = app({ name: 'Viewer', bundle_id: 'com.example.viewer', path: '/Applications/Viewer.app' });

/** Every job command answers when the test resolves it. */
function pendingBridge() {
  const pending: Record<'apps_scan' | 'app_plan' | 'app_uninstall', Deferred<unknown>[]> = {
    apps_scan: [],
    app_plan: [],
    app_uninstall: [],
  };
  const handlers = Object.fromEntries(
    Object.entries(pending).map(([command, list]) => [
      command,
      () => {
        const next = deferred<unknown>();
        list.push(next);
        return next.promise;
      },
    ]),
  );
  const fake = installBridge({ ...handlers, cancel_job: () => true });
  return { fake, pending };
}

async function settle(promise: Promise<unknown>, answer: () => void) {
  await act(async () => {
    answer();
    await promise;
  });
}

async function withPlan() {
  const setup = pendingBridge();
  const hook = renderHook(() => useAppsWorkspace());
  let scan!: Promise<void>;
  act(() => {
    scan = hook.result.current.scan();
  });
  await waitFor(() => expect(setup.pending.apps_scan).toHaveLength(1));
  await settle(scan, () => setup.pending.apps_scan[0]!.resolve({ apps: [editor, twin, other], total: 3000 }));
  let plan!: Promise<void>;
  act(() => {
    plan = hook.result.current.buildPlan(editor);
  });
  await waitFor(() => expect(setup.pending.app_plan).toHaveLength(1));
  await settle(plan, () => setup.pending.app_plan[0]!.resolve(planView('plan-1', editor, [item(), item({ lock: 'app-running' })])));
  return { ...setup, hook };
}

describe('useAppsWorkspace', () => {
  it('drops the answer of a plan the user closed while it was built', async () => {
    const { fake, pending } = pendingBridge();
    const { result } = renderHook(() => useAppsWorkspace());
    let plan!: Promise<void>;
    act(() => {
      plan = result.current.buildPlan(editor);
    });
    await waitFor(() => expect(pending.app_plan).toHaveLength(1));
    expect(fake.callsOf('app_plan')[0]).toMatchObject({ appKey: 'com.example.editor' });
    act(() => result.current.chooseApp(null));
    expect(result.current.planning).toBe(false);
    await settle(plan, () => pending.app_plan[0]!.resolve(planView('late', editor, [item()])));
    expect(result.current.plan).toBeNull();
    expect(result.current.selectedApp).toBeNull();
  });

  it('keeps Cancel and progress on the job still running after another one ends', async () => {
    const { fake, pending } = pendingBridge();
    const { result } = renderHook(() => useAppsWorkspace());
    let scan!: Promise<void>;
    let plan!: Promise<void>;
    act(() => {
      scan = result.current.scan();
    });
    await waitFor(() => expect(pending.apps_scan).toHaveLength(1));
    act(() => {
      plan = result.current.buildPlan(other);
    });
    await waitFor(() => expect(pending.app_plan).toHaveLength(1));
    await settle(plan, () => pending.app_plan[0]!.resolve(planView('plan-v', other, [item()])));

    const scanId = fake.callsOf('apps_scan')[0]!.jobId as string;
    act(() => fake.emit('palvo://progress', tick(scanId, 4, 9)));
    await waitFor(() => expect(result.current.progress?.done).toBe(4));
    act(() => result.current.cancel());
    expect(fake.callsOf('cancel_job')).toEqual([{ jobId: scanId }]);
    await settle(scan, () => pending.apps_scan[0]!.reject('operation cancelled'));
    expect(result.current.scanning).toBe(false);
    expect(result.current.error).toBeNull();
    expect(result.current.plan?.planId).toBe('plan-v');
  });

  it('uninstalls once on a double click and removes only the planned install, not its twin', async () => {
    const { fake, pending, hook } = await withPlan();
    expect([...hook.result.current.planSelected]).toEqual([0]);
    let first!: Promise<unknown>;
    let second!: Promise<unknown>;
    act(() => {
      first = hook.result.current.uninstall('trash');
      second = hook.result.current.uninstall('trash');
    });
    await expect(second).resolves.toBeNull();
    await waitFor(() => expect(pending.app_uninstall).toHaveLength(1));
    await settle(first, () => pending.app_uninstall[0]!.resolve(deleteResult({ removed: 3 })));
    expect(fake.callsOf('app_uninstall')).toEqual([{ jobId: expect.any(String), planId: 'plan-1', selected: [0], mode: 'trash' }]);
    expect(hook.result.current.error).toBeNull();
    expect(hook.result.current.summary?.removed).toBe(3);
    expect(hook.result.current.apps).toEqual([twin, other]);
    expect(hook.result.current.plan).toBeNull();
    expect(hook.result.current.selectedApp).toBeNull();
  });

  it('keeps the plan and its selection after a failed uninstall', async () => {
    const { pending, hook } = await withPlan();
    let run!: Promise<unknown>;
    act(() => {
      run = hook.result.current.uninstall('permanent');
    });
    await waitFor(() => expect(pending.app_uninstall).toHaveLength(1));
    await settle(run, () => pending.app_uninstall[0]!.reject('This removal plan has expired. Build it again.'));
    expect(hook.result.current.error).toBe('This removal plan has expired. Build it again.');
    expect(hook.result.current.plan?.planId).toBe('plan-1');
    expect([...hook.result.current.planSelected]).toEqual([0]);
    expect(hook.result.current.deleting).toBe(false);
  });

  it('clears the busy state and shows the failure when the subscription fails', async () => {
    const fake = installBridge({ apps_scan: () => ({ apps: [], total: 0 }) });
    fake.failingListens.set('palvo://progress', 'no event channel');
    const { result } = renderHook(() => useAppsWorkspace());
    await act(() => result.current.scan());
    expect(fake.callsOf('apps_scan')).toHaveLength(0);
    expect(result.current.scanning).toBe(false);
    expect(result.current.error).toBe('no event channel');
  });
});

describe('useAppsWorkspace after the page was reloaded', () => {
  it('takes up a running uninstall over its list and plan, and ends on its summary with the app gone from the list', async () => {
    const wait = deferred<unknown>();
    const fake = installBridge({ deletion_wait: () => wait.promise, deletion_seen: () => true, apps_scan: () => ({ apps: [], total: 0 }) });
    const plan = planView('p1', editor, [item(), item()]);
    const hook = renderHook(() => useAppsWorkspace());
    act(() =>
      hook.result.current.restore({
        running: { jobId: 'u1', mode: 'trash', selected: [0], scan: null, plan, progress: null },
        outcome: null,
        inventory: { apps: [editor, other], total: 2000 },
      }),
    );
    const ws = () => hook.result.current;
    expect([ws().deleting, ws().deletingMode, ws().plan?.planId, [...ws().planSelected], ws().selectedApp?.name, ws().scanned]).toEqual([
      true, 'trash', 'p1', [0], 'Editor', true,
    ]);
    // The running uninstall owns its selection: what its dialog says is what it removes.
    act(() => {
      ws().togglePlanItem(1);
      ws().togglePlanAll();
    });
    expect([...ws().planSelected]).toEqual([0]);
    // The list of what is being removed is not read again meanwhile.
    await act(() => ws().scan());
    expect(fake.callsOf('apps_scan')).toHaveLength(0);
    await waitFor(() => expect(fake.callsOf('deletion_wait')).toEqual([{ jobId: 'u1' }]));
    await act(async () => wait.resolve(deleteResult({ removed: 2 })));
    expect([ws().deleting, ws().plan, ws().apps.map((entry) => entry.name), ws().summary?.removed, ws().toastDue]).toEqual([
      false, null, ['Viewer'], 2, true,
    ]);
  });

  it('shows a kept summary beside the list it came from', () => {
    installBridge({ deletion_seen: () => true });
    const hook = renderHook(() => useAppsWorkspace());
    act(() =>
      hook.result.current.restore({
        running: null,
        outcome: { jobId: 'u1', result: deleteResult({ removed: 3 }), error: null, toasted: true },
        inventory: { apps: [other], total: 1000 },
      }),
    );
    const ws = hook.result.current;
    expect([ws.summary?.removed, ws.toastDue, ws.scanned, ws.apps.length, ws.deleting]).toEqual([3, false, true, 1, false]);
  });
});
