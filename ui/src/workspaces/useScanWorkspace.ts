// The cleanup or deep-clean workspace: one scan, the user's selection of its
// items and their deletion. It lives in the interface root, so a job goes on
// and its result stays while the user visits other pages.
import { useCallback, useMemo, useRef, useState } from 'react';
import {
  cancelJobQuietly,
  commandApi,
  errorText,
  isCancelledError,
  newJobId,
  type DeleteMode,
  type DeleteResultView,
  type ProgressView,
  type ScanView,
} from '../bridge';
import type { CategoryId } from '../catalogue/ids';
import { useFrameCoalesced } from '../hooks/useFrameCoalesced';
import { runJob } from './runJob';
import { defaultSelection, removalSplit, sortedIndices, toggleAll, toggleGroup, toggleIndex, type RemovalSplit, type Selection } from './selection';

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
  error: string | null;
  summary: DeleteResultView | null;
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
}

export function useScanWorkspace(kind: ScanKind): ScanWorkspace {
  const [result, setResultState] = useState<ScanView | null>(null);
  const [selected, setSelectedState] = useState<Selection>(() => new Set<number>());
  const [scanning, setScanningState] = useState(false);
  const [deleting, setDeletingState] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [summary, setSummary] = useState<DeleteResultView | null>(null);
  const progress = useFrameCoalesced<ProgressView>();
  const { push: pushProgress, reset: resetProgress } = progress;

  // Read synchronously by the operations: a second call in the same tick (a
  // double click) must see the first one, which render state cannot show yet.
  const currentJob = useRef<string | null>(null);
  const cancelled = useRef(new Set<string>());
  const scanningRef = useRef(false);
  const deletingRef = useRef(false);
  const resultRef = useRef<ScanView | null>(null);
  const selectedRef = useRef<Selection>(selected);

  const setResult = useCallback((next: ScanView | null) => {
    resultRef.current = next;
    setResultState(next);
  }, []);
  const setSelected = useCallback((next: Selection) => {
    selectedRef.current = next;
    setSelectedState(next);
  }, []);
  const setScanning = useCallback((on: boolean) => {
    scanningRef.current = on;
    setScanningState(on);
  }, []);
  const setDeleting = useCallback((on: boolean) => {
    deletingRef.current = on;
    setDeletingState(on);
  }, []);

  const begin = useCallback(() => {
    const jobId = newJobId();
    currentJob.current = jobId;
    setError(null);
    resetProgress();
    return jobId;
  }, [resetProgress]);

  /** Ends a job; only the newest job clears the shared progress and job id. */
  const finish = useCallback(
    (jobId: string) => {
      cancelled.current.delete(jobId);
      if (currentJob.current !== jobId) return false;
      currentJob.current = null;
      resetProgress();
      return true;
    },
    [resetProgress],
  );

  const fail = useCallback((jobId: string, failure: unknown) => {
    if (!isCancelledError(failure, cancelled.current.has(jobId))) setError(errorText(failure));
  }, []);

  const runScan = useCallback(
    async (options: ScanOptions = {}) => {
      if (scanningRef.current || deletingRef.current) return;
      const jobId = begin();
      setScanning(true);
      setSummary(null);
      const outcome = await runJob(jobId, pushProgress, () =>
        kind === 'cleanup'
          ? commandApi.cleanupScan(jobId, [], options.minAgeDays ?? null, false)
          : commandApi.purgeScan(jobId, options.roots ?? [], options.minAgeDays ?? null, options.force ?? false),
      );
      const current = currentJob.current === jobId;
      if (outcome.ok && current) {
        setResult(outcome.value);
        setSelected(defaultSelection(outcome.value.items));
      } else if (!outcome.ok && current) {
        fail(jobId, outcome.error);
      }
      finish(jobId);
      setScanning(false);
    },
    [begin, fail, finish, kind, pushProgress, setResult, setScanning, setSelected],
  );

  const clean = useCallback(
    async (mode: DeleteMode): Promise<DeleteResultView | null> => {
      const scan = resultRef.current;
      const chosen = sortedIndices(selectedRef.current);
      if (!scan || chosen.length === 0 || deletingRef.current) return null;
      const jobId = begin();
      setDeleting(true);
      const outcome = await runJob(jobId, pushProgress, () =>
        kind === 'cleanup'
          ? commandApi.cleanupDelete(jobId, scan.scanId, chosen, mode)
          : commandApi.purgeDelete(jobId, scan.scanId, chosen, mode),
      );
      const current = currentJob.current === jobId;
      let answer: DeleteResultView | null = null;
      if (outcome.ok && current) {
        setResult(null);
        setSelected(new Set());
        setSummary(outcome.value);
        answer = outcome.value;
      } else if (!outcome.ok && current) {
        fail(jobId, outcome.error);
      }
      finish(jobId);
      setDeleting(false);
      return answer;
    },
    [begin, fail, finish, kind, pushProgress, setDeleting, setResult, setSelected],
  );

  const cancel = useCallback(() => {
    const jobId = currentJob.current;
    if (!jobId) return;
    cancelled.current.add(jobId);
    void cancelJobQuietly(jobId);
  }, []);

  const toggleItem = useCallback(
    (index: number) => setSelected(toggleIndex(selectedRef.current, index, resultRef.current?.items ?? [])),
    [setSelected],
  );

  const toggleCategory = useCallback(
    (category: CategoryId) => {
      const scan = resultRef.current;
      if (scan) setSelected(toggleGroup(selectedRef.current, scan.items, (item) => item.category === category));
    },
    [setSelected],
  );

  const selectAll = useCallback(() => {
    const scan = resultRef.current;
    if (scan) setSelected(toggleAll(selectedRef.current, scan.items));
  }, [setSelected]);

  const clearSelection = useCallback(() => setSelected(new Set()), [setSelected]);
  const clearError = useCallback(() => setError(null), []);

  const removal = useMemo(() => removalSplit(result?.items, selected), [result, selected]);

  return {
    result,
    selected,
    progress: progress.value,
    scanning,
    deleting,
    error,
    summary,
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
  };
}
