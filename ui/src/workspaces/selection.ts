// Selections of scan and plan items, and how an application is identified.
import type { AppInfo, CleanupItemView } from '../bridge/types';

export type Selection = ReadonlySet<number>;

/** The items the scanner proposes and that carry no lock, in ascending order. */
export function defaultSelection(items: readonly CleanupItemView[]): Set<number> {
  return new Set(unlockedIndices(items, (item) => item.selected));
}

export function toggleIndex(selection: Selection, index: number): Set<number> {
  const next = new Set(selection);
  if (next.has(index)) next.delete(index);
  else next.add(index);
  return next;
}

/** The indices of the unlocked items that `include` accepts. */
export function unlockedIndices(
  items: readonly CleanupItemView[],
  include: (item: CleanupItemView) => boolean = () => true,
): number[] {
  const group: number[] = [];
  items.forEach((item, index) => {
    if (item.lock === null && include(item)) group.push(index);
  });
  return group;
}

function allSelected(selection: Selection, group: readonly number[]): boolean {
  return group.length > 0 && group.every((index) => selection.has(index));
}

/**
 * Selects every unlocked item that `include` accepts, or, when all of them
 * already are selected, deselects them; other items keep their state.
 */
export function toggleGroup(
  selection: Selection,
  items: readonly CleanupItemView[],
  include: (item: CleanupItemView) => boolean,
): Set<number> {
  const group = unlockedIndices(items, include);
  const allIn = allSelected(selection, group);
  const next = new Set(selection);
  for (const index of group) {
    if (allIn) next.delete(index);
    else next.add(index);
  }
  return next;
}

/** Every unlocked item, or none when all of them already are selected. */
export function toggleAll(selection: Selection, items: readonly CleanupItemView[]): Set<number> {
  const group = unlockedIndices(items);
  return allSelected(selection, group) ? new Set() : new Set(group);
}

/** The sum of `onDisk` over the selected indices; an index without an item counts 0. */
export function selectedOnDisk(items: readonly CleanupItemView[] | undefined, selection: Selection): number {
  let total = 0;
  for (const index of selection) total += items?.[index]?.onDisk ?? 0;
  return total;
}

export function sortedIndices(selection: Selection): number[] {
  return [...selection].sort((a, b) => a - b);
}

/** The bundle identifier when present and not empty, else the path. */
export function appKey(app: AppInfo): string {
  return app.bundle_id ? app.bundle_id : app.path;
}
