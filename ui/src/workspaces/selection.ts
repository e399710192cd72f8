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

/**
 * How the items of one result nest, worked out once per result so that a
 * change of the selection costs only a pass over the selection.
 */
interface Nesting {
  /** Each item's path as a comparable key (no doubled or trailing separator); '' when it has none. */
  keys: string[];
  /** For an item below other items of the result: their indices. */
  above: (number[] | undefined)[];
  /** The items at or above a locked item: the deletion refuses them. */
  holdsLocked: Set<number>;
}

const nestingCache = new WeakMap<readonly CleanupItemView[], Nesting>();

/** A path as a comparable key: one separator between parts, none at the end but the root. */
function keyOf(path: string): string {
  if (!path.includes('//') && !(path.length > 1 && path.endsWith('/'))) return path;
  const parts = path.split('/').filter((part) => part.length > 0);
  return path.startsWith('/') ? `/${parts.join('/')}` : parts.join('/');
}

/** The keys of the folders above `key`, nearest first. */
function* foldersAbove(key: string): Generator<string> {
  let rest = key;
  for (;;) {
    const cut = rest.lastIndexOf('/');
    if (cut < 0 || rest === '/') return;
    rest = cut === 0 ? '/' : rest.slice(0, cut);
    yield rest;
  }
}

function nestingOf(items: readonly CleanupItemView[]): Nesting {
  let known = nestingCache.get(items);
  if (known) return known;
  const keys = items.map((item) => keyOf(item.path));
  const byKey = new Map<string, number[]>();
  keys.forEach((key, index) => {
    if (key === '') return;
    const same = byKey.get(key);
    if (same) same.push(index);
    else byKey.set(key, [index]);
  });
  const above: (number[] | undefined)[] = new Array(items.length);
  const holdsLocked = new Set<number>();
  keys.forEach((key, index) => {
    if (key === '') return;
    const locked = items[index]?.lock !== null;
    if (locked) for (const same of byKey.get(key) ?? []) holdsLocked.add(same);
    for (const folder of foldersAbove(key)) {
      const there = byKey.get(folder);
      if (!there) continue;
      (above[index] ??= []).push(...there);
      if (locked) for (const holder of there) holdsLocked.add(holder);
    }
  });
  known = { keys, above, holdsLocked };
  nestingCache.set(items, known);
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
  const { keys, above, holdsLocked } = nestingOf(items);
  const chosen = new Set<number>();
  for (const index of selection) {
    if (!keys[index] || items[index]?.lock !== null || holdsLocked.has(index)) continue;
    chosen.add(index);
  }
  let total = 0;
  for (const index of chosen) {
    if (above[index]?.some((holder) => chosen.has(holder))) continue;
    total += (items[index] as CleanupItemView).onDisk;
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
