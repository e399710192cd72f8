import { act, render, waitFor } from '@testing-library/react';
import { useContext } from 'react';
import { describe, expect, it } from 'vitest';
import type { DeletionSlotView, PlanView, ScanView } from '../bridge';
import { deferred, installBridge } from '../../test/scriptedBridge';
import { app, deleteResult, item, scanView } from '../../test/records';
import { ToastProvider } from '../toast';
import { WorkspacesContext, type Workspaces } from './context';
import { WorkspacesProvider } from './WorkspacesProvider';

const idle: DeletionSlotView = { running: null, outcome: null, inventory: null };

function mounted() {
  let current: Workspaces | null = null;
  function Probe() {
    current = useContext(WorkspacesContext);
    return null;
  }
  render(
    <ToastProvider>
      <WorkspacesProvider deletions={Promise.resolve({ cleanup: idle, purge: idle, apps: idle })}>
        <Probe />
      </WorkspacesProvider>
    </ToastProvider>,
  );
  return () => current!;
}

const chosen = (selection: ReadonlySet<number>) => [...selection].sort((a, b) => a - b);

describe('the workspaces when a deletion ends', () => {
  it("read the others' lists again: a row its claim locked comes back ticked as offered, a removed one leaves, the user's ticks stay", async () => {
    const claimed = item({ path: '/h/c/claimed', lock: 'being-removed', selected: false });
    const removed = item({ path: '/h/c/removed' });
    const unticked = item({ path: '/h/c/unticked' });
    const kept = item({ path: '/h/c/kept' });
    const whitelisted = item({ path: '/h/c/whitelisted', lock: 'whitelisted', selected: false });
    const scan = scanView('s', [claimed, removed, unticked, kept, whitelisted]);
    const plan: PlanView = {
      planId: 'p',
      app: app(),
      items: [item({ path: '/Applications/Editor.app' }), item({ path: '/h/c/claimed', lock: 'being-removed', selected: false })],
      warnings: [],
      warningCodes: [],
      total: 0,
      selectedCount: 0,
      selectedTotal: 0,
    };
    const purgeDone = deferred<unknown>();
    // As the native side keeps them once the deep clean has ended: renamed where rows left.
    const scanNow: ScanView = { ...scanView('s~1', [{ ...claimed, lock: null, selected: true }, unticked, kept, whitelisted]), elapsedMs: 9 };
    const planNow: PlanView = { ...plan, items: [plan.items[0]!, { ...plan.items[1]!, lock: null, selected: true }] };
    const fake = installBridge({
      cleanup_scan: () => scan,
      purge_scan: () => scanView('d', [item({ path: '/h/code/target' })]),
      purge_delete: () => purgeDone.promise,
      app_plan: () => plan,
      kept_view: (args) => (args.jobId === 's' ? scanNow : planNow),
      deletion_seen: () => true,
    });
    const now = mounted();
    await waitFor(() => expect(now().restored).toBe(true));
    await act(() => now().cleanup.runScan());
    await act(() => now().apps.buildPlan(app()));
    await act(() => now().purge.runScan());
    act(() => now().cleanup.toggleItem(2));
    expect(chosen(now().cleanup.selected)).toEqual([1, 3]);
    expect(chosen(now().apps.planSelected)).toEqual([0]);
    // Read again when shown: nothing changed yet, nothing moves.
    expect(now().cleanup.result).toBe(scan);

    let cleaning!: Promise<unknown>;
    act(() => {
      cleaning = now().purge.clean('trash');
    });
    await waitFor(() => expect(now().purge.deleting).toBe(true));
    const readBefore = fake.callsOf('kept_view').length;
    await act(async () => {
      purgeDone.resolve(deleteResult());
      await cleaning;
    });
    await waitFor(() => expect(now().cleanup.result?.scanId).toBe('s~1'));
    expect(fake.callsOf('kept_view').slice(readBefore)).toEqual(expect.arrayContaining([{ jobId: 's' }, { jobId: 'p' }]));
    // The claimed row offered again, ticked as the scan offers it; the user's untick kept.
    expect(now().cleanup.result?.items.map((row) => row.path)).toEqual(['/h/c/claimed', '/h/c/unticked', '/h/c/kept', '/h/c/whitelisted']);
    expect(chosen(now().cleanup.selected)).toEqual([0, 2]);
    expect(now().cleanup.result?.elapsedMs).toBe(1);
    await waitFor(() => expect(chosen(now().apps.planSelected)).toEqual([0, 1]));
    expect(now().apps.plan).toBe(planNow);
  });
});
