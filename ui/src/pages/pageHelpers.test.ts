import { describe, expect, it } from 'vitest';
import { app, item } from '../../test/records';
import { glyphOf } from './apps/AppRow';
import { filterApps } from './apps/filter';
import { ageForScan, ageFromField, parseRoots, scanOptions } from './deepclean/options';
import { greetingFor, rootVolume } from './overview/OverviewPage';
import { availableCount, foundOnDisk, groupByCategory, groupSelected, groupState } from './cleanup/groups';
import { sampleSnapshot } from './system/fixtures';
import { inTrash, trashNote, withHolderNote } from './cleanup/dialogNotes';
import { removalSplit } from '../workspaces';

describe('groupByCategory', () => {
  const items = [
    item({ category: 'logs', onDisk: 5 }),
    item({ category: 'app-caches', onDisk: 10 }),
    item({ category: 'logs', onDisk: 7, lock: 'whitelisted' }),
    item({ category: 'system-junk', onDisk: 1 }),
    item({ category: 'app-caches', onDisk: 20 }),
  ];

  it('groups in catalogue order, counting locked items but sizing only what can be chosen', () => {
    expect(groupByCategory(items)).toEqual([
      { category: 'system-junk', total: 1, count: 1, indices: [3], unlocked: [3], inside: [], insideCount: 0, crossed: false },
      { category: 'app-caches', total: 30, count: 2, indices: [1, 4], unlocked: [1, 4], inside: [], insideCount: 0, crossed: false },
      { category: 'logs', total: 5, count: 2, indices: [0, 2], unlocked: [0], inside: [], insideCount: 0, crossed: false },
    ]);
    expect(groupByCategory([])).toEqual([]);
    expect(availableCount(groupByCategory(items))).toBe(4);
  });

  it('sizes an item inside another once, in its holder, so the cards add up to what was found', () => {
    const nested = [
      item({ path: '/c/Google', category: 'app-caches', onDisk: 100 }),
      item({ path: '/c/Google/Chrome/Cache_Data', category: 'browser-caches', onDisk: 60 }),
      item({ path: '/c/Other', category: 'browser-caches', onDisk: 3 }),
      item({ path: '/c/locked', category: 'logs', onDisk: 9, lock: 'whitelisted' }),
    ];
    const groups = groupByCategory(nested);
    expect(groups.map((group) => [group.category, group.total])).toEqual([
      ['app-caches', 100],
      ['browser-caches', 3],
      ['logs', 9],
    ]);
    expect(foundOnDisk(nested)).toBe(103);
    expect(groupState(groups[1]!, new Set([2]))).toBe('some');
  });

  it('counts a group selected only when all its unlocked items are, and never an all-locked one', () => {
    const [junk, caches, logs] = groupByCategory(items);
    expect(groupSelected(caches!, new Set([1]))).toBe(false);
    expect(groupSelected(caches!, new Set([1, 4]))).toBe(true);
    expect(groupSelected(logs!, new Set([0]))).toBe(true);
    expect(groupSelected(junk!, new Set())).toBe(false);
    const locked = groupByCategory([item({ lock: 'protected' })])[0]!;
    expect(groupSelected(locked, new Set([0]))).toBe(false);
  });
});

describe('greetingFor', () => {
  it.each([
    [0, '夜深了', 'Good morning'],
    [5, '夜深了', 'Good morning'],
    [6, '早上好', 'Good morning'],
    [11, '早上好', 'Good morning'],
    [12, '下午好', 'Good afternoon'],
    [17, '下午好', 'Good afternoon'],
    [18, '晚上好', 'Good evening'],
    [23, '晚上好', 'Good evening'],
  ])('at %i h: %s / %s', (hour, zh, en) => {
    expect(greetingFor('zh', hour)).toBe(zh);
    expect(greetingFor('en', hour)).toBe(en);
  });
});

describe('rootVolume', () => {
  it('takes the root volume, else the first, else none', () => {
    const snapshot = sampleSnapshot();
    const [root, backup] = snapshot.volumes;
    expect(rootVolume(snapshot)).toBe(root);
    expect(rootVolume({ ...snapshot, volumes: [backup!, root!] })).toBe(root);
    expect(rootVolume({ ...snapshot, volumes: [backup!] })).toBe(backup);
    expect(rootVolume({ ...snapshot, volumes: [] })).toBeNull();
    expect(rootVolume(null)).toBeNull();
  });
});

describe('deep-clean options', () => {
  it.each([
    ['', []],
    ['  \n \r\n', []],
    ['~/code\n~/work', ['~/code', '~/work']],
    [' ~/code \r\n\r\n  /Volumes/Projects  \r\n', ['~/code', '/Volumes/Projects']],
  ])('roots of %j', (text, roots) => {
    expect(parseRoots(text)).toEqual(roots);
  });

  it.each([
    ['14', 14, 14],
    ['0', 0, null],
    ['', 0, null],
    ['abc', 0, null],
    ['-3', 0, null],
    ['5000', 5000, 5000],
    ['2.5', 2.5, 3],
    ['0.2', 0.2, 1],
    ['1e400', 0, null],
  ])('age field %j holds %s and is sent as %s', (field, held, sent) => {
    expect(ageFromField(field)).toBe(held);
    const whole = ageForScan(ageFromField(field));
    expect(whole).toBe(sent);
    if (whole !== null) expect(Number.isInteger(whole)).toBe(true);
  });

  it('builds the scan options', () => {
    expect(scanOptions('a\r\nb', '7.1', true)).toEqual({ roots: ['a', 'b'], minAgeDays: 8, force: true });
  });
});

describe('filterApps', () => {
  const apps = [
    app({ name: 'Editor', bundle_id: 'com.example.editor', publisher: 'Example Ltd' }),
    app({ name: 'Viewer', bundle_id: null, path: '/Applications/Viewer.app', publisher: null }),
    app({ name: 'Shell', bundle_id: 'org.tools.shell', path: '/Applications/Shell.app', publisher: 'Tools' }),
  ];
  const names = (search: string) => filterApps(apps, search).map((entry) => entry.name);

  it('matches name, bundle identifier or publisher, ignoring case and surrounding spaces', () => {
    expect(filterApps(apps, '   ')).toBe(apps);
    expect(names('  VIEW ')).toEqual(['Viewer']);
    expect(names('org.tools')).toEqual(['Shell']);
    expect(names('example ltd')).toEqual(['Editor']);
    expect(names('e')).toEqual(['Editor', 'Viewer', 'Shell']);
    // The path is not searched, and a missing identifier or publisher never matches.
    expect(names('applications')).toEqual([]);
    expect(names('null')).toEqual([]);
  });

  it('writes the badge letter from the trimmed name', () => {
    expect(glyphOf('  zoom')).toBe('Z');
    expect(glyphOf('   ')).toBe('?');
    expect(glyphOf('émail')).toBe('É');
  });
});

describe('the confirmation notes', () => {
  const t = (en: string) => en;
  const list = [
    item({ path: '/h/.Trash/old.bin', category: 'trash' }),
    item({ path: '/h/.Trash', category: 'trash', kind: 'contents' }),
    item({ path: '/Volumes/X/.Trashes/501/a', category: 'logs' }),
    item({ path: '/h/Library/Caches/Trash-ish', category: 'app-caches' }),
  ];

  it('tells apart the chosen items already in a Trash, which go for good', () => {
    expect(list.map(inTrash)).toEqual([true, true, true, false]);
    expect(trashNote(list, removalSplit(list, new Set([3])), t, 'Trash')).toBe('Items will move to the Trash. You can restore them from History.');
    expect(trashNote(list, removalSplit(list, new Set([0, 2])), t, 'Trash')).toBe('2 items already in the Trash will be removed permanently.');
    expect(trashNote(list, removalSplit(list, new Set([0, 1, 3])), t, 'Trash')).toBe(
      'The other items will move to the Trash and can be restored from History. 2 items already in the Trash will be removed permanently.',
    );
  });

  it('counts the chosen items that go with a chosen folder', () => {
    expect(withHolderNote(removalSplit(list, new Set([0, 1])), t)).toBe(' 1 of the chosen items lies inside another chosen folder and goes with it.');
    expect(withHolderNote(removalSplit(list, new Set([3])), t)).toBe('');
  });
});
