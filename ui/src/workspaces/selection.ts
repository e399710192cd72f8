// Selections of scan and plan items, and how an application is identified.
import type { AppInfo, CleanupItemView } from '../bridge/types';

export type Selection = ReadonlySet<number>;

/** The items the scanner proposes that can be chosen, settled (see `settle`). */
export function defaultSelection(items: readonly CleanupItemView[]): Set<number> {
  return settle(items, new Set(unlockedIndices(items, (item) => item.selected)));
}

/** Chooses an item with everything inside it, or leaves it together with every item holding it. */
export function toggleIndex(selection: Selection, index: number, items?: readonly CleanupItemView[]): Set<number> {
  const next = new Set(selection);
  const adding = !next.has(index);
  if (adding) next.add(index);
  else next.delete(index);
  return items ? settle(items, next, adding ? [index] : []) : next;
}

/** The indices of the items that can be chosen (see `selectable`) and that `include` accepts. */
export function unlockedIndices(
  items: readonly CleanupItemView[],
  include: (item: CleanupItemView) => boolean = () => true,
): number[] {
  const group: number[] = [];
  items.forEach((item, index) => {
    if (selectable(items, index) && include(item)) group.push(index);
  });
  return group;
}

function allSelected(selection: Selection, group: readonly number[]): boolean {
  return group.length > 0 && group.every((index) => selection.has(index));
}

/**
 * Selects every selectable item that `include` accepts, or, when all of them
 * already are selected, deselects them; other items keep their state unless
 * they hold or lie inside a changed one (see `settle`).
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
  return settle(items, next, allIn ? [] : group);
}

/** Every selectable item, or none when all of them already are selected. */
export function toggleAll(selection: Selection, items: readonly CleanupItemView[]): Set<number> {
  const group = unlockedIndices(items);
  return allSelected(selection, group) ? new Set() : new Set(group);
}

/**
 * How the items of one result nest, worked out once per result. Two items
 * nest by the core's path keys: the path normalised (no empty or "." parts,
 * ".." taking the part before it) and each part in lower case; an item lies
 * inside another when the other's key is a leading run of its own, and of two
 * items with the same key the earlier one holds the later. The cases are
 * pinned in removal-cases.json, which the core's tests read too.
 */
export interface Nesting {
  /** Each item's own key; '' when it has no path. */
  keys: string[];
  /** For each item: the items holding it, outermost first. */
  holders: number[][];
  /** For each item: the items inside it. */
  inner: number[][];
  /** For each item: the items at or below it (those inside it and the others with its key), ascending. */
  below: number[][];
  /** The unlocked items holding a locked item: the deletion refuses them, so they cannot be chosen. */
  holdsLocked: Set<number>;
}

const nestingCache = new WeakMap<readonly CleanupItemView[], Nesting>();

/** The normalised parts of a path as the core's paths::normalized_components gives them. */
function partsOf(path: string): string[] {
  const out: string[] = [];
  if (path.startsWith('/')) out.push('/');
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (out.length === 0 || (out.length === 1 && out[0] === '/')) out.push(part);
      else out.pop();
    } else out.push(part.toLowerCase());
  }
  return out;
}

/** One key per leading run of the parts, outermost first (the last is the path's own). */
function prefixKeys(path: string): string[] {
  const keys: string[] = [];
  let key = '';
  for (const part of partsOf(path)) {
    key += `${part}\u0000`;
    keys.push(key);
  }
  return keys;
}

export function nestingOf(items: readonly CleanupItemView[]): Nesting {
  let known = nestingCache.get(items);
  if (known) return known;
  const prefixes = items.map((item) => prefixKeys(item.path));
  const keys = prefixes.map((list) => list[list.length - 1] ?? '');
  const byKey = new Map<string, number[]>();
  keys.forEach((key, index) => {
    if (key === '') return;
    const same = byKey.get(key);
    if (same) same.push(index);
    else byKey.set(key, [index]);
  });
  const holders: number[][] = items.map(() => []);
  const inner: number[][] = items.map(() => []);
  prefixes.forEach((list, index) => {
    list.forEach((key, depth) => {
      for (const other of byKey.get(key) ?? []) {
        const holds = depth < list.length - 1 ? true : other < index;
        if (!holds) continue;
        (holders[index] as number[]).push(other);
        (inner[other] as number[]).push(index);
      }
    });
  });
  const below = inner.map((list, index) => {
    const same = keys[index] ? (byKey.get(keys[index] as string) ?? []).filter((other) => other < index) : [];
    return [...new Set([...same, ...list])].sort((a, b) => a - b);
  });
  const holdsLocked = new Set<number>();
  below.forEach((list, index) => {
    if (items[index]?.lock === null && list.some((other) => items[other]?.lock !== null)) holdsLocked.add(index);
  });
  known = { keys, holders, inner, below, holdsLocked };
  nestingCache.set(items, known);
  return known;
}

export type RefusalCode = 'holds-locked' | 'holds-kept';

/** What removing the chosen items removes: the one rule behind every figure shown for a selection. */
export interface RemovalSplit {
  /** Removed on their own, ascending. */
  own: number[];
  /** Chosen items that go with the outermost removed item holding them. */
  withHolder: Map<number, number>;
  /** Chosen items the deletion refuses because of an item inside them. */
  refused: Map<number, { code: RefusalCode; inner: number }>;
  /** `onDisk` summed over `own`. */
  bytes: number;
}

/** Splits a selection as the deletion does (engine removal::split). */
export function removalSplit(items: readonly CleanupItemView[] | undefined, selection: Selection): RemovalSplit {
  const split: RemovalSplit = { own: [], withHolder: new Map(), refused: new Map(), bytes: 0 };
  if (!items || selection.size === 0) return split;
  const { keys, holders, below } = nestingOf(items);
  const taken = (index: number) => selection.has(index) && items[index]?.lock === null && keys[index] !== '';
  const order: number[] = [];
  for (const index of sortedIndices(selection)) {
    if (!taken(index)) continue;
    // A locked item inside decides before one merely not chosen.
    const left = (below[index] as number[]).filter((other) => !taken(other));
    const locked = left.find((other) => items[other]?.lock !== null);
    if (left.length > 0) {
      const decider = locked ?? (left[0] as number);
      split.refused.set(index, { code: locked !== undefined ? 'holds-locked' : 'holds-kept', inner: decider });
      continue;
    }
    order.push(index);
  }
  const removed = new Set<number>();
  const depth = (index: number) => (holders[index] as number[]).length;
  for (const index of [...order].sort((a, b) => depth(a) - depth(b) || a - b)) {
    const holder = (holders[index] as number[]).find((other) => removed.has(other));
    if (holder !== undefined) {
      split.withHolder.set(index, holder);
      continue;
    }
    removed.add(index);
  }
  split.own = [...removed].sort((a, b) => a - b);
  for (const index of split.own) split.bytes += (items[index] as CleanupItemView).onDisk;
  return split;
}

/** What deleting the selected items frees, counted once (see removalSplit). */
export function selectedOnDisk(items: readonly CleanupItemView[] | undefined, selection: Selection): number {
  return removalSplit(items, selection).bytes;
}

/** Whether an item can be chosen: unlocked and holding no locked item. */
export function selectable(items: readonly CleanupItemView[], index: number): boolean {
  return items[index]?.lock === null && !nestingOf(items).holdsLocked.has(index);
}

/**
 * The selection with its holders made to agree: an item chosen brings every
 * selectable item inside it along (`added`), and an item with anything inside
 * it not chosen leaves (a folder goes whole or not at all).
 */
export function settle(items: readonly CleanupItemView[], selection: Selection, added: Iterable<number> = []): Set<number> {
  const { inner, below } = nestingOf(items);
  const next = new Set<number>();
  for (const index of selection) if (selectable(items, index)) next.add(index);
  for (const index of added) {
    if (!next.has(index)) continue;
    for (const other of inner[index] ?? []) if (selectable(items, other)) next.add(other);
  }
  for (const index of [...next]) {
    if ((below[index] ?? []).some((other) => !next.has(other))) next.delete(index);
  }
  return next;
}

export function sortedIndices(selection: Selection): number[] {
  return [...selection].sort((a, b) => a - b);
}

/** The bundle identifier when present and not empty, else the path. */
export function appKey(app: AppInfo): string {
  return app.bundle_id ? app.bundle_id : app.path;
}
