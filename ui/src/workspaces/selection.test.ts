import { describe, expect, it } from 'vitest';
import { item } from '../../test/records';
import { appKey, defaultSelection, selectedOnDisk, toggleAll, toggleGroup } from './selection';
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
    { name: 'a locked index chosen by hand stays', from: [1], to: [0, 1, 2] },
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

  // What a deletion frees: an item inside another chosen item goes with it.
  it.each([
    { name: 'a child inside a chosen folder', paths: ['/a', '/a/b', '/a/b/c'], chosen: [0, 1, 2], total: 1 },
    { name: 'only the child chosen', paths: ['/a', '/a/b'], chosen: [1], total: 2 },
    { name: 'a sibling sharing a text prefix', paths: ['/a', '/ab', '/a-b'], chosen: [0, 1, 2], total: 7 },
    { name: 'a trailing separator', paths: ['/a/', '/a/b'], chosen: [0, 1], total: 1 },
    { name: 'the same path twice', paths: ['/a', '/a'], chosen: [0, 1], total: 3 },
    { name: 'the root holds everything', paths: ['/', '/x/y'], chosen: [0, 1], total: 1 },
  ])('selectedOnDisk: $name', ({ paths, chosen, total }) => {
    const list = paths.map((path, n) => item({ path, onDisk: 2 ** n }));
    expect(selectedOnDisk(list, new Set(chosen))).toBe(total);
  });

  it('counts what is chosen inside a folder that holds a locked item, and not that folder', () => {
    const list = [
      item({ path: '/p', onDisk: 100 }),
      item({ path: '/p/locked', onDisk: 10, lock: 'whitelisted' }),
      item({ path: '/p/free', onDisk: 5 }),
    ];
    expect(selectedOnDisk(list, new Set([0, 2]))).toBe(5);
    // A locked index that slipped into the selection frees nothing.
    expect(selectedOnDisk(list, new Set([1]))).toBe(0);
  });

  it('keys an application by bundle id, else by path', () => {
    expect(appKey(app())).toBe('com.example.editor');
    expect(appKey(app({ bundle_id: '' }))).toBe('/Applications/Editor.app');
    expect(appKey(app({ bundle_id: null }))).toBe('/Applications/Editor.app');
  });
});
