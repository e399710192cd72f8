import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from './ToastProvider';
import { useToast } from './useToast';
import type { ToastApi } from './context';
import type { DeleteResultView } from '../bridge';
import { makeI18n } from '../i18n/context';
import { deleteResult } from '../../test/records';
import { deletionToast } from './deletionToast';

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

  it('tells a toast was seen only once it stayed its whole time or was dismissed', () => {
    const seen: string[] = [];
    const mark = (name: string) => () => seen.push(name);
    act(() => {
      api.push('stays', 'success', null, mark('stays'));
      api.push('dismissed', 'success', null, mark('dismissed'));
    });
    fireEvent.click(screen.getAllByRole('button', { name: 'Dismiss' })[1] as HTMLElement);
    expect(seen).toEqual(['dismissed']);
    act(() => vi.advanceTimersByTime(4199));
    expect(seen).toEqual(['dismissed']);
    act(() => vi.advanceTimersByTime(1));
    expect(seen).toEqual(['dismissed', 'stays']);

    // Pushed out early by four newer ones: not seen, also when its time comes.
    act(() => {
      api.push('pushed out', 'success', null, mark('pushed out'));
      ['a', 'b', 'c', 'd'].forEach((m) => api.push(m));
    });
    expect(messages()).toEqual(['a', 'b', 'c', 'd']);
    act(() => vi.advanceTimersByTime(4200));
    expect(seen).toEqual(['dismissed', 'stays']);
  });

  it('tells nothing of a toast whose page went before its time', () => {
    const seen = vi.fn();
    act(() => api.push('done', 'success', null, seen));
    cleanup();
    act(() => vi.advanceTimersByTime(5000));
    expect(seen).not.toHaveBeenCalled();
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

describe('a toast said as a function of the language', () => {
  beforeEach(() => {
    document.documentElement.lang = 'en';
    render(
      <ToastProvider>
        <Grab />
      </ToastProvider>,
    );
  });
  afterEach(() => {
    document.documentElement.lang = 'en';
  });

  it('speaks the language the window shows while it is drawn, not the one it was made in', async () => {
    act(() => api.push(({ t }) => t('3 KB cleaned', '已清理 3 KB'), 'success'));
    expect(messages()).toEqual(['3 KB cleaned']);
    await act(async () => {
      document.documentElement.lang = 'zh-CN';
      // The provider hears of the change through a MutationObserver.
      await Promise.resolve();
    });
    expect(messages()).toEqual(['已清理 3 KB']);
  });
});

describe('deletionToast', () => {
  const said = (outcome: DeleteResultView, kind: 'cleanup' | 'uninstall', lang: 'en' | 'zh') => {
    const { text, tone } = deletionToast(outcome, kind);
    return [tone, typeof text === 'function' ? text(makeI18n(lang)) : text];
  };
  const notWritten = { code: 'history-not-written', args: ['disk full'] };
  const incomplete = { code: 'history-incomplete', args: ['history-volume-full', '~/state/history'] };
  it.each([
    ['a cleanup', deleteResult(), 'cleanup', 'en', ['success', '100 B cleaned']],
    ['a permanent cleanup History could not record', deleteResult({ mode: 'permanent', sessionId: null, warningCodes: [notWritten] }), 'cleanup', 'en',
      ['warning', '100 B cleaned · not recorded in History']],
    ['the same in Chinese', deleteResult({ mode: 'permanent', sessionId: null, warningCodes: [notWritten] }), 'cleanup', 'zh',
      ['warning', '已清理 100 B · 未记入历史记录']],
    ['an uninstall', deleteResult({ removed: 2 }), 'uninstall', 'en', ['success', '2 items removed']],
    ['an uninstall that failed on one item', deleteResult({ removed: 2, failed: 1 }), 'uninstall', 'en',
      ['warning', 'Uninstall finished with problems · 2 items removed · 1 could not be removed']],
    ['the same in Chinese', deleteResult({ removed: 2, failed: 1 }), 'uninstall', 'zh', ['warning', '卸载已完成，但有问题 · 已移除 2 个项目 · 1 项未能移除']],
    ['a stopped uninstall', deleteResult({ removed: 1, cancelled: true }), 'uninstall', 'en', ['warning', 'Uninstall stopped · 1 item removed']],
    ['a cleanup History holds only in part', deleteResult({ mode: 'permanent', warningCodes: [incomplete] }), 'cleanup', 'en',
      ['warning', '100 B cleaned · History may not list everything']],
    ['the same in Chinese', deleteResult({ mode: 'permanent', warningCodes: [incomplete] }), 'cleanup', 'zh', ['warning', '已清理 100 B · 历史记录可能不完整']],
    ['a Trash uninstall History holds only in part', deleteResult({ removed: 2, warningCodes: [incomplete] }), 'uninstall', 'zh',
      ['warning', '已移除 2 个项目 · 历史记录可能不完整']],
    // A Trash run whose volume filled: the moves History could not note stayed, and the record lacks the rest.
    ['a Trash cleanup with refused moves History holds only in part', deleteResult({ failed: 3, warningCodes: [incomplete] }), 'cleanup', 'en',
      ['warning', '100 B cleaned · 3 not removed · History may not list everything']],
    ['the same in Chinese', deleteResult({ failed: 3, warningCodes: [incomplete] }), 'cleanup', 'zh', ['warning', '已清理 100 B · 3 项未移除 · 历史记录可能不完整']],
    ['the same of an uninstall', deleteResult({ removed: 2, failed: 1, warningCodes: [incomplete] }), 'uninstall', 'en',
      ['warning', 'Uninstall finished with problems · 2 items removed · 1 could not be removed · History may not list everything']],
  ] as const)('%s', (_name, outcome, kind, lang, expected) => {
    expect(said(outcome, kind, lang)).toEqual(expected);
  });
});
