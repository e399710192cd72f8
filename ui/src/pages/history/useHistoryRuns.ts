// The recorded runs as History lists them, kept true while something goes:
// read on mount, read again while a deletion or an undo runs and when it
// ends, and an undo a page before a reload started followed to its end.
import { useCallback, useEffect, useRef, useState } from 'react';
import { commandApi, failureSaid, type Message, type Session, type UndoResultView } from '../../bridge';

/** How long the list waits before it is read again while a run or an undo goes, in milliseconds. */
export const READ_AGAIN_MS = 1500;
/** The pause before asking again after a wait for an undo gave up, in milliseconds. */
const ASK_AGAIN_MS = 250;

/**
 * Undos this page process started and still waits for: the page that started
 * one says how it ended, so a page mounted meanwhile only reads again.
 */
const undosStartedHere = new Set<string>();

/** Runs `undo` as one this page started: a page mounted meanwhile leaves its toast to it. */
export async function undoStartedHere<T>(sessionId: string, undo: () => Promise<T>): Promise<T> {
  undosStartedHere.add(sessionId);
  try {
    return await undo();
  } finally {
    undosStartedHere.delete(sessionId);
  }
}

function isUndoResult(answer: unknown): answer is UndoResultView {
  return typeof answer === 'object' && answer !== null && typeof (answer as UndoResultView).restored === 'number';
}

/**
 * Waits for the undo of a run that is going: its result, or null when none
 * is going, it failed, or the native side has no such wait (a page newer than
 * its program). A wait that gave up is asked again while `live` holds.
 */
async function waitForUndo(sessionId: string, live: () => boolean): Promise<UndoResultView | null> {
  while (live()) {
    let answer: unknown;
    try {
      answer = await commandApi.undoWait(sessionId);
    } catch {
      return null;
    }
    if (answer === null || answer === undefined) return null;
    if (isUndoResult(answer)) return answer;
    await new Promise((resolve) => window.setTimeout(resolve, ASK_AGAIN_MS));
  }
  return null;
}

export interface HistoryRuns {
  runs: Session[];
  loadError: Message | null;
  /** No answer has come yet: nothing is known to show. */
  loading: boolean;
  /** Reads the list again; the runs held stay shown until its answer arrives. */
  reload: () => Promise<void>;
}

/**
 * Each read carries what the page draws: every run's counts and state, and
 * the entries (at most `entriesListed`) of the run `openId` only, whose card
 * is open; the list is read again when another card opens. A long history
 * would otherwise send the entries of every run on each read while a run goes.
 * `deletionsRunning`: how many deletions this page process runs now; the list
 * is read again when that changes. `onUndoEnded`: told of an undo that a page
 * before a reload started, once it has ended.
 */
export function useHistoryRuns(
  limit: number,
  entriesListed: number,
  openId: string | null,
  deletionsRunning: number,
  onUndoEnded: (result: UndoResultView) => void,
): HistoryRuns {
  const [runs, setRuns] = useState<Session[]>([]);
  const [loadError, setLoadError] = useState<Message | null>(null);
  const [loading, setLoading] = useState(true);
  // Bumped when a read ends, whatever its answer: the next read is timed from there.
  const [reads, setReads] = useState(0);
  // Only the answer of the read started last is taken: an older one would undo a newer one's news.
  const latest = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const read = useCallback(() => {
    const ticket = ++latest.current;
    const asked = openId === null ? commandApi.historyList(limit, 0) : commandApi.historyList(limit, entriesListed, openId);
    return asked.then(
      (list) => {
        if (ticket !== latest.current) return;
        setRuns(list);
        setLoadError(null);
        setLoading(false);
        setReads((n) => n + 1);
      },
      (failure: unknown) => {
        if (ticket !== latest.current) return;
        setLoadError(failureSaid(failure));
        setLoading(false);
        setReads((n) => n + 1);
      },
    );
  }, [limit, entriesListed, openId]);

  useEffect(() => {
    void read();
  }, [read]);

  // A run that starts or ends while the page is shown changes what it lists.
  const runningBefore = useRef(deletionsRunning);
  useEffect(() => {
    if (runningBefore.current === deletionsRunning) return;
    runningBefore.current = deletionsRunning;
    void read();
  }, [deletionsRunning, read]);

  // While a run or an undo goes its record grows: read again until nothing does.
  // A run's first record may come after its start, so a deletion of this page
  // process keeps the list read even while it lists nothing yet.
  // An undo this page process started shows as going also where the native side does not say so (a
  // page mounted again while an earlier one waits for it): the list is read again until it has ended.
  const shown = runs.map((run) => (run.restoring !== true && !run.restored && undosStartedHere.has(run.id) ? { ...run, restoring: true } : run));
  const going = deletionsRunning > 0 || shown.some((run) => run.running === true || run.restoring === true);
  useEffect(() => {
    if (!going) return;
    const timer = window.setTimeout(() => void read(), READ_AGAIN_MS);
    return () => window.clearTimeout(timer);
  }, [going, reads, read]);

  // An undo that is going: followed to its end, then the list is read again.
  const followed = useRef(new Set<string>());
  const endedRef = useRef(onUndoEnded);
  useEffect(() => {
    endedRef.current = onUndoEnded;
  }, [onUndoEnded]);
  useEffect(() => {
    for (const run of runs) {
      if (run.restoring !== true || followed.current.has(run.id)) continue;
      followed.current.add(run.id);
      const startedHere = undosStartedHere.has(run.id);
      void waitForUndo(run.id, () => mounted.current).then((result) => {
        followed.current.delete(run.id);
        if (!mounted.current) return;
        if (result && !startedHere && !undosStartedHere.has(run.id)) endedRef.current(result);
        void read();
      });
    }
  }, [runs, read]);

  return { runs: shown, loadError, loading, reload: read };
}
