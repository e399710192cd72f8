// What the workspaces share about a deletion's end: what they tell the native
// side of its outcome (which the native side keeps so that a page that was
// reloaded shows it again: that its toast was raised, and that its summary
// was left, when the outcome is forgotten), and how a reloaded page follows
// a deletion that runs and shows a kept failure.
import {
  commandApi,
  errorText,
  failureSaid,
  isCancelledError,
  type DeleteMode,
  type DeleteResultView,
  type DeletionOutcomeView,
  type CleanupItemView,
  type Message,
  type RunningDeletionView,
  type SeenPart,
} from '../bridge';
import type { JobOutcome, JobRunner } from '../jobs';
import { sameRows } from './selection';

/** Tells the native side what became of an outcome; a failure to say so is of no consequence to the page. */
export function tellSeen(jobId: string | null, part: SeenPart): void {
  if (jobId === null) return;
  void commandApi.deletionSeen(jobId, part).catch(() => undefined);
}

/** A finished deletion's toast, taken to be raised: `seen` tells the native side once the user could have read it. */
export interface TakenToast {
  outcome: DeleteResultView;
  seen: () => void;
}

/** The toast of an outcome, for its owner to raise once. */
export function takenToast(outcome: DeleteResultView, jobId: string | null): TakenToast {
  return { outcome, seen: () => tellSeen(jobId, 'toast') };
}

/** After a deletion's job: no mode shown as running, and an end without a summary (a failure, a drop) kept for nobody. */
export function endDeletion<V extends { deletingMode: DeleteMode | null }, Lane extends string>(
  runner: JobRunner<V, Lane>,
  jobId: string | null,
  ended: JobOutcome<unknown>,
): void {
  runner.update((view) => (view.deletingMode === null ? view : { ...view, deletingMode: null }));
  if (ended.status !== 'done') tellSeen(jobId, 'summary');
}

/**
 * Follows in `lane` a deletion that a page before a reload started: under
 * its own id (its progress, Cancel), to its end (`deletion_wait`, null when
 * nothing is known of it any more), applied as any answer.
 */
export async function followDeletion<V extends { deletingMode: DeleteMode | null }, Lane extends string>(
  runner: JobRunner<V, Lane>,
  lane: Lane,
  running: RunningDeletionView,
  apply: (view: V, done: DeleteResultView | null) => V,
  releases: readonly Lane[] = [],
): Promise<void> {
  const ended = await runner.run({
    lane,
    releases,
    reportsWorkDone: true,
    adopt: running.jobId,
    progress: running.progress,
    command: (jobId) => commandApi.deletionWait(jobId),
    apply,
  });
  endDeletion(runner, running.jobId, ended);
}

/**
 * A kept outcome that is a failure, shown as the workspace shows any failure
 * (a cancellation stays silent) and forgotten at once; false for an outcome
 * with an answer.
 */
export function showKeptFailure(
  runner: { setError: (error: string | null, errorMessage?: Message | null) => void },
  outcome: DeletionOutcomeView,
): boolean {
  if (outcome.result !== null || outcome.error === null || outcome.error === undefined) return false;
  if (!isCancelledError(outcome.error)) runner.setError(errorText(outcome.error), failureSaid(outcome.error));
  tellSeen(outcome.jobId, 'summary');
  return true;
}

/**
 * The scan or plan shown (first kept under `id`), read again as the native
 * side keeps it now; null when it is the same, kept no more (the next
 * deletion says so) or cannot be read.
 */
export async function readAgain<T extends { items: CleanupItemView[] }>(
  id: string,
  idOf: (view: T) => string,
  shown: T,
): Promise<T | null> {
  let now: T | null;
  try {
    now = (await commandApi.keptView(id)) as T | null;
  } catch {
    return null;
  }
  if (now === null || (idOf(now) === id && sameRows(shown.items, now.items))) return null;
  return now;
}
