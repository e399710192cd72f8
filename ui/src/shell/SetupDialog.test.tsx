import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installWebview, renderPage } from '../../test/fakeWebview';
import { SetupDialog } from './SetupDialog';

describe('SetupDialog over the window', () => {
  afterEach(() => vi.useRealTimers());

  it('covers the whole window, makes the page inert and keeps Tab among its own controls', async () => {
    installWebview({ permission_status: () => ({ fullDiskAccess: 'denied' }) });
    vi.useFakeTimers();
    renderPage(
      <main>
        <button type="button">Page button</button>
        <SetupDialog onDone={() => undefined} />
      </main>,
    );
    await act(async () => vi.advanceTimersByTimeAsync(30));
    const scrim = screen.getByRole('dialog', { name: 'Before you start' });
    expect(scrim.parentElement).toBe(document.body);
    expect(document.querySelector('main')?.closest('[inert]')).toBeTruthy();

    expect(scrim.contains(document.activeElement)).toBe(true);
    expect(document.activeElement?.hasAttribute('data-focus-ring')).toBe(true);
    const own = Array.from(scrim.querySelectorAll('button:not([disabled])'));
    (own[own.length - 1] as HTMLElement).focus();
    fireEvent.keyDown(document.activeElement as HTMLElement, { key: 'Tab' });
    expect(document.activeElement).toBe(own[0]);
    fireEvent.keyDown(document.activeElement as HTMLElement, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(own[own.length - 1]);
  });
});
