// Scan items grouped by category, in the catalogue's order.
import type { CleanupItemView } from '../../bridge';
import { CATEGORY_ORDER } from '../../catalogue/categories';
import type { CategoryId } from '../../catalogue/ids';
import { everythingSplit, nestingOf, removalSplit, toggleGroup, type Selection } from '../../workspaces';

export interface CategoryGroup {
  category: CategoryId;
  /**
   * What the category's items free when every item that can be chosen is
   * chosen: an item inside another item of the scan counts there, once, so the
   * groups with choosable items add up to `foundOnDisk`. A group with nothing
   * to choose shows the size of what it holds.
   */
  total: number;
  /** Every item of the category, locked ones included. */
  count: number;
  /** The indices of its items, in result order. */
  indices: number[];
  /** The indices of its items that can be chosen. */
  unlocked: number[];
  /** The other categories whose items hold some of this one's: what lies inside them counts there. */
  inside: CategoryId[];
  /** How many of its items lie inside another category's item. */
  insideCount: number;
  /** Some of its items hold items of another category, or lie inside one: its click moves more than its own share. */
  crossed: boolean;
}

/** Worked out once per result: the pages showing a result share them, and neither changes them. */
const groupsOf = new WeakMap<readonly CleanupItemView[], CategoryGroup[]>();

/** What removing every item that can be chosen frees, counted once. */
export function foundOnDisk(items: readonly CleanupItemView[]): number {
  return everythingSplit(items).bytes;
}

/** One group per category that occurs, in catalogue order. */
export function groupByCategory(items: readonly CleanupItemView[]): CategoryGroup[] {
  let groups = groupsOf.get(items);
  if (!groups) {
    groups = groupsFor(items);
    groupsOf.set(items, groups);
  }
  return groups;
}

function groupsFor(items: readonly CleanupItemView[]): CategoryGroup[] {
  const { holders, holdsLocked } = nestingOf(items);
  const byCategory = new Map<CategoryId, CategoryGroup>();
  // Items of one category tend to come together: the last group is tried first.
  let last: CategoryGroup | undefined;
  const groupOf = (category: CategoryId): CategoryGroup => {
    if (last?.category === category) return last;
    last = byCategory.get(category);
    if (!last) {
      last = { category, total: 0, count: 0, indices: [], unlocked: [], inside: [], insideCount: 0, crossed: false };
      byCategory.set(category, last);
    }
    return last;
  };
  for (let index = 0; index < items.length; index++) {
    const item = items[index] as CleanupItemView;
    const group = groupOf(item.category);
    group.count += 1;
    group.indices.push(index);
    if (item.lock === null && !holdsLocked.has(index)) group.unlocked.push(index);
  }
  // Items inside an item of another category: the card says where they count.
  for (let index = 0; index < items.length; index++) {
    const outer = (holders[index] ?? [])[0];
    if (outer === undefined) continue;
    const category = (items[index] as CleanupItemView).category;
    const holderCategory = (items[outer] as CleanupItemView).category;
    if (holderCategory === category) continue;
    const group = groupOf(category);
    if (!group.inside.includes(holderCategory)) group.inside.push(holderCategory);
    group.insideCount += 1;
    group.crossed = true;
    groupOf(holderCategory).crossed = true;
  }
  for (const index of everythingSplit(items).own) {
    const item = items[index] as CleanupItemView;
    groupOf(item.category).total += item.onDisk;
  }
  // A category with nothing to choose shows what it holds, counted once; it adds nothing to a selection.
  for (const group of byCategory.values()) {
    if (group.unlocked.length > 0) continue;
    for (const index of group.indices) if ((holders[index] ?? []).length === 0) group.total += (items[index] as CleanupItemView).onDisk;
  }
  return CATEGORY_ORDER.flatMap((id) => byCategory.get(id) ?? []);
}

/** How much of a group is chosen: all of its choosable items, some, or none. */
export function groupState(group: CategoryGroup, selection: Selection): 'all' | 'some' | 'none' {
  let chosen = 0;
  for (const index of group.unlocked) if (selection.has(index)) chosen += 1;
  if (chosen === 0) return 'none';
  return chosen === group.unlocked.length ? 'all' : 'some';
}

/** A group is selected when it has choosable items and all of them are selected. */
export function groupSelected(group: CategoryGroup, selection: Selection): boolean {
  return groupState(group, selection) === 'all';
}

/**
 * How much a click on the group's card changes what the selection frees:
 * unchecking a category whose items lie inside another's chosen folder also
 * leaves that folder out, since a folder goes whole or not at all.
 */
export function clickEffect(items: readonly CleanupItemView[], group: CategoryGroup, selection: Selection): number {
  const next = toggleGroup(selection, items, (item) => item.category === group.category);
  return Math.abs(removalSplit(items, next).bytes - removalSplit(items, selection).bytes);
}

/** The number of choosable items: what a selection can hold at most. */
export function availableCount(groups: readonly CategoryGroup[]): number {
  return groups.reduce((sum, group) => sum + group.unlocked.length, 0);
}
