// What of a finished run is still in the Trash, for a summary that would
// otherwise promise it: read each time the summary is shown, so that an undo
// from History (in this page process or before a reload) is told, not the
// Trash as it was when the run ended.
import { useEffect, useState } from 'react';
import { commandApi, type DeleteResultView } from '../bridge';

/**
 * The number of the run's items an undo would find in the Trash now; null
 * while it is read, when it could not be, or when the outcome has no Trash
 * record to ask about (a permanent run, one History did not record).
 */
export function useStillInTrash(outcome: DeleteResultView | null): number | null {
  const sessionId = outcome !== null && outcome.mode === 'trash' ? outcome.sessionId : null;
  const [found, setFound] = useState<{ id: string; count: number } | null>(null);
  useEffect(() => {
    if (sessionId === null) return;
    let live = true;
    commandApi.historyInTrash(sessionId).then(
      (answer) => live && setFound({ id: sessionId, count: answer.count }),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [sessionId]);
  return sessionId !== null && found?.id === sessionId ? found.count : null;
}
