// Raises the toast of a workspace's finished deletion once, wherever the user
// is: after the run the page confirmed, and after one a reloaded page took up.
import { useEffect } from 'react';
import type { DeleteResultView } from '../bridge/types';
import type { DeletionKind } from '../components/ResultSummary';
import { deletionToast } from './deletionToast';
import { useToast } from './useToast';

export interface ToastSource {
  toastDue: boolean;
  /** The outcome whose toast is due, once; null when none is. */
  takeToast: () => DeleteResultView | null;
}

export function useDeletionToast(source: ToastSource, kind: DeletionKind): void {
  const { push } = useToast();
  const { toastDue, takeToast } = source;
  useEffect(() => {
    if (!toastDue) return;
    const outcome = takeToast();
    if (!outcome) return;
    const { text, tone } = deletionToast(outcome, kind);
    push(text, tone);
  }, [toastDue, takeToast, push, kind]);
}
