import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installWebview, renderPage } from '../../../test/fakeWebview';
import { SystemPage } from './SystemPage';
import { sampleSnapshot } from './fixtures';

function toastTexts(): string[] {
  return Array.from(document.querySelectorAll('.toast')).map((el) => `${el.className}: ${el.textContent}`);
}

describe('SystemPage', () => {
  it('shows placeholders and zeros before the first snapshot', () => {
    installWebview();
    renderPage(<SystemPage snapshot={null} error={null} loading refresh={() => undefined} />);
    expect(screen.getByText('Reading processor…')).toBeTruthy();
    expect(screen.getByText('Reading memory…')).toBeTruthy();
    expect(screen.getByText('Sampling…')).toBeTruthy();
    expect(screen.getByText('This computer')).toBeTruthy();
    expect(screen.getByText('0 physical / 0 logical')).toBeTruthy();
    expect(screen.getByText('Load 0.00')).toBeTruthy();
    expect(screen.getByText('0 processes · 0 network interfaces')).toBeTruthy();
    expect(document.querySelector('.battery-panel')).toBeNull();
    expect(screen.getByRole('button', { name: 'Refresh' })).toHaveProperty('disabled', true);
  });

  it('draws sixteen core bars with their load classes, volumes and the battery', () => {
    installWebview();
    renderPage(<SystemPage snapshot={sampleSnapshot()} error={{ code: 'failed', args: ['sampler hiccup'] }} loading={false} refresh={() => undefined} />);
    const bars = Array.from(document.querySelectorAll<HTMLElement>('.core-bar'));
    expect(bars).toHaveLength(16);
    expect(bars.slice(0, 4).map((bar) => bar.className)).toEqual(['core-bar', 'core-bar is-busy', 'core-bar is-hot', 'core-bar']);
    expect(bars[3]?.querySelector('i')?.style.height).toBe('6%');
    expect(bars[12]?.className).toBe('core-bar');
    expect(screen.getByRole('alert').textContent).toContain('sampler hiccup');
    expect(screen.getByText('/Volumes/Backup')).toBeTruthy();
    const rows = document.querySelectorAll('.volume-row .usage-bar');
    expect(rows[0]?.className).toContain('tone-red');
    expect(rows[1]?.className).toContain('tone-blue');
    expect(screen.getByText('31.5°C')).toBeTruthy();
    expect(screen.getByText('Connected to power')).toBeTruthy();
    expect(screen.getByText('macOS · 15.2 · x86_64')).toBeTruthy();
  });

  it('stops a chosen process, reports it and asks for a fresh sample', async () => {
    const web = installWebview({ stop_process: () => null });
    const refresh = vi.fn(async () => undefined);
    renderPage(<SystemPage snapshot={sampleSnapshot()} error={null} loading={false} refresh={refresh} />);
    fireEvent.click(screen.getByRole('button', { name: 'Stop process Safari' }));
    const dialog = screen.getByRole('dialog', { name: 'Stop this process?' });
    expect(within(dialog).getByText('Safari · PID 9120')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Stop process' }));

    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(web.argsOf('stop_process')).toEqual([
      { process: { pid: 9120, name: 'Safari', cpu: 9.05, memory: 2_050_000_000, start_time: 1_764_995_500_250_000 } },
    ]);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(toastTexts()).toEqual(['toast is-success: Safari was closed']);
  });

  it('keeps the dialog open and shows the refusal when the process cannot be stopped', async () => {
    installWebview({
      stop_process: () => {
        throw { message: 'process 9120 is no longer running', code: 'stop-gone', args: ['9120'] };
      },
    });
    const refresh = vi.fn();
    renderPage(<SystemPage snapshot={sampleSnapshot()} error={null} loading={false} refresh={refresh} />, 'zh');
    fireEvent.click(screen.getByRole('button', { name: '结束进程 Safari' }));
    const dialog = screen.getByRole('dialog', { name: '结束此进程？' });
    fireEvent.click(within(dialog).getByRole('button', { name: '结束进程' }));

    await waitFor(() => expect(toastTexts()).toEqual(['toast is-danger: 进程 9120 已不再运行']));
    expect(within(dialog).getByRole('button', { name: '结束进程' })).toHaveProperty('disabled', false);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(refresh).not.toHaveBeenCalled();
  });

  // Each refusal as the native side sends it: its English, its code and values.
  const refusal = (message: string, code: string, ...args: string[]) => ({ message, code, args });
  it.each([
    ['en', refusal('refused: this process belongs to palvo itself', 'stop-own-child'), 'refused: this process belongs to palvo itself', null],
    ['zh', refusal('refused: this process belongs to palvo itself', 'stop-own-child'), '拒绝结束：此进程属于 Palvo 自身（例如它的窗口页面）', null],
    ['zh', refusal('refused: this is palvo itself', 'stop-itself'), '拒绝结束：这是 Palvo 自身', null],
    ['zh', refusal('process 9120 now has another name: "bash", not "Safari"', 'stop-renamed', '9120', 'bash', 'Safari'), '进程 9120 现在名为“bash”，而不是“Safari”', null],
    // The system's own words only under the sentence.
    ['zh', refusal('Operation not permitted (os error 1)', 'stop-failed', 'Operation not permitted (os error 1)'), '无法结束该进程。', 'Operation not permitted (os error 1)'],
    ['en', refusal('Operation not permitted (os error 1)', 'stop-failed', 'Operation not permitted (os error 1)'), 'The process could not be stopped.', 'Operation not permitted (os error 1)'],
    // A failure without a code says that something failed; its text only in English.
    ['zh', 'sampler lock poisoned', '操作失败', 'sampler lock poisoned'],
  ] as const)('shows the refusal in %s: %j', async (lang, message, shown, detail) => {
    installWebview({
      stop_process: () => {
        throw message;
      },
    });
    renderPage(<SystemPage snapshot={sampleSnapshot()} error={null} loading={false} refresh={() => undefined} />, lang);
    fireEvent.click(screen.getByRole('button', { name: lang === 'zh' ? '结束进程 Safari' : 'Stop process Safari' }));
    const dialog = screen.getByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: lang === 'zh' ? '结束进程' : 'Stop process' }));
    await waitFor(() => expect(document.querySelector('.toast > span')?.firstChild?.textContent).toBe(shown));
    expect(document.querySelector('.toast .message-detail code')?.textContent ?? null).toBe(detail);
  });
});
