// Scan items grouped by category, in the catalogue's order.
import type { CleanupItemView } from '../../bridge';
import { CATEGORY_ORDER } from '../../catalogue/categories';
import type { CategoryId } from '../../catalogue/ids';
import type { Selection } from '../../workspaces';

export interface CategoryGroup {
  category: CategoryId;
  /** `onDisk` summed over every item of the category, locked ones included. */
  total: number;
  /** Every item of the category, locked ones included. */
  count: number;
  /** The indices of its items, in result order. */
  indices: number[];
  /** The indices of its unlocked items. */
  unlocked: number[];
}

/** One group per category that occurs, in catalogue order. */
export function groupByCategory(items: readonly CleanupItemView[]): CategoryGroup[] {
  const byCategory = new Map<CategoryId, CategoryGroup>();
  items.forEach((item, index) => {
    let group = byCategory.get(item.category);
    if (!group) {
      group = { category: item.category, total: 0, count: 0, indices: [], unlocked: [] };
      byCategory.set(item.category, group);
    }
    group.total += item.onDisk;
    group.count += 1;
    group.indices.push(index);
    if (item.lock === null) group.unlocked.push(index);
  });
  return CATEGORY_ORDER.flatMap((id) => byCategory.get(id) ?? []);
}

/** A group is selected when it has unlocked items and all of them are selected. */
export function groupSelected(group: CategoryGroup, selection: Selection): boolean {
  return group.unlocked.length > 0 && group.unlocked.every((index) => selection.has(index));
}

/** The number of unlocked items: what a selection can hold at most. */
export function availableCount(groups: readonly CategoryGroup[]): number {
  return groups.reduce((sum, group) => sum + group.unlocked.length, 0);
}
