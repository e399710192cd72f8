import { act, fireEvent, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from './ToastProvider';
import { useToast } from './useToast';
import type { ToastApi } from './context';

let api: ToastApi;
function Grab() {
  const toast = useToast();
  useEffect(() => {
    api = toast;
  }, [toast]);
  return null;
}

const messages = () => Array.from(document.querySelectorAll('.toast span')).map((el) => el.textContent);

describe('toasts', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    render(
      <ToastProvider>
        <Grab />
      </ToastProvider>,
    );
  });
  afterEach(() => vi.useRealTimers());

  it('shows at most four, oldest first, and a fifth drops the oldest', () => {
    act(() => ['one', 'two', 'three', 'four'].forEach((m) => api.push(m)));
    expect(messages()).toEqual(['one', 'two', 'three', 'four']);
    act(() => api.push('five'));
    expect(messages()).toEqual(['two', 'three', 'four', 'five']);
  });

  it('removes each toast 4,200 ms after its own push, newer ones notwithstanding', () => {
    act(() => api.push('first'));
    act(() => vi.advanceTimersByTime(2000));
    act(() => api.push('second'));
    act(() => vi.advanceTimersByTime(2199));
    expect(messages()).toEqual(['first', 'second']);
    act(() => vi.advanceTimersByTime(1));
    expect(messages()).toEqual(['second']);
    act(() => vi.advanceTimersByTime(2000));
    expect(messages()).toEqual([]);
  });

  it('dismisses at once, and a later timer of that toast does nothing', () => {
    act(() => {
      api.push('a');
      api.push('b');
    });
    fireEvent.click(screen.getAllByRole('button', { name: 'Dismiss' })[0] as HTMLElement);
    expect(messages()).toEqual(['b']);
    act(() => vi.advanceTimersByTime(4200));
    expect(messages()).toEqual([]);
  });

  it('marks the tone and its icon; default tone has none', () => {
    act(() => {
      api.push('plain');
      api.push('done', 'success');
      api.push('failed', 'danger');
    });
    const toasts = Array.from(document.querySelectorAll('.toast'));
    expect(toasts.map((t) => t.className)).toEqual(['toast is-default', 'toast is-success', 'toast is-danger']);
    expect(toasts.map((t) => t.querySelectorAll(':scope > svg').length)).toEqual([0, 1, 1]);
    expect(document.querySelector('.toast-stack')?.getAttribute('aria-live')).toBe('polite');
  });

  it('names its dismiss button in the window\'s language, and follows a change of it', async () => {
    act(() => api.push('done', 'success'));
    document.documentElement.lang = 'zh-CN';
    await act(async () => undefined);
    expect(screen.getByRole('button', { name: '关闭' })).toBeTruthy();
    document.documentElement.lang = 'en';
    await act(async () => undefined);
    expect(screen.getByRole('button', { name: 'Dismiss' })).toBeTruthy();
  });
});

describe('context guards', () => {
  it('useToast outside its provider fails with its message', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Grab />)).toThrow('useToast must be used inside ToastProvider');
  });
});
