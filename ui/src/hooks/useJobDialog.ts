// A confirmation dialog that stays open, busy, while the job it confirmed
// runs, and closes in the same render that shows the job's end (its result
// or its error), not one step later when the caller's await resumes.
import { useCallback, useState } from 'react';

export interface JobDialog {
  open: boolean;
  show: () => void;
  close: () => void;
  /** Runs the confirmed job; the dialog closes when it ends. */
  run: <T>(job: () => Promise<T>) => Promise<T>;
}

/** `busy`: the job's running flag as the page draws it. */
export function useJobDialog(busy: boolean): JobDialog {
  const [shown, setShown] = useState(false);
  const [sent, setSent] = useState(false);
  const show = useCallback(() => setShown(true), []);
  const close = useCallback(() => setShown(false), []);
  const run = useCallback(async <T,>(job: () => Promise<T>) => {
    setSent(true);
    try {
      return await job();
    } finally {
      setSent(false);
      setShown(false);
    }
  }, []);
  return { open: shown && !(sent && !busy), show, close, run };
}
