// Selections of scan and plan items, and how an application is identified.
import type { AppInfo, CleanupItemView } from '../bridge/types';

export type Selection = ReadonlySet<number>;

/** The items the scanner proposes that can be chosen, settled (see `settle`). */
export function defaultSelection(items: readonly CleanupItemView[]): Set<number> {
  const proposed = new Set(unlockedIndices(items, (item) => item.selected));
  // Nothing to settle when no item holds another.
  return nestingOf(items).nested ? settle(items, proposed) : proposed;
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
  const { holdsLocked } = nestingOf(items);
  const group: number[] = [];
  items.forEach((item, index) => {
    if (item.lock === null && !holdsLocked.has(index) && include(item)) group.push(index);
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
  /** Whether any item holds another; when none does, every list above is empty. */
  nested: boolean;
}

const nestingCache = new WeakMap<readonly CleanupItemView[], Nesting>();

/** The normalised parts of a lower-cased path as the core's paths::normalized_components gives them. */
function partsOf(path: string): string[] {
  const out: string[] = [];
  if (path.startsWith('/')) out.push('/');
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (out.length === 0 || (out.length === 1 && out[0] === '/')) out.push(part);
      else out.pop();
    } else out.push(part);
  }
  return out;
}

/** A path with an empty, "." or ".." part, or ending in "/": its parts need the full normalisation. */
const IRREGULAR = /(^|\/)\.\.?(\/|$)|\/\/|\/$/;

/**
 * The path's key: the normalised path in lower case with a "/" after every
 * part but the root, so a key that is a leading run of another ends at a part
 * boundary. In the sorted keys the keys starting with a given key form one run
 * that the key itself opens ("/a/b.c/" sorts before "/a/b/", never between
 * "/a/b/" and "/a/b/c/"). Lower-casing the whole path equals lower-casing each
 * part: "/" is neither cased nor case-ignorable, so no letter's lower case
 * depends on what lies across it.
 */
function keyOf(path: string): string {
  if (path === '') return '';
  const lower = path.toLowerCase();
  if (!IRREGULAR.test(lower)) return `${lower}/`;
  const parts = partsOf(lower);
  if (parts.length === 0) return '';
  let key = parts[0] === '/' ? '/' : `${parts[0] as string}/`;
  for (let n = 1; n < parts.length; n++) key += `${parts[n] as string}/`;
  return key;
}

/** Merges two ascending lists of distinct indices (one of them itself when the other is empty). */
function mergeAscending(a: number[], b: number[]): number[] {
  if (a.length === 0) return b;
  if (b.length === 0) return a;
  const out: number[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (j >= b.length || (i < a.length && (a[i] as number) < (b[j] as number))) out.push(a[i++] as number);
    else out.push(b[j++] as number);
  }
  return out;
}

/** The list of an item with nothing in it, shared and never changed. */
const NONE: number[] = Object.freeze([]) as unknown as number[];

export function nestingOf(items: readonly CleanupItemView[]): Nesting {
  let known = nestingCache.get(items);
  if (known) return known;
  known = nestingFrom(items, keyOrder(items));
  nestingCache.set(items, known);
  return known;
}

/** Keys made ahead of `nestingOf` for some of a result's items (see makeKeys). */
const keysMade = new WeakMap<readonly CleanupItemView[], (string | undefined)[]>();

/**
 * Makes the keys of the items from `from` up to `to` ahead of `nestingOf`, so
 * that a large result's nesting can be worked out over several tasks.
 */
export function makeKeys(items: readonly CleanupItemView[], from: number, to: number): void {
  if (nestingCache.has(items)) return;
  let made = keysMade.get(items);
  if (!made) {
    made = new Array<string | undefined>(items.length);
    keysMade.set(items, made);
  }
  for (let index = from; index < Math.min(to, items.length); index++) made[index] = keyOf((items[index] as CleanupItemView).path);
}

/**
 * The items' keys and the items with a key in key order (equal keys by
 * index). A result often comes with its keys in order already; it is then
 * not sorted.
 */
function keyOrder(items: readonly CleanupItemView[]): { keys: string[]; order: number[] } {
  const made = keysMade.get(items);
  keysMade.delete(items);
  const keys = new Array<string>(items.length);
  const order: number[] = [];
  let last = '';
  let ascending = true;
  for (let index = 0; index < items.length; index++) {
    const key = made?.[index] ?? keyOf((items[index] as CleanupItemView).path);
    keys[index] = key;
    if (key === '') continue;
    if (ascending && key < last) ascending = false;
    last = key;
    order.push(index);
  }
  if (!ascending) {
    order.sort((a, b) => {
      const ka = keys[a] as string;
      const kb = keys[b] as string;
      return ka < kb ? -1 : ka > kb ? 1 : a - b;
    });
  }
  return { keys, order };
}

function nestingFrom(items: readonly CleanupItemView[], { keys, order }: { keys: string[]; order: number[] }): Nesting {
  const holders: number[][] = new Array<number[]>(items.length).fill(NONE);
  const inner: number[][] = new Array<number[]>(items.length).fill(NONE);
  // The keys starting with a key follow it in key order: when no key starts
  // with the one before it, no item holds another.
  let nested = false;
  for (let n = 1; n < order.length && !nested; n++) nested = (keys[order[n] as number] as string).startsWith(keys[order[n - 1] as number] as string);
  if (!nested) return { keys, holders, inner, below: inner, holdsLocked: new Set<number>(), nested };
  const sameBefore: number[][] = new Array<number[]>(items.length).fill(NONE);
  // In key order the items inside a key come right after the items with that
  // key, so one pass with a stack of the open keys (outermost first, each
  // with its items in ascending order) finds every holder.
  const open: { key: string; members: number[] }[] = [];
  for (const index of order) {
    const key = keys[index] as string;
    let top = open[open.length - 1];
    while (top && !key.startsWith(top.key)) {
      open.pop();
      top = open[open.length - 1];
    }
    if (top && top.key === key) {
      sameBefore[index] = top.members.slice();
      top.members.push(index);
    } else {
      top = { key, members: [index] };
      open.push(top);
    }
    if (open.length === 1 && top.members.length === 1) continue;
    const list: number[] = [];
    for (let depth = 0; depth < open.length - 1; depth++) for (const other of (open[depth] as { members: number[] }).members) list.push(other);
    for (const other of sameBefore[index] as number[]) list.push(other);
    holders[index] = list;
  }
  const holdsLocked = new Set<number>();
  holders.forEach((list, index) => {
    for (const other of list) {
      if (inner[other] === NONE) inner[other] = [];
      (inner[other] as number[]).push(index);
    }
  });
  const below = inner.map((list, index) => mergeAscending(sameBefore[index] as number[], list));
  below.forEach((list, index) => {
    if (list.length > 0 && items[index]?.lock === null && list.some((other) => items[other]?.lock !== null)) holdsLocked.add(index);
  });
  return { keys, holders, inner, below, holdsLocked, nested };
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

/** The indices of a selection in ascending order; a large one is read off the items' indices, with no sort. */
function ascendingWithin(items: readonly CleanupItemView[], selection: Selection): number[] {
  if (selection.size * 8 < items.length) return sortedIndices(selection);
  const out: number[] = [];
  for (let index = 0; index < items.length; index++) if (selection.has(index)) out.push(index);
  return out;
}

/**
 * The split of chosen items when no item of the result holds another: each
 * unlocked one with a path goes on its own. `chosen` is ascending; null
 * stands for every item.
 */
function flatSplit(items: readonly CleanupItemView[], keys: readonly string[], chosen: readonly number[] | null): RemovalSplit {
  const split: RemovalSplit = { own: [], withHolder: new Map(), refused: new Map(), bytes: 0 };
  const count = chosen === null ? items.length : chosen.length;
  for (let n = 0; n < count; n++) {
    const index = chosen === null ? n : (chosen[n] as number);
    const item = items[index];
    if (item === undefined || item.lock !== null || keys[index] === '') continue;
    split.own.push(index);
    split.bytes += item.onDisk;
  }
  return split;
}

/** The last split of each selection (a selection is never changed; a change makes a new one). */
const selectionSplits = new WeakMap<Selection, { items: readonly CleanupItemView[]; split: RemovalSplit }>();

/** Splits a selection as the deletion does (engine removal::split); a selection split before is not split again. */
export function removalSplit(items: readonly CleanupItemView[] | undefined, selection: Selection): RemovalSplit {
  if (!items || selection.size === 0) return { own: [], withHolder: new Map(), refused: new Map(), bytes: 0 };
  const known = selectionSplits.get(selection);
  if (known?.items === items) return known.split;
  const split = splitOf(items, selection);
  selectionSplits.set(selection, { items, split });
  return split;
}

function splitOf(items: readonly CleanupItemView[], selection: Selection): RemovalSplit {
  const { keys, holders, below, nested: anyNested } = nestingOf(items);
  if (!anyNested) return flatSplit(items, keys, ascendingWithin(items, selection));
  const split: RemovalSplit = { own: [], withHolder: new Map(), refused: new Map(), bytes: 0 };
  const taken = (index: number) => selection.has(index) && items[index]?.lock === null && keys[index] !== '';
  const order: number[] = [];
  let nested = false;
  // Indices past the items are never taken, so they need not be visited.
  for (const index of ascendingWithin(items, selection)) {
    if (!taken(index)) continue;
    const inside = below[index] as number[];
    // A locked item inside decides before one merely not chosen.
    let kept: number | undefined;
    let locked: number | undefined;
    for (const other of inside) {
      if (taken(other)) continue;
      kept ??= other;
      if (items[other]?.lock !== null) {
        locked = other;
        break;
      }
    }
    if (kept !== undefined) {
      split.refused.set(index, { code: locked !== undefined ? 'holds-locked' : 'holds-kept', inner: locked ?? kept });
      continue;
    }
    if ((holders[index] as number[]).length > 0) nested = true;
    order.push(index);
  }
  if (!nested) {
    split.own = order;
  } else {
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
  }
  for (const index of split.own) split.bytes += (items[index] as CleanupItemView).onDisk;
  return split;
}

const everythingSplits = new WeakMap<readonly CleanupItemView[], RemovalSplit>();

/** What removing every item that can be chosen removes, worked out once per result. */
export function everythingSplit(items: readonly CleanupItemView[]): RemovalSplit {
  let split = everythingSplits.get(items);
  if (!split) {
    const { keys, nested } = nestingOf(items);
    split = nested ? removalSplit(items, new Set(unlockedIndices(items))) : flatSplit(items, keys, null);
    everythingSplits.set(items, split);
  }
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
  const { inner, below, holdsLocked, nested } = nestingOf(items);
  const choosable = (index: number) => items[index]?.lock === null && !holdsLocked.has(index);
  const next = new Set<number>();
  for (const index of selection) if (choosable(index)) next.add(index);
  if (!nested) return next;
  for (const index of added) {
    if (!next.has(index)) continue;
    for (const other of inner[index] ?? []) if (choosable(other)) next.add(other);
  }
  for (const index of [...next]) {
    const inside = below[index];
    if (inside && inside.length > 0 && inside.some((other) => !next.has(other))) next.delete(index);
  }
  return next;
}

/**
 * The selection carried over to a list read again (`next`, the same scan or
 * plan as the native side keeps it now): a row still there whose lock is
 * unchanged keeps its tick, a row whose lock changed (a claim that ended) is
 * ticked as the list offers it, and a row gone leaves; settled as any.
 */
export function carriedSelection(
  previous: readonly CleanupItemView[],
  selection: Selection,
  next: readonly CleanupItemView[],
): Set<number> {
  const before = new Map<string, number>();
  previous.forEach((item, index) => before.set(item.path, index));
  const carried = new Set<number>();
  next.forEach((item, index) => {
    const was = before.get(item.path);
    const same = was !== undefined && previous[was]?.lock === item.lock;
    if (same ? selection.has(was) : item.selected && item.lock === null) carried.add(index);
  });
  return nestingOf(next).nested ? settle(next, carried) : carried;
}

/** Whether a list read again shows the same rows, locks and ticks as `previous` under the same id. */
export function sameRows(previous: readonly CleanupItemView[], next: readonly CleanupItemView[]): boolean {
  return (
    previous.length === next.length &&
    previous.every((item, index) => {
      const other = next[index];
      return other !== undefined && other.path === item.path && other.lock === item.lock && other.selected === item.selected;
    })
  );
}

export function sortedIndices(selection: Selection): number[] {
  return [...selection].sort((a, b) => a - b);
}

/** The bundle identifier when present and not empty, else the path. */
export function appKey(app: AppInfo): string {
  return app.bundle_id ? app.bundle_id : app.path;
}
