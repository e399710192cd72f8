// What the history page derives from a recorded run.
import type { LedgerEntry, Session } from '../../bridge';

/** The most runs the native side keeps, and so the most a list can ask for. */
export const HISTORY_KEEP_MAX = 500;
export const HISTORY_KEEP_MIN = 5;

/** A kept-runs setting as the native side applies it: whole, within 5 to 500. */
export function effectiveHistoryKeep(value: number): number {
  if (!Number.isFinite(value)) return HISTORY_KEEP_MAX;
  return Math.min(HISTORY_KEEP_MAX, Math.max(HISTORY_KEEP_MIN, Math.round(value)));
}

export function freedSize(run: Session): number {
  return run.allocated_freed || run.logical_freed;
}

/**
 * What a run freed that no undo took back, in the measure freedSize uses: an
 * undo brings back what it put back, not what went for good or stayed in the
 * Trash. Without the native side's figure a restored run counts as undone whole.
 */
export function keptSize(run: Session): number {
  const kept = run.allocated_freed ? run.kept_allocated_freed : run.kept_logical_freed;
  if (kept !== undefined) return kept;
  return run.restored ? 0 : freedSize(run);
}

export function entrySize(entry: LedgerEntry): number {
  return entry.allocated || entry.logical;
}

/**
 * Whether an undo left something of the run in the Trash, or where the Trash
 * cannot be looked at now: such a run is not restored whole.
 */
export function leftInTrash(run: Session): boolean {
  return run.trash_state === 'in-trash' || run.trash_state === 'unknown';
}

/** A run an undo put back and that has nothing left to put back (the whole of it, where the native side does not say). */
export function restoredWhole(run: Session): boolean {
  return run.restored && !leftInTrash(run);
}

/** A Trash run that has ended, that no undo is touching, and that no undo has put back whole. */
function undoable(run: Session): boolean {
  return run.mode === 'trash' && !restoredWhole(run) && run.restorable !== false && run.running !== true && run.restoring !== true;
}

/** A Trash run that has ended, that no undo is touching nor put back whole, whose items the native side still finds in the Trash. */
export function isRestorable(run: Session): boolean {
  return undoable(run) && run.trash_state !== 'unknown';
}

/**
 * A run that may have items in a Trash that cannot be looked at now (its
 * folder missing or unreadable, its volume away): neither restorable nor
 * spent until it can be looked at again.
 */
export function isTrashAway(run: Session): boolean {
  return undoable(run) && run.trash_state === 'unknown';
}

/** All of a run's entries, also when the list carries only the first of them. */
export function entryCount(run: Session): number {
  return run.entry_count ?? run.entries.length;
}

function trashEntryCount(run: Session): number {
  return run.trash_entry_count ?? run.entries.reduce((n, entry) => (entry.trash_path ? n + 1 : n), 0);
}

/** Whether its card offers "Restore all": also where the Trash is away, whose dialog then says so. */
export function offersRestore(run: Session): boolean {
  return (isRestorable(run) || isTrashAway(run)) && trashEntryCount(run) > 0;
}

/**
 * Entries of a Trash run that went for good: items that already lay in a
 * Trash have no Trash place of their own, and no undo brings them back.
 */
export function permanentEntries(run: Session): number {
  if (run.mode !== 'trash') return 0;
  return entryCount(run) - trashEntryCount(run);
}
