// Raises the toast of a workspace's finished deletion once, wherever the user
// is: after the run the page confirmed, and after one a reloaded page took up.
import { useEffect } from 'react';
import type { DeletionKind } from '../components/ResultSummary';
import type { TakenToast } from '../workspaces/deletions';
import { deletionToast } from './deletionToast';
import { useToast } from './useToast';

export interface ToastSource {
  toastDue: boolean;
  /** The outcome whose toast is due, once; null when none is. */
  takeToast: () => TakenToast | null;
}

export function useDeletionToast(source: ToastSource, kind: DeletionKind): void {
  const { push } = useToast();
  const { toastDue, takeToast } = source;
  useEffect(() => {
    if (!toastDue) return;
    const taken = takeToast();
    if (!taken) return;
    const { text, tone } = deletionToast(taken.outcome, kind);
    push(text, tone, null, taken.seen);
  }, [toastDue, takeToast, push, kind]);
}
