// The jobs of the storage page: a measured folder tree and a largest-files
// search, one at a time, each with progress and cancellation.
import { useCallback, useEffect } from 'react';
import { commandApi, type FileEntry, type Message, type Node, type ProgressView } from '../../bridge';
import { useJobRunner } from '../../jobs';

/** One level below the folder, its 16 largest entries, at most 40 files. */
export const EXPLORE_DEPTH = 1;
export const EXPLORE_TOP = 16;
export const LARGEST_FILES_LIMIT = 40;

export interface StorageExplorer {
  node: Node | null;
  files: FileEntry[];
  progress: ProgressView | null;
  exploring: boolean;
  scanningFiles: boolean;
  error: string | null;
  /** The last failure as a message: the page says it in its language. */
  errorMessage: Message | null;
  /**
   * Measures a folder: an entry of an answer by its `path_key` (with its text),
   * typed text alone, or null for the home folder. Does nothing while a job runs.
   */
  explore: (path: string | null, pathKey?: string) => void;
  /** Lists the largest files below a folder (by its key, as `explore`). Does nothing while a job runs. */
  largestFiles: (path: string, pathKey?: string) => void;
  cancel: () => void;
  clearError: () => void;
  clearFiles: () => void;
}

type JobKind = 'tree' | 'files';

interface StorageRecords {
  node: Node | null;
  files: FileEntry[];
}

export function useStorageExplorer(): StorageExplorer {
  // Progress arrives unthrottled, thousands of events a second on a big
  // folder: the runner draws only the latest one a frame.
  const [runner, state] = useJobRunner<StorageRecords, JobKind>(() => ({ node: null, files: [] }));

  const explore = useCallback(
    (path: string | null, pathKey?: string) => {
      if (runner.busy()) return;
      runner.update((view) => ({ ...view, files: [] }));
      void runner.run({
        lane: 'tree',
        command: (jobId) => commandApi.storageExplore(jobId, path, EXPLORE_DEPTH, EXPLORE_TOP, pathKey ?? null),
        apply: (view, node) => ({ ...view, node }),
      });
    },
    [runner],
  );

  const largestFiles = useCallback(
    (path: string, pathKey?: string) => {
      if (runner.busy()) return;
      void runner.run({
        lane: 'files',
        command: (jobId) => commandApi.storageLargestFiles(jobId, path, LARGEST_FILES_LIMIT, pathKey ?? null),
        apply: (view, files) => ({ ...view, files }),
      });
    },
    [runner],
  );

  const cancel = useCallback(() => runner.cancel(), [runner]);

  // Leaving the page ends its job: nobody is left to see the answer.
  useEffect(() => () => runner.dispose(), [runner]);

  const clearError = useCallback(() => runner.setError(null), [runner]);
  const clearFiles = useCallback(() => runner.update((view) => ({ ...view, files: [] })), [runner]);

  return {
    node: state.view.node,
    files: state.view.files,
    progress: state.progress,
    exploring: state.jobs.some((job) => job.lane === 'tree'),
    scanningFiles: state.jobs.some((job) => job.lane === 'files'),
    error: state.error,
    errorMessage: state.errorMessage ?? null,
    explore,
    largestFiles,
    cancel,
    clearError,
    clearFiles,
  };
}
