import { describe, expect, it } from 'vitest';
import type { CleanupItemView } from '../../bridge';
import { CATEGORY_ORDER } from '../../catalogue/categories';
import type { CategoryId } from '../../catalogue/ids';
import { removalSplit } from '../../workspaces';
import { item } from '../../../test/records';
import { availableCount, foundOnDisk, groupByCategory } from './groups';

const categories: CategoryId[] = ['app-caches', 'logs', 'browser-caches', 'trash'];

/**
 * The groups as the rule gives them, item by item: the choosable items are
 * the unlocked ones holding no locked item; a group's total is what removing
 * every choosable item frees, counted where it goes, or for a group with
 * nothing to choose, the size of its items that lie inside no other item.
 */
function expectedGroups(items: readonly CleanupItemView[]) {
  const inside = (outer: number, index: number) => {
    const a = items[outer]!.path.toLowerCase();
    const b = items[index]!.path.toLowerCase();
    return a !== '' && b !== '' && (b.startsWith(`${a}/`) || (a === b && outer < index));
  };
  const all = items.map((_, n) => n);
  const choosable = all.filter(
    (n) => items[n]!.lock === null && !all.some((other) => other !== n && items[other]!.lock !== null && (inside(n, other) || (items[n]!.path.toLowerCase() === items[other]!.path.toLowerCase() && other > n))),
  );
  const own = removalSplit(items, new Set(choosable)).own;
  return CATEGORY_ORDER.filter((id) => items.some((entry) => entry.category === id)).map((category) => {
    const indices = all.filter((n) => items[n]!.category === category);
    const unlocked = indices.filter((n) => choosable.includes(n));
    const counted = unlocked.length > 0 ? own.filter((n) => items[n]!.category === category) : indices.filter((n) => !all.some((outer) => inside(outer, n)));
    return { category, count: indices.length, indices, unlocked, total: counted.reduce((sum, n) => sum + items[n]!.onDisk, 0) };
  });
}

describe('groups of a long result', () => {
  it.each([
    { name: 'nothing nests', nest: false },
    { name: 'a few folders hold others', nest: true },
  ])('agree with the rule item by item: $name', ({ nest }) => {
    const items = Array.from({ length: 600 }, (_, n) => {
      const path = nest && n % 40 === 5 ? `/Users/me/Library/Caches/app${n - 5}/inner` : `/Users/me/Library/Caches/app${n}`;
      return item({
        path: n === 2 ? '' : path,
        onDisk: n + 1,
        // Whole categories locked too: "trash" has nothing to choose.
        category: categories[n % 4],
        lock: n % 4 === 3 || n % 13 === 0 ? 'whitelisted' : null,
      });
    });
    const groups = groupByCategory(items);
    expect(groups).toEqual(expectedGroups(items));
    expect(availableCount(groups)).toBe(groups.reduce((sum, group) => sum + group.unlocked.length, 0));
    const choosable = groups.filter((group) => group.unlocked.length > 0);
    expect(foundOnDisk(items)).toBe(choosable.reduce((sum, group) => sum + group.total, 0));
  });
});
