// The applications workspace: the inventory of installed applications, a
// removal plan for one of them, the selection of plan items and the
// uninstall. It lives in the interface root and outlives page switches.
//
// An inventory, a plan and an uninstall may run side by side. Each has its
// own slot: an answer is applied only while its job still holds the slot, so
// a plan the user closed meanwhile does not reopen. Progress and Cancel
// follow the newest job that is still running.
import { useCallback, useMemo } from 'react';
import { commandApi, type AppInfo, type DeleteMode, type DeleteResultView, type Message, type PlanView, type ProgressView } from '../bridge';
import { useJobRunner } from '../jobs';
import { appKey, defaultSelection, removalSplit, sortedIndices, toggleAll, toggleIndex, type RemovalSplit, type Selection } from './selection';

export interface AppsWorkspace {
  apps: AppInfo[];
  total: number;
  scanned: boolean;
  scanning: boolean;
  planning: boolean;
  deleting: boolean;
  /** The mode of the uninstall that runs, while one runs. */
  deletingMode: DeleteMode | null;
  progress: ProgressView | null;
  error: string | null;
  /** The last failure as a message: the page says it in its language. */
  errorMessage: Message | null;
  selectedApp: AppInfo | null;
  plan: PlanView | null;
  planSelected: Selection;
  summary: DeleteResultView | null;
  /** What removing the plan selection removes (see removalSplit). */
  planRemoval: RemovalSplit;
  planSelectedTotal: number;
  scan: () => Promise<void>;
  chooseApp: (app: AppInfo | null) => void;
  buildPlan: (app: AppInfo) => Promise<void>;
  togglePlanItem: (index: number) => void;
  togglePlanAll: () => void;
  uninstall: (mode: DeleteMode) => Promise<DeleteResultView | null>;
  cancel: () => void;
  clearError: () => void;
}

type Slot = 'inventory' | 'plan' | 'uninstall';

interface AppsRecords {
  apps: AppInfo[];
  total: number;
  scanned: boolean;
  selectedApp: AppInfo | null;
  plan: PlanView | null;
  planSelected: Selection;
  summary: DeleteResultView | null;
  deletingMode: DeleteMode | null;
}

/** No application chosen, no plan. */
const noPlan = () => ({ selectedApp: null, plan: null, planSelected: new Set<number>() });

export function useAppsWorkspace(): AppsWorkspace {
  // Each slot is a lane of the runner: a job holds it until it ends or is released.
  const [runner, state] = useJobRunner<AppsRecords, Slot>(() => ({
    apps: [],
    total: 0,
    scanned: false,
    ...noPlan(),
    summary: null,
    deletingMode: null,
  }));
  const view = state.view;
  const holds = (slot: Slot) => state.jobs.some((job) => job.lane === slot && job.held);

  const scan = useCallback(async () => {
    if (runner.busy('uninstall', true) || runner.busy('inventory', true)) return;
    runner.update((old) => ({ ...old, summary: null }));
    await runner.run({
      lane: 'inventory',
      command: (jobId) => commandApi.appsScan(jobId),
      apply: (old, found) => ({ ...old, apps: found.apps, total: found.total, scanned: true }),
    });
  }, [runner]);

  const chooseApp = useCallback(
    (app: AppInfo | null) => {
      // A plan still being built for the previous choice no longer counts.
      runner.release('plan');
      runner.update((old) => ({ ...old, selectedApp: app, plan: null, planSelected: new Set<number>() }));
    },
    [runner],
  );

  const buildPlan = useCallback(
    async (app: AppInfo) => {
      if (runner.busy('plan', true)) return;
      runner.update((old) => ({ ...old, selectedApp: app, plan: null, planSelected: new Set<number>() }));
      await runner.run({
        lane: 'plan',
        command: (jobId) => commandApi.appPlan(jobId, appKey(app)),
        apply: (old, plan) => ({ ...old, plan, planSelected: defaultSelection(plan.items) }),
      });
    },
    [runner],
  );

  const uninstall = useCallback(
    async (mode: DeleteMode): Promise<DeleteResultView | null> => {
      const { plan: target, planSelected: chosenSet } = runner.getState().view;
      const chosen = sortedIndices(chosenSet);
      if (!target || chosen.length === 0 || runner.busy('uninstall', true)) return null;
      runner.update((old) => ({ ...old, deletingMode: mode }));
      // Closing the plan meanwhile does not release this job: items were removed.
      const outcome = await runner.run({
        lane: 'uninstall',
        reportsWorkDone: true,
        command: (jobId) => commandApi.appUninstall(jobId, target.planId, chosen, mode),
        // Only the planned installation went; another copy with the same
        // bundle identifier is still installed at its own path.
        apply: (old, done) => ({
          ...old,
          summary: done,
          apps: old.apps.filter((app) => app.path !== target.app.path),
          ...(old.plan?.planId === target.planId ? noPlan() : {}),
          deletingMode: null,
        }),
      });
      runner.update((old) => (old.deletingMode === null ? old : { ...old, deletingMode: null }));
      return outcome.status === 'done' ? outcome.value : null;
    },
    [runner],
  );

  const cancel = useCallback(() => runner.cancel(), [runner]);

  const togglePlanItem = useCallback(
    (index: number) =>
      runner.update((old) => ({ ...old, planSelected: toggleIndex(old.planSelected, index, old.plan?.items ?? []) })),
    [runner],
  );

  const togglePlanAll = useCallback(
    () => runner.update((old) => (old.plan ? { ...old, planSelected: toggleAll(old.planSelected, old.plan.items) } : old)),
    [runner],
  );

  const clearError = useCallback(() => runner.setError(null), [runner]);

  const planRemoval = useMemo(() => removalSplit(view.plan?.items, view.planSelected), [view.plan, view.planSelected]);
  const planSelectedTotal = planRemoval.bytes;

  return {
    apps: view.apps,
    total: view.total,
    scanned: view.scanned,
    scanning: holds('inventory'),
    planning: holds('plan'),
    deleting: holds('uninstall'),
    deletingMode: view.deletingMode,
    progress: state.progress,
    error: state.error,
    errorMessage: state.errorMessage ?? null,
    selectedApp: view.selectedApp,
    plan: view.plan,
    planSelected: view.planSelected,
    summary: view.summary,
    planRemoval,
    planSelectedTotal,
    scan,
    chooseApp,
    buildPlan,
    togglePlanItem,
    togglePlanAll,
    uninstall,
    cancel,
    clearError,
  };
}
