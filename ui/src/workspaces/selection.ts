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

const pathKeyCache = new WeakMap<readonly CleanupItemView[], string[][]>();

/** A path and the folders above it as comparable keys, outermost first; the last key is the path itself. */
function keysOf(path: string): string[] {
  const absolute = path.startsWith('/');
  const keys = absolute ? ['/'] : [];
  let key = '';
  path
    .split('/')
    .filter((part) => part.length > 0)
    .forEach((part, n) => {
      key = n === 0 && !absolute ? part : `${key}/${part}`;
      keys.push(key);
    });
  return keys;
}

/** The keys of every item of a result, worked out once per result. */
function pathKeys(items: readonly CleanupItemView[]): string[][] {
  let known = pathKeyCache.get(items);
  if (!known) {
    known = items.map((item) => keysOf(item.path));
    pathKeyCache.set(items, known);
  }
  return known;
}

/**
 * What deleting the selected items frees: the sum of `onDisk` over the
 * selected unlocked items, as the deletion treats them. An item below another
 * selected item goes with it and is not counted again; an item that holds a
 * locked item is refused by the deletion and counts nothing, and what was
 * chosen inside it counts on its own. An index without an item counts 0.
 */
export function selectedOnDisk(items: readonly CleanupItemView[] | undefined, selection: Selection): number {
  if (!items || selection.size === 0) return 0;
  const keys = pathKeys(items);
  const lockedAbove = new Set<string>();
  items.forEach((item, index) => {
    if (item.lock !== null) for (const key of keys[index] ?? []) lockedAbove.add(key);
  });
  const chosen: number[] = [];
  const kept = new Set<string>();
  for (const index of selection) {
    const own = keys[index];
    if (!own || own.length === 0 || items[index]?.lock !== null) continue;
    const key = own[own.length - 1] as string;
    if (lockedAbove.has(key)) continue;
    chosen.push(index);
    kept.add(key);
  }
  let total = 0;
  for (const index of chosen) {
    const own = keys[index] as string[];
    let nested = false;
    for (let n = 0; n < own.length - 1 && !nested; n += 1) nested = kept.has(own[n] as string);
    if (!nested) total += (items[index] as CleanupItemView).onDisk;
  }
  return total;
}

export function sortedIndices(selection: Selection): number[] {
  return [...selection].sort((a, b) => a - b);
}

/** The bundle identifier when present and not empty, else the path. */
export function appKey(app: AppInfo): string {
  return app.bundle_id ? app.bundle_id : app.path;
}
