// The cleanup or deep-clean workspace: one scan, the user's selection of its
// items and their deletion. It lives in the interface root, so a job goes on
// and its result stays while the user visits other pages.
import { useCallback, useMemo } from 'react';
import {
  commandApi,
  type DeleteMode,
  type DeleteResultView,
  type DeletionSlotView,
  type Message,
  type ProgressView,
  type ScanView,
} from '../bridge';
import type { CategoryId } from '../catalogue/ids';
import { useJobRunner } from '../jobs';
import { endDeletion, followDeletion, readAgain, showKeptFailure, takenToast, tellSeen, type TakenToast } from './deletions';
import {
  carriedSelection,
  defaultSelection,
  everythingSplit,
  makeKeys,
  nestingOf,
  removalSplit,
  sortedIndices,
  toggleAll,
  toggleGroup,
  toggleIndex,
  type RemovalSplit,
  type Selection,
} from './selection';

export type ScanKind = 'cleanup' | 'purge';

export interface ScanOptions {
  roots?: string[];
  minAgeDays?: number | null;
  force?: boolean;
}

export interface ScanWorkspace {
  result: ScanView | null;
  selected: Selection;
  progress: ProgressView | null;
  scanning: boolean;
  deleting: boolean;
  /** The mode of the deletion that runs, while one runs: the page shows it, whatever it shows otherwise. */
  deletingMode: DeleteMode | null;
  error: string | null;
  /** The last failure as a message, when it came as one: pages say it in their language. */
  errorMessage: Message | null;
  /** What the last job warned of as it ran (a folder it passed over), kept until the next one starts. */
  warnings: readonly Message[];
  summary: DeleteResultView | null;
  /** The summary's toast is still to be raised (takeToast raises it once). */
  toastDue: boolean;
  /** What removing the selection removes: every figure shown for it comes from here. */
  removal: RemovalSplit;
  selectedTotal: number;
  selectedCount: number;
  runScan: (options?: ScanOptions) => Promise<void>;
  cancel: () => void;
  toggleItem: (index: number) => void;
  toggleCategory: (category: CategoryId) => void;
  selectAll: () => void;
  clearSelection: () => void;
  clean: (mode: DeleteMode) => Promise<DeleteResultView | null>;
  clearError: () => void;
  /** The summary whose toast is due, once: the native side hears that it was raised. */
  takeToast: () => TakenToast | null;
  /**
   * Reads the scan shown again as the native side keeps it now (after
   * another deletion or an undo ended): rows it offers again come back
   * ticked as the scan offered them, rows whose items went leave.
   */
  refresh: () => Promise<void>;
  /**
   * Takes up what the native side kept of this workspace's deletions when
   * the page starts afresh: a deletion that runs (shown busy over the scan
   * it removes from, followed to its end) or the last one's summary.
   */
  restore: (slot: DeletionSlotView) => void;
}

interface ScanRecords {
  result: ScanView | null;
  selected: Selection;
  summary: DeleteResultView | null;
  /** The job id of the deletion the summary tells of. */
  outcomeId: string | null;
  toastDue: boolean;
  deletingMode: DeleteMode | null;
  /**
   * The row unticked last and the selection before it, while nothing else
   * changed the selection: ticking that row again brings back the folders
   * holding it that the untick left out.
   */
  untick: { index: number; before: Selection } | null;
}

type Lane = 'scan' | 'delete';

/** From this many items on, a new result is taken in over several tasks. */
export const LARGE_RESULT = 50_000;
/** How many items' path keys a task of taking in a large result makes. */
const KEYS_PER_TASK = 25_000;

/** Resolves in a task of its own, so the page can draw and answer input in between. */
function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/**
 * A new result with its default selection. What the result view needs of a
 * large one (how its items nest, the split of the default selection and,
 * when items nest, what removing everything removes) is worked out here, a
 * step per task, before it is shown: the arrival of tens of
 * thousands of items is spread over several tasks instead of one.
 */
async function takeIn(scan: ScanView): Promise<{ scan: ScanView; selected: Set<number> }> {
  const large = scan.items.length >= LARGE_RESULT;
  if (large) {
    for (let from = 0; from < scan.items.length; from += KEYS_PER_TASK) {
      await nextTask();
      makeKeys(scan.items, from, from + KEYS_PER_TASK);
    }
    await nextTask();
    nestingOf(scan.items);
    await nextTask();
  }
  const selected = defaultSelection(scan.items);
  if (large) {
    await nextTask();
    // What the result view shows first: the split of the default selection,
    // and, when items nest, what removing everything removes.
    removalSplit(scan.items, selected);
    if (nestingOf(scan.items).nested) {
      await nextTask();
      everythingSplit(scan.items);
    }
    await nextTask();
  }
  return { scan, selected };
}

export function useScanWorkspace(kind: ScanKind): ScanWorkspace {
  // The runner's state is read synchronously by the operations: a second
  // call in the same tick (a double click) sees the first one.
  const [runner, state] = useJobRunner<ScanRecords, Lane>(() => ({
    result: null,
    selected: new Set<number>(),
    summary: null,
    outcomeId: null,
    toastDue: false,
    deletingMode: null,
    untick: null,
  }));
  const { result, selected, summary, deletingMode, toastDue } = state.view;

  const runScan = useCallback(
    async (options: ScanOptions = {}) => {
      if (runner.busy()) return;
      // The summary is left: the native side forgets the outcome.
      tellSeen(runner.getState().view.outcomeId, 'summary');
      runner.update((view) => ({ ...view, summary: null, outcomeId: null, toastDue: false }));
      await runner.run({
        lane: 'scan',
        command: async (jobId) =>
          takeIn(
            await (kind === 'cleanup'
              ? commandApi.cleanupScan(jobId, [], options.minAgeDays ?? null, false)
              : commandApi.purgeScan(jobId, options.roots ?? [], options.minAgeDays ?? null, options.force ?? false)),
          ),
        apply: (view, { scan, selected }) => ({ ...view, result: scan, selected, untick: null }),
      });
    },
    [kind, runner],
  );

  const clean = useCallback(
    async (mode: DeleteMode): Promise<DeleteResultView | null> => {
      const { result: scan, selected: chosenSet } = runner.getState().view;
      const chosen = sortedIndices(chosenSet);
      if (!scan || chosen.length === 0 || runner.busy('delete')) return null;
      runner.update((view) => ({ ...view, deletingMode: mode }));
      let deletionId: string | null = null;
      // A scan still running is superseded: its answer would replace what is being deleted.
      const outcome = await runner.run({
        lane: 'delete',
        releases: ['scan'],
        reportsWorkDone: true,
        command: (jobId) => {
          deletionId = jobId;
          return kind === 'cleanup'
            ? commandApi.cleanupDelete(jobId, scan.scanId, chosen, mode)
            : commandApi.purgeDelete(jobId, scan.scanId, chosen, mode);
        },
        apply: (_view, done) => summaryView(done, deletionId, true),
      });
      // A failure was shown where it happened: nothing is kept for a reload.
      endDeletion(runner, deletionId, outcome);
      return outcome.status === 'done' ? outcome.value : null;
    },
    [kind, runner],
  );

  const restore = useCallback(
    (slot: DeletionSlotView) => {
      const { running, outcome } = slot;
      if (running && !runner.busy('delete')) {
        runner.update((view) => ({
          ...view,
          result: running.scan,
          selected: new Set<number>(running.selected),
          summary: null,
          outcomeId: null,
          toastDue: false,
          deletingMode: running.mode,
          untick: null,
        }));
        // A scan the page started meanwhile is superseded, as by a deletion started here.
        void followDeletion(
          runner,
          'delete',
          running,
          // Nothing known of its end (another page took the outcome): nothing to show.
          (_view, done) => (done === null ? summaryView(null, null, false) : summaryView(done, running.jobId, true)),
          ['scan'],
        );
        return;
      }
      if (!outcome || runner.busy() || showKeptFailure(runner, outcome)) return;
      runner.update(() => summaryView(outcome.result, outcome.jobId, !outcome.toasted));
    },
    [runner],
  );

  const refresh = useCallback(async () => {
    const scan = runner.getState().view.result;
    if (!scan || runner.busy('delete')) return;
    const read = await readAgain(scan.scanId, (view: ScanView) => view.scanId, scan);
    if (read === null) return;
    runner.update((view) =>
      view.result !== scan || view.deletingMode !== null
        ? view
        : {
            ...view,
            result: { ...read, elapsedMs: scan.elapsedMs },
            selected: carriedSelection(scan.items, view.selected, read.items),
            untick: null,
          },
    );
  }, [runner]);

  const takeToast = useCallback(() => {
    const view = runner.getState().view;
    if (!view.toastDue || !view.summary) return null;
    runner.update((old) => ({ ...old, toastDue: false }));
    // Marked seen only once the toast has been shown its time or dismissed: a
    // reload before then raises it again.
    return takenToast(view.summary, view.outcomeId);
  }, [runner]);

  const cancel = useCallback(() => runner.cancel(), [runner]);

  // A deletion that runs owns its selection: what it removes, and what its
  // dialog and every page say of it, is the selection it started with.
  const setSelected = useCallback(
    (choose: (view: ScanRecords) => Selection | null) =>
      runner.update((view) => {
        if (view.deletingMode !== null) return view;
        const next = choose(view);
        return next === null ? view : { ...view, selected: next, untick: null };
      }),
    [runner],
  );

  const toggleItem = useCallback(
    (index: number) =>
      runner.update((view) => {
        if (view.deletingMode !== null) return view;
        if (view.selected.has(index)) {
          const next = toggleIndex(view.selected, index, view.result?.items ?? []);
          return { ...view, selected: next, untick: { index, before: view.selected } };
        }
        // The row just unticked, ticked again: the selection before the untick, folders included.
        if (view.untick?.index === index) return { ...view, selected: view.untick.before, untick: null };
        return { ...view, selected: toggleIndex(view.selected, index, view.result?.items ?? []), untick: null };
      }),
    [runner],
  );

  const toggleCategory = useCallback(
    (category: CategoryId) =>
      setSelected((view) =>
        view.result ? toggleGroup(view.selected, view.result.items, (item) => item.category === category) : null,
      ),
    [setSelected],
  );

  const selectAll = useCallback(
    () => setSelected((view) => (view.result ? toggleAll(view.selected, view.result.items) : null)),
    [setSelected],
  );

  const clearSelection = useCallback(() => setSelected(() => new Set<number>()), [setSelected]);
  const clearError = useCallback(() => runner.setError(null), [runner]);

  const removal = useMemo(() => removalSplit(result?.items, selected), [result, selected]);

  return {
    result,
    selected,
    progress: state.progress,
    scanning: state.jobs.some((job) => job.lane === 'scan'),
    deleting: state.jobs.some((job) => job.lane === 'delete'),
    deletingMode,
    error: state.error,
    errorMessage: state.errorMessage ?? null,
    warnings: state.warnings,
    summary,
    toastDue,
    removal,
    selectedTotal: removal.bytes,
    selectedCount: selected.size,
    runScan,
    cancel,
    toggleItem,
    toggleCategory,
    selectAll,
    clearSelection,
    clean,
    clearError,
    takeToast,
    refresh,
    restore,
  };
}

/** After a deletion: no scan, no selection, its summary (or none), its toast due or not. */
function summaryView(summary: DeleteResultView | null, outcomeId: string | null, toastDue: boolean): ScanRecords {
  return { result: null, selected: new Set<number>(), summary, outcomeId, toastDue, deletingMode: null, untick: null };
}
