import { describe, expect, it } from 'vitest';
import { item } from '../../test/records';
import {
  appKey,
  defaultSelection,
  everythingSplit,
  makeKeys,
  nestingOf,
  removalSplit,
  selectedOnDisk,
  settle,
  toggleAll,
  toggleGroup,
  toggleIndex,
  unlockedIndices,
} from './selection';
import cases from './removal-cases.json';
import { app } from '../../test/records';

// Items: 0 caches, 1 caches locked, 2 caches not proposed, 3 logs.
const items = [
  item({ category: 'app-caches', onDisk: 10 }),
  item({ category: 'app-caches', onDisk: 20, lock: 'whitelisted' }),
  item({ category: 'app-caches', onDisk: 40, selected: false }),
  item({ category: 'logs', onDisk: 80 }),
];
const caches = (entry: { category: string }) => entry.category === 'app-caches';

describe('selection of scan and plan items', () => {
  it('proposes the selected, unlocked items', () => {
    expect([...defaultSelection(items)]).toEqual([0, 3]);
    expect([...defaultSelection(items.map((entry) => ({ ...entry, lock: 'protected' as const })))]).toEqual([]);
  });

  it.each([
    { name: 'category partly chosen joins wholly', from: [0, 3], to: [0, 2, 3] },
    { name: 'category wholly chosen leaves', from: [0, 2, 3], to: [3] },
    { name: 'empty selection takes the category', from: [], to: [0, 2] },
    { name: 'a locked index chosen by hand leaves', from: [1], to: [0, 2] },
  ])('toggleCategory: $name', ({ from, to }) => {
    expect([...toggleGroup(new Set(from), items, caches)].sort()).toEqual(to);
  });

  it.each([
    { name: 'partial becomes every unlocked item', from: [3], to: [0, 2, 3] },
    { name: 'everything unlocked chosen becomes empty', from: [0, 2, 3], to: [] },
    { name: 'a locked index is dropped', from: [1], to: [0, 2, 3] },
  ])('selectAll: $name', ({ from, to }) => {
    expect([...toggleAll(new Set(from), items)].sort()).toEqual(to);
  });

  it('leaves an all-locked scan empty', () => {
    const locked = items.map((entry) => ({ ...entry, lock: 'app-running' as const }));
    expect(toggleAll(new Set(), locked).size).toBe(0);
    expect(toggleGroup(new Set(), locked, caches).size).toBe(0);
  });

  it('sums onDisk of the chosen items, counting a missing index as 0', () => {
    const apart = items.map((entry, n) => ({ ...entry, path: `/home/u/item-${n}` }));
    expect(selectedOnDisk(apart, new Set([0, 3, 99]))).toBe(90);
    expect(selectedOnDisk(undefined, new Set([0]))).toBe(0);
  });

  // The one table of what a removal removes, which the core's tests read too.
  it.each(cases.cases)('removalSplit: $name', ({ items: rows, chosen, own, withHolder, refused, bytes }) => {
    const list = rows.map((row: { path: string; onDisk: number; locked?: boolean }) =>
      item({ path: row.path, onDisk: row.onDisk, lock: row.locked ? 'whitelisted' : null }),
    );
    const split = removalSplit(list, new Set(chosen));
    expect(split.own).toEqual(own);
    expect([...split.withHolder].sort((a, b) => a[0] - b[0])).toEqual(withHolder);
    expect([...split.refused].map(([index, why]) => [index, why.code, why.inner])).toEqual(refused);
    expect(split.bytes).toBe(bytes);
    expect(selectedOnDisk(list, new Set(chosen))).toBe(bytes);
  });

  describe('a folder goes whole or not at all', () => {
    // 0 holds 1 and 2; 3 apart; 4 holds the locked 5.
    const list = [
      item({ path: '/c/Google', onDisk: 100 }),
      item({ path: '/c/Google/Chrome/Cache_Data', onDisk: 60, category: 'browser-caches' }),
      item({ path: '/c/Google/Other', onDisk: 10 }),
      item({ path: '/c/pip', onDisk: 5 }),
      item({ path: '/d/Box', onDisk: 50 }),
      item({ path: '/d/Box/keep', onDisk: 7, lock: 'whitelisted' }),
    ];

    it('deselecting an inner item deselects its holder, selecting a holder selects what is inside', () => {
      const all = defaultSelection(list);
      expect([...all].sort()).toEqual([0, 1, 2, 3]);
      const without = toggleIndex(all, 1, list);
      expect([...without].sort()).toEqual([2, 3]);
      expect(selectedOnDisk(list, without)).toBe(15);
      expect([...toggleIndex(new Set([3]), 0, list)].sort()).toEqual([0, 1, 2, 3]);
    });

    it('a holder of a locked item cannot be chosen; choosing it takes what can be chosen inside', () => {
      expect(unlockedIndices(list)).toEqual([0, 1, 2, 3]);
      expect([...toggleIndex(new Set(), 4, list)]).toEqual([]);
    });

    it('a category toggled off takes the holders in other categories with it', () => {
      const off = toggleGroup(defaultSelection(list), list, (entry) => entry.category === 'browser-caches');
      expect([...off].sort()).toEqual([2, 3]);
      const on = toggleGroup(off, list, (entry) => entry.category === 'browser-caches');
      expect([...on].sort()).toEqual([1, 2, 3]);
    });
  });

  describe('nesting, worked out in one pass over the sorted keys', () => {
    /** The rule itself, item by item against every other: parts lower-cased one by one. */
    function pairwise(paths: readonly string[]) {
      const parts = paths.map((path) => {
        const out: string[] = [];
        if (path.startsWith('/')) out.push('/');
        for (const part of path.split('/')) {
          if (part === '' || part === '.') continue;
          if (part === '..' && out.length > 0 && !(out.length === 1 && out[0] === '/')) out.pop();
          else out.push(part === '..' ? part : part.toLowerCase());
        }
        return out;
      });
      const holds = (outer: number, index: number) => {
        const a = parts[outer] as string[];
        const b = parts[index] as string[];
        if (a.length === 0 || b.length === 0 || a.length > b.length || !a.every((part, n) => part === b[n])) return false;
        return a.length < b.length || outer < index;
      };
      const all = paths.map((_, n) => n);
      const holders = all.map((index) =>
        all.filter((outer) => holds(outer, index)).sort((x, y) => (parts[x] as string[]).length - (parts[y] as string[]).length || x - y),
      );
      const inner = all.map((outer) => all.filter((index) => holds(outer, index)));
      const below = all.map((index) => all.filter((other) => other !== index && (holds(index, other) || holds(other, index)) && (parts[other] as string[]).length >= (parts[index] as string[]).length));
      return { holders, inner, below };
    }

    it.each([
      { name: 'apart and inside, in any order', paths: ['/a/b/c', '/a', '/x', '/a/b', '/a/bc', '/a/b/c/d'] },
      { name: 'the same folder twice and written differently', paths: ['/a/B', '/A/./b/', '/a//b', '/a/x/../b', '/a/b/c'] },
      { name: 'no path, the root and relative paths', paths: ['', '/', 'rel/x', 'rel', '../up', '/..', '/../a', '/a'] },
      { name: 'letters whose lower case is not one to one', paths: ['/ΑΣ', '/ας/x', '/İ', '/i̇/y', '/Straße', '/STRASSE/z'] },
      { name: 'siblings sharing a leading run of letters', paths: ['/c/Google', '/c/Google Chrome', '/c/Google/x', '/c/Googl', '/c/Google-1'] },
      { name: 'already in key order, twice the same folder among them', paths: ['/a', '/a/b', '/A/b', '/a/b.c', '/a/b/c', '/a/bc', '/x'] },
      { name: 'in key order and apart', paths: ['', '/a/b', '/a/b.c', '/a/bc', '/b', '/x/y'] },
    ])('$name', ({ paths }) => {
      const list = paths.map((path, n) => item({ path, lock: n === 2 ? 'whitelisted' : null }));
      const nesting = nestingOf(list);
      const expected = pairwise(paths);
      expect(nesting.holders).toEqual(expected.holders);
      expect(nesting.inner).toEqual(expected.inner);
      expect(nesting.below).toEqual(expected.below);
      const holdsLocked = paths.map((_, n) => n).filter((n) => n !== 2 && (expected.below[n] as number[]).includes(2));
      expect([...nesting.holdsLocked].sort((a, b) => a - b)).toEqual(holdsLocked);
      expect(nesting.nested).toBe(expected.holders.some((list) => list.length > 0));
    });

    it('agrees with the rule on a long result where few items nest', () => {
      // Folders apart, a few holding others (some twice, one written in capitals), some locked.
      const paths = Array.from({ length: 400 }, (_, n) => {
        if (n % 50 === 7) return `/Users/me/Library/Caches/app${n - 7}/inner`;
        if (n % 50 === 9) return `/users/me/library/caches/APP${n - 9}/inner/deeper`;
        if (n % 97 === 3) return `/Users/me/Library/Caches/app${n - 3}`;
        return `/Users/me/Library/Caches/app${n}${n % 3 === 0 ? '.old' : ''}`;
      });
      const list = paths.map((path, n) => item({ path, onDisk: n + 1, lock: n % 41 === 0 ? 'whitelisted' : null }));
      const nesting = nestingOf(list);
      const expected = pairwise(paths);
      expect(nesting.holders).toEqual(expected.holders);
      expect(nesting.inner).toEqual(expected.inner);
      expect(nesting.below).toEqual(expected.below);
      expect(nesting.nested).toBe(true);
    });

    it('gives the same nesting with keys made ahead in parts, some left out', () => {
      const paths = ['/a/B', '/x', '/A/b/c', '', '/a/./b', '/a', '/a/bc', '/x/y/..'];
      const list = paths.map((path) => item({ path }));
      makeKeys(list, 0, 3);
      makeKeys(list, 5, 100);
      const nesting = nestingOf(list);
      const expected = pairwise(paths);
      expect(nesting.holders).toEqual(expected.holders);
      expect(nesting.inner).toEqual(expected.inner);
      expect(nesting.below).toEqual(expected.below);
      expect(nesting.keys).toEqual(nestingOf(paths.map((path) => item({ path }))).keys);
    });
  });

  describe('a result where nothing nests takes the short way to the same figures', () => {
    const flat = Array.from({ length: 20_000 }, (_, n) =>
      item({
        path: n === 5 ? '' : `/Users/me/Library/Caches/com.example.app${n}`,
        onDisk: n + 1,
        selected: n % 7 !== 0,
        lock: n % 11 === 0 ? 'whitelisted' : null,
      }),
    );
    const open = (n: number) => n % 11 !== 0;

    it('nests nothing and proposes the selected unlocked items', () => {
      const nesting = nestingOf(flat);
      expect(nesting.nested).toBe(false);
      expect(nesting.holders.every((list) => list.length === 0) && nesting.below.every((list) => list.length === 0)).toBe(true);
      expect(nesting.holdsLocked.size).toBe(0);
      const proposed = flat.map((_, n) => n).filter((n) => open(n) && n % 7 !== 0);
      expect([...defaultSelection(flat)]).toEqual(proposed);
      expect([...settle(flat, new Set([0, 1, 11, 12]), [1])].sort((a, b) => a - b)).toEqual([1, 12]);
    });

    it('splits any selection as the rule does: each chosen unlocked item with a path, once', () => {
      // Chosen: locked ones, the item with no path, an index past the items; a few or most of them.
      for (const chosen of [[0, 1, 5, 11, 12, 19_999, 20_000], flat.map((_, n) => n).filter((n) => n % 3 !== 0)]) {
        const split = removalSplit(flat, new Set([...chosen].reverse()));
        const own = chosen.filter((n) => n < flat.length && open(n) && n !== 5);
        expect(split.own).toEqual(own);
        expect(split.bytes).toBe(own.reduce((sum, n) => sum + n + 1, 0));
        expect(split.withHolder.size + split.refused.size).toBe(0);
      }
    });

    it('splits a selection once per result', () => {
      const chosen = new Set([0, 1, 12]);
      const split = removalSplit(flat, chosen);
      expect(removalSplit(flat, chosen)).toBe(split);
      // Another result with the same selection is split anew.
      const other = flat.map((entry, n) => (n === 1 ? { ...entry, lock: 'whitelisted' as const } : entry));
      expect(removalSplit(other, chosen).own).toEqual([12]);
      expect(removalSplit(flat, new Set(chosen)).own).toEqual(split.own);
    });

    it('removes each chosen unlocked item with a path once', () => {
      const all = everythingSplit(flat);
      const removable = flat.map((_, n) => n).filter((n) => open(n) && n !== 5);
      expect(all.own).toEqual(removable);
      expect(all.bytes).toBe(removable.reduce((sum, n) => sum + n + 1, 0));
      expect(all.withHolder.size + all.refused.size).toBe(0);
      expect(everythingSplit(flat)).toBe(all);
    });
  });

  it('keys an application by bundle id, else by path', () => {
    expect(appKey(app())).toBe('com.example.editor');
    expect(appKey(app({ bundle_id: '' }))).toBe('/Applications/Editor.app');
    expect(appKey(app({ bundle_id: null }))).toBe('/Applications/Editor.app');
  });
});
