import { describe, expect, it } from 'vitest';
import type { CleanupItemView } from '../../bridge';
import { CATEGORY_ORDER } from '../../catalogue/categories';
import type { CategoryId } from '../../catalogue/ids';
import { removalSplit } from '../../workspaces';
import { item } from '../../../test/records';
import { availableCount, clickEffect, foundOnDisk, groupByCategory } from './groups';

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
    expect(groups.map(({ category, count, indices, unlocked, total }) => ({ category, count, indices, unlocked, total }))).toEqual(
      expectedGroups(items),
    );
    expect(availableCount(groups)).toBe(groups.reduce((sum, group) => sum + group.unlocked.length, 0));
    const choosable = groups.filter((group) => group.unlocked.length > 0);
    expect(foundOnDisk(items)).toBe(choosable.reduce((sum, group) => sum + group.total, 0));
  });
});

describe('a category whose items lie inside another category\'s folder', () => {
  // Browser caches kept in the Google folder of App caches: 1.4 MB, with 205 KB of other caches beside it.
  const items = [
    item({ path: '/Users/me/Library/Caches/Google', category: 'app-caches', onDisk: 1_400_000 }),
    item({ path: '/Users/me/Library/Caches/Google/Chrome/Default', category: 'browser-caches', onDisk: 600_000 }),
    item({ path: '/Users/me/Library/Caches/Google/Chrome/Profile 1', category: 'browser-caches', onDisk: 500_000 }),
    item({ path: '/Users/me/Library/Caches/Google/Chrome/Code Cache', category: 'browser-caches', onDisk: 100_000 }),
    item({ path: '/Users/me/Library/Caches/com.example', category: 'app-caches', onDisk: 205_000 }),
    item({ path: '/Users/me/Library/Logs/old.log', category: 'logs', onDisk: 7_000 }),
  ];
  const all = new Set([0, 1, 2, 3, 4, 5]);
  const byId = (id: string) => groupByCategory(items).find((group) => group.category === id)!;

  it('counts its items once, where they go, and says where that is', () => {
    expect(byId('browser-caches')).toMatchObject({ total: 0, inside: ['app-caches'], insideCount: 3, crossed: true });
    expect(byId('app-caches')).toMatchObject({ total: 1_605_000, inside: [], crossed: true });
    expect(byId('logs')).toMatchObject({ inside: [], crossed: false });
  });

  it.each([
    // Unchecking the browser caches leaves the whole Google folder out: 1,605,000 down to 205,000.
    { id: 'browser-caches', selection: all, effect: 1_400_000 },
    // Unchecking App caches leaves the folder out but keeps the browser rows inside it.
    { id: 'app-caches', selection: all, effect: 1_605_000 - 1_200_000 },
    // With nothing chosen, checking the browser caches adds their rows alone.
    { id: 'browser-caches', selection: new Set<number>(), effect: 1_200_000 },
  ])('a click on $id changes the selection by what the removal then frees', ({ id, selection, effect }) => {
    expect(clickEffect(items, byId(id), selection)).toBe(effect);
  });
});
