// The jobs of the storage page: a measured folder tree and a largest-files
// search, one at a time, each with progress and cancellation.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  cancelJobQuietly,
  commandApi,
  errorText,
  isCancelledError,
  listenJob,
  newJobId,
  postJobCommand,
  type FileEntry,
  type Node,
  type ProgressView,
  type StopListening,
} from '../bridge';
import { useFrameCoalesced } from './useFrameCoalesced';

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
  /** Measures a folder; null asks for the home folder. Does nothing while a job runs. */
  explore: (path: string | null) => void;
  /** Lists the largest files below a folder. Does nothing while a job runs. */
  largestFiles: (path: string) => void;
  cancel: () => void;
  clearError: () => void;
  clearFiles: () => void;
}

interface Job {
  id: string;
  /** Set once this page asked for the job's end, so its failure is not an error. */
  cancelRequested: boolean;
}

type JobKind = 'tree' | 'files';

export function useStorageExplorer(): StorageExplorer {
  const [node, setNode] = useState<Node | null>(null);
  const [files, setFiles] = useState<FileEntry[]>([]);
  const [exploring, setExploring] = useState(false);
  const [scanningFiles, setScanningFiles] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const current = useRef<Job | null>(null);
  // Progress arrives unthrottled, thousands of events a second on a big
  // folder: the page draws only the latest one a frame.
  const { value: progress, push: pushProgress, reset: dropProgress } = useFrameCoalesced<ProgressView>();

  const run = useCallback(
    async <T,>(kind: JobKind, start: (jobId: string) => Promise<T>, take: (answer: T) => void) => {
      if (current.current) return;
      const job: Job = { id: newJobId(), cancelRequested: false };
      current.current = job;
      const setRunning = kind === 'tree' ? setExploring : setScanningFiles;
      setRunning(true);
      setError(null);
      dropProgress();
      if (kind === 'tree') setFiles([]);
      let stop: StopListening | null = null;
      try {
        stop = await listenJob(job.id, (event) => {
          if (current.current === job && !job.cancelRequested) pushProgress(event);
        });
        const answer = await postJobCommand(job.id, () => start(job.id));
        // An answer that overtook the cancellation is dropped: the user asked
        // to keep what was shown.
        if (current.current === job && !job.cancelRequested) take(answer);
      } catch (failure) {
        if (current.current === job && !isCancelledError(failure, job.cancelRequested)) setError(errorText(failure));
      } finally {
        stop?.();
        if (current.current === job) {
          current.current = null;
          setRunning(false);
          dropProgress();
        }
      }
    },
    [dropProgress, pushProgress],
  );

  const explore = useCallback(
    (path: string | null) => {
      void run('tree', (jobId) => commandApi.storageExplore(jobId, path, EXPLORE_DEPTH, EXPLORE_TOP), setNode);
    },
    [run],
  );

  const largestFiles = useCallback(
    (path: string) => {
      void run('files', (jobId) => commandApi.storageLargestFiles(jobId, path, LARGEST_FILES_LIMIT), setFiles);
    },
    [run],
  );

  const cancel = useCallback(() => {
    const job = current.current;
    if (!job) return;
    job.cancelRequested = true;
    void cancelJobQuietly(job.id);
  }, []);

  // Leaving the page ends its job: nobody is left to see the answer.
  useEffect(
    () => () => {
      const job = current.current;
      if (!job) return;
      job.cancelRequested = true;
      current.current = null;
      void cancelJobQuietly(job.id);
    },
    [],
  );

  const clearError = useCallback(() => setError(null), []);
  const clearFiles = useCallback(() => setFiles([]), []);

  return { node, files, progress, exploring, scanningFiles, error, explore, largestFiles, cancel, clearError, clearFiles };
}
