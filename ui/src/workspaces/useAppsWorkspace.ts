// The applications workspace: the inventory of installed applications, a
// removal plan for one of them, the selection of plan items and the
// uninstall. It lives in the interface root and outlives page switches.
//
// An inventory, a plan and an uninstall may run side by side. Each has its
// own slot: an answer is applied only while its job still holds the slot, so
// a plan the user closed meanwhile does not reopen. Progress and Cancel
// follow the newest job that is still running.
import { useCallback, useMemo } from 'react';
import {
  commandApi,
  type AppInfo,
  type DeleteMode,
  type DeleteResultView,
  type DeletionSlotView,
  type Message,
  type PlanView,
  type ProgressView,
} from '../bridge';
import { useJobRunner } from '../jobs';
import { endDeletion, followDeletion, readAgain, showKeptFailure, takenToast, tellSeen, type TakenToast } from './deletions';
import {
  appKey,
  carriedSelection,
  defaultSelection,
  removalSplit,
  sortedIndices,
  toggleAll,
  toggleIndex,
  type RemovalSplit,
  type Selection,
} from './selection';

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
  /** The summary's toast is still to be raised (takeToast raises it once). */
  toastDue: boolean;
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
  /** The summary whose toast is due, once: the native side hears that it was raised. */
  takeToast: () => TakenToast | null;
  /** Reads the plan shown again as the native side keeps it now (see the scan workspace's refresh). */
  refresh: () => Promise<void>;
  /** Takes up what the native side kept of the uninstalls when the page starts afresh (see the scan workspace). */
  restore: (slot: DeletionSlotView) => void;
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
  /** The job id of the uninstall the summary tells of. */
  outcomeId: string | null;
  toastDue: boolean;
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
    outcomeId: null,
    toastDue: false,
    deletingMode: null,
  }));
  const view = state.view;
  const holds = (slot: Slot) => state.jobs.some((job) => job.lane === slot && job.held);

  const scan = useCallback(async () => {
    if (runner.busy('uninstall', true) || runner.busy('inventory', true)) return;
    // The summary is left: the native side forgets the outcome.
    tellSeen(runner.getState().view.outcomeId, 'summary');
    runner.update((old) => ({ ...old, summary: null, outcomeId: null, toastDue: false }));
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
      let uninstallId: string | null = null;
      // Closing the plan meanwhile does not release this job: items were removed.
      const outcome = await runner.run({
        lane: 'uninstall',
        reportsWorkDone: true,
        command: (jobId) => {
          uninstallId = jobId;
          return commandApi.appUninstall(jobId, target.planId, chosen, mode);
        },
        apply: (old, done) => afterUninstall(old, done, uninstallId, target),
      });
      // A failure was shown where it happened: nothing is kept for a reload.
      endDeletion(runner, uninstallId, outcome);
      return outcome.status === 'done' ? outcome.value : null;
    },
    [runner],
  );

  const restore = useCallback(
    (slot: DeletionSlotView) => {
      const { running, outcome, inventory } = slot;
      const listed = inventory ? { apps: inventory.apps, total: inventory.total, scanned: true } : {};
      if (running && !runner.busy('uninstall')) {
        const target = running.plan;
        runner.update((old) => ({
          ...old,
          ...listed,
          ...(target ? { selectedApp: target.app, plan: target, planSelected: new Set<number>(running.selected) } : noPlan()),
          summary: null,
          outcomeId: null,
          toastDue: false,
          deletingMode: running.mode,
        }));
        void followDeletion(runner, 'uninstall', running, (old, done) =>
          done === null ? { ...old, ...noPlan(), deletingMode: null } : afterUninstall(old, done, running.jobId, target),
        );
        return;
      }
      if (!outcome || runner.busy() || showKeptFailure(runner, outcome)) return;
      runner.update((old) => ({ ...old, ...listed, summary: outcome.result, outcomeId: outcome.jobId, toastDue: !outcome.toasted }));
    },
    [runner],
  );

  const refresh = useCallback(async () => {
    const shown = runner.getState().view.plan;
    if (!shown || runner.busy('uninstall', true)) return;
    const read = await readAgain(shown.planId, (view: PlanView) => view.planId, shown);
    if (read === null) return;
    runner.update((old) =>
      old.plan !== shown || old.deletingMode !== null
        ? old
        : { ...old, plan: read, planSelected: carriedSelection(shown.items, old.planSelected, read.items) },
    );
  }, [runner]);

  const takeToast = useCallback(() => {
    const old = runner.getState().view;
    if (!old.toastDue || !old.summary) return null;
    runner.update((view) => ({ ...view, toastDue: false }));
    // Marked seen only once the toast has been shown its time or dismissed: a
    // reload before then raises it again.
    return takenToast(old.summary, old.outcomeId);
  }, [runner]);

  const cancel = useCallback(() => runner.cancel(), [runner]);

  // An uninstall that runs owns its selection, as its dialog shows it.
  const togglePlanItem = useCallback(
    (index: number) =>
      runner.update((old) =>
        old.deletingMode !== null ? old : { ...old, planSelected: toggleIndex(old.planSelected, index, old.plan?.items ?? []) },
      ),
    [runner],
  );

  const togglePlanAll = useCallback(
    () =>
      runner.update((old) =>
        old.plan && old.deletingMode === null ? { ...old, planSelected: toggleAll(old.planSelected, old.plan.items) } : old,
      ),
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
    toastDue: view.toastDue,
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
    takeToast,
    refresh,
    restore,
  };
}

/**
 * After an uninstall: its summary with its toast due; only the planned
 * installation leaves the list (another copy with the same bundle identifier
 * is still installed at its own path), and its plan closes if still open.
 */
function afterUninstall(old: AppsRecords, done: DeleteResultView, jobId: string | null, target: PlanView | null): AppsRecords {
  return {
    ...old,
    summary: done,
    outcomeId: jobId,
    toastDue: true,
    apps: target ? old.apps.filter((app) => app.path !== target.app.path) : old.apps,
    ...(target && old.plan?.planId === target.planId ? noPlan() : {}),
    deletingMode: null,
  };
}
