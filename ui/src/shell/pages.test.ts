import { describe, expect, it } from 'vitest';
import { isPageId, pageForShortcut } from './pages';

const key = (over: Partial<Parameters<typeof pageForShortcut>[0]>) => ({
  key: '1',
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...over,
});

describe('page shortcuts', () => {
  it.each([
    { press: key({ key: '1', metaKey: true }), page: 'overview' },
    { press: key({ key: '2', ctrlKey: true }), page: 'cleanup' },
    { press: key({ key: '3', metaKey: true }), page: 'applications' },
    { press: key({ key: '4', ctrlKey: true }), page: 'purge' },
    { press: key({ key: '5', metaKey: true }), page: 'storage' },
    { press: key({ key: '6', metaKey: true }), page: 'system' },
    { press: key({ key: '7', metaKey: true, ctrlKey: true }), page: 'history' },
    { press: key({ key: '8', ctrlKey: true }), page: 'settings' },
    { press: key({ key: '9', metaKey: true }), page: null },
    { press: key({ key: '0', metaKey: true }), page: null },
    { press: key({ key: '2', metaKey: true, shiftKey: true }), page: null },
    { press: key({ key: '2', metaKey: true, altKey: true }), page: null },
    { press: key({ key: '2' }), page: null },
    { press: key({ key: 'a', ctrlKey: true }), page: null },
    { press: key({ key: '12', ctrlKey: true }), page: null },
  ])('$press.key meta=$press.metaKey ctrl=$press.ctrlKey alt=$press.altKey shift=$press.shiftKey -> $page', ({ press, page }) => {
    expect(pageForShortcut(press)).toBe(page);
  });

  it('knows only the eight page ids', () => {
    expect(isPageId('purge')).toBe(true);
    expect(isPageId('trash')).toBe(false);
    expect(isPageId(3)).toBe(false);
  });
});
