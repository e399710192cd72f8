import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { pageOfFragment, useShownPage } from './useShownPage';

describe('useShownPage', () => {
  it.each([
    ['', 'overview'],
    ['#', 'overview'],
    ['#system', 'system'],
    ['#history', 'history'],
    ['#System', 'overview'],
    ['#nowhere', 'overview'],
  ])('reads %j as %s', (fragment, page) => {
    expect(pageOfFragment(fragment)).toBe(page);
  });

  it('keeps the shown page in the address, so a page loaded anew starts on it', () => {
    const first = renderHook(() => useShownPage());
    expect(first.result.current[0]).toBe('overview');
    act(() => first.result.current[1]('system'));
    expect(window.location.hash).toBe('#system');
    first.unmount();

    const reloaded = renderHook(() => useShownPage());
    expect(reloaded.result.current[0]).toBe('system');
  });
});
