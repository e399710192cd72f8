// The applications workspace: the inventory of installed applications, a
// removal plan for one of them, the selection of plan items and the
// uninstall. It lives in the interface root and outlives page switches.
//
// An inventory, a plan and an uninstall may run side by side. Each has its
// own slot: an answer is applied only while its job still holds the slot, so
// a plan the user closed meanwhile does not reopen. Progress and Cancel
// follow the newest job that is still running.
import { useCallback, useMemo, useRef, useState } from 'react';
import {
  cancelJobQuietly,
  commandApi,
  errorText,
  isCancelledError,
  newJobId,
  type AppInfo,
  type DeleteMode,
  type DeleteResultView,
  type PlanView,
  type ProgressView,
} from '../bridge';
import { useFrameCoalesced } from '../hooks/useFrameCoalesced';
import { runJob } from './runJob';
import { appKey, defaultSelection, removalSplit, sortedIndices, toggleAll, toggleIndex, type RemovalSplit, type Selection } from './selection';

export interface AppsWorkspace {
  apps: AppInfo[];
  total: number;
  scanned: boolean;
  scanning: boolean;
  planning: boolean;
  deleting: boolean;
  progress: ProgressView | null;
  error: string | null;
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

export function useAppsWorkspace(): AppsWorkspace {
  const [apps, setApps] = useState<AppInfo[]>([]);
  const [total, setTotal] = useState(0);
  const [scanned, setScanned] = useState(false);
  const [busy, setBusy] = useState<Record<Slot, boolean>>({ inventory: false, plan: false, uninstall: false });
  const [error, setError] = useState<string | null>(null);
  const [selectedApp, setSelectedApp] = useState<AppInfo | null>(null);
  const [plan, setPlanState] = useState<PlanView | null>(null);
  const [planSelected, setPlanSelectedState] = useState<Selection>(() => new Set<number>());
  const [summary, setSummary] = useState<DeleteResultView | null>(null);
  const progress = useFrameCoalesced<ProgressView>();
  const { push: pushProgress, reset: resetProgress } = progress;

  // Synchronous state of the jobs: which job holds each slot, which jobs
  // still run (oldest first) and which of them the user cancelled.
  const slots = useRef<Record<Slot, string | null>>({ inventory: null, plan: null, uninstall: null });
  const running = useRef<string[]>([]);
  const cancelled = useRef(new Set<string>());
  const planRef = useRef<PlanView | null>(null);
  const planSelectedRef = useRef<Selection>(planSelected);

  const setPlan = useCallback((next: PlanView | null) => {
    planRef.current = next;
    setPlanState(next);
  }, []);
  const setPlanSelected = useCallback((next: Selection) => {
    planSelectedRef.current = next;
    setPlanSelectedState(next);
  }, []);

  const newest = () => running.current[running.current.length - 1] ?? null;

  /** Starts a job in a slot, or answers null while that slot's job runs. */
  const begin = useCallback(
    (slot: Slot): string | null => {
      if (slots.current[slot] !== null) return null;
      const jobId = newJobId();
      slots.current[slot] = jobId;
      running.current.push(jobId);
      setBusy((old) => ({ ...old, [slot]: true }));
      setError(null);
      resetProgress();
      return jobId;
    },
    [resetProgress],
  );

  const onProgress = useCallback(
    (jobId: string) => (event: ProgressView) => {
      if (newest() === jobId) pushProgress(event);
    },
    [pushProgress],
  );

  /** Ends a job: answers whether it still held its slot (its answer counts). */
  const finish = useCallback(
    (slot: Slot, jobId: string, outcome: { ok: boolean; error?: unknown }): boolean => {
      const wasNewest = newest() === jobId;
      running.current = running.current.filter((id) => id !== jobId);
      const wasCancelled = cancelled.current.delete(jobId);
      const holds = slots.current[slot] === jobId;
      if (holds) slots.current[slot] = null;
      if (holds) setBusy((old) => ({ ...old, [slot]: false }));
      if (wasNewest) resetProgress();
      if (holds && !outcome.ok && !isCancelledError(outcome.error, wasCancelled)) setError(errorText(outcome.error));
      return holds;
    },
    [resetProgress],
  );

  const scan = useCallback(async () => {
    if (slots.current.uninstall !== null) return;
    const jobId = begin('inventory');
    if (!jobId) return;
    setSummary(null);
    const outcome = await runJob(jobId, onProgress(jobId), () => commandApi.appsScan(jobId));
    if (finish('inventory', jobId, outcome) && outcome.ok) {
      setApps(outcome.value.apps);
      setTotal(outcome.value.total);
      setScanned(true);
    }
  }, [begin, finish, onProgress]);

  const chooseApp = useCallback(
    (app: AppInfo | null) => {
      // A plan still being built for the previous choice no longer counts.
      if (slots.current.plan !== null) {
        slots.current.plan = null;
        setBusy((old) => ({ ...old, plan: false }));
      }
      setSelectedApp(app);
      setPlan(null);
      setPlanSelected(new Set());
    },
    [setPlan, setPlanSelected],
  );

  const buildPlan = useCallback(
    async (app: AppInfo) => {
      const jobId = begin('plan');
      if (!jobId) return;
      setSelectedApp(app);
      setPlan(null);
      setPlanSelected(new Set());
      const outcome = await runJob(jobId, onProgress(jobId), () => commandApi.appPlan(jobId, appKey(app)));
      if (finish('plan', jobId, outcome) && outcome.ok) {
        setPlan(outcome.value);
        setPlanSelected(defaultSelection(outcome.value.items));
      }
    },
    [begin, finish, onProgress, setPlan, setPlanSelected],
  );

  const uninstall = useCallback(
    async (mode: DeleteMode): Promise<DeleteResultView | null> => {
      const target = planRef.current;
      const chosen = sortedIndices(planSelectedRef.current);
      if (!target || chosen.length === 0) return null;
      const jobId = begin('uninstall');
      if (!jobId) return null;
      const outcome = await runJob(jobId, onProgress(jobId), () =>
        commandApi.appUninstall(jobId, target.planId, chosen, mode),
      );
      // Items were removed: the outcome counts even if the user closed the plan meanwhile.
      finish('uninstall', jobId, outcome);
      if (!outcome.ok) return null;
      // Only the planned installation went; another copy with the same
      // bundle identifier is still installed at its own path.
      const removedPath = target.app.path;
      setSummary(outcome.value);
      setApps((list) => list.filter((app) => app.path !== removedPath));
      if (planRef.current?.planId === target.planId) {
        setPlan(null);
        setPlanSelected(new Set());
        setSelectedApp(null);
      }
      return outcome.value;
    },
    [begin, finish, onProgress, setPlan, setPlanSelected],
  );

  const cancel = useCallback(() => {
    const jobId = newest();
    if (!jobId) return;
    cancelled.current.add(jobId);
    void cancelJobQuietly(jobId);
  }, []);

  const togglePlanItem = useCallback(
    (index: number) => setPlanSelected(toggleIndex(planSelectedRef.current, index, planRef.current?.items ?? [])),
    [setPlanSelected],
  );

  const togglePlanAll = useCallback(() => {
    const current = planRef.current;
    if (current) setPlanSelected(toggleAll(planSelectedRef.current, current.items));
  }, [setPlanSelected]);

  const clearError = useCallback(() => setError(null), []);

  const planRemoval = useMemo(() => removalSplit(plan?.items, planSelected), [plan, planSelected]);
  const planSelectedTotal = planRemoval.bytes;

  return {
    apps,
    total,
    scanned,
    scanning: busy.inventory,
    planning: busy.plan,
    deleting: busy.uninstall,
    progress: progress.value,
    error,
    selectedApp,
    plan,
    planSelected,
    summary,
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
