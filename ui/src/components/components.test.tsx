import { act, fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { failureText } from '../bridge/jobs';
import { renderIn } from '../../test/render';
import { deleteResult } from '../../test/records';
import type { ProgressView } from '../bridge/types';
import { CategoryCard } from './CategoryCard';
import { Checkbox, ToggleSwitch } from './controls';
import { InlineError } from './frame';
import { MetricBar, RingGauge, UsageBar } from './gauges';
import { ConfirmDialog, Modal } from './Modal';
import { ProgressCard } from './ProgressCard';
import { ResultSummary } from './ResultSummary';

const view = (patch: Partial<ProgressView>): ProgressView => ({
  jobId: 'j',
  kind: 'cleanup',
  event: 'tick',
  phase: null,
  detail: null,
  done: null,
  total: null,
  subject: null,
  freed: null,
  ...patch,
});

function card() {
  const track = document.querySelector('.progress-track') as HTMLElement;
  return {
    title: document.querySelector('.progress-title-row strong')?.textContent,
    count: document.querySelector('.progress-count')?.textContent ?? null,
    indeterminate: track.classList.contains('is-indeterminate'),
    now: track.getAttribute('aria-valuenow'),
    width: (track.firstElementChild as HTMLElement).style.width,
    detail: document.querySelector('.progress-detail')?.textContent,
  };
}

describe('ProgressCard', () => {
  it.each([
    ['no progress yet', null, 'en',
      { title: 'Scanning', count: null, indeterminate: true, now: null, width: '', detail: 'Working safely in the background…' }],
    ['a tick of 3 of 12', view({ done: 3, total: 12, subject: '~/a' }), 'en',
      { title: 'Scanning', count: '3 / 12', indeterminate: false, now: '25', width: '25%', detail: '~/a' }],
    ['a tick with total 0', view({ done: 3, total: 0 }), 'en',
      { title: 'Scanning', count: null, indeterminate: true, now: null, width: '', detail: 'Working safely in the background…' }],
    ['a tick without total', view({ done: 3 }), 'en',
      { title: 'Scanning', count: null, indeterminate: true, now: null, width: '', detail: 'Working safely in the background…' }],
    ['done beyond total', view({ done: 20, total: 12 }), 'en',
      { title: 'Scanning', count: '20 / 12', indeterminate: false, now: '100', width: '100%', detail: 'Working safely in the background…' }],
    ['a phase in Chinese', view({ event: 'phase', phase: 'verify', detail: 'checking' }), 'zh',
      { title: '正在核对 Git 与文件年龄', count: null, indeterminate: true, now: null, width: '', detail: 'checking' }],
    ['a phase outside the table', view({ event: 'phase', phase: 'warp' }), 'en',
      { title: 'Scanning', count: null, indeterminate: true, now: null, width: '', detail: 'Working safely in the background…' }],
    ['detail before subject', view({ detail: 'the detail', subject: 'the subject' }), 'en',
      { title: 'Scanning', count: null, indeterminate: true, now: null, width: '', detail: 'the detail' }],
    ['nothing, in Chinese', null, 'zh',
      { title: 'Scanning', count: null, indeterminate: true, now: null, width: '', detail: '正在后台安全处理…' }],
  ] as const)('%s', (_case, progress, lang, expected) => {
    renderIn(lang, <ProgressCard progress={progress} title="Scanning" />);
    expect(card()).toEqual(expected);
  });

  it('offers Cancel only when asked, as a small ghost button', () => {
    const onCancel = vi.fn();
    const { unmount } = renderIn('zh', <ProgressCard progress={null} title="x" onCancel={onCancel} compact />);
    expect(document.querySelector('.progress-card')?.className).toBe('progress-card is-compact');
    const button = screen.getByRole('button', { name: '取消' });
    expect(button.className).toBe('button is-ghost is-sm');
    fireEvent.click(button);
    expect(onCancel).toHaveBeenCalledTimes(1);
    unmount();
    renderIn('en', <ProgressCard progress={null} title="x" />);
    expect(screen.queryByRole('button')).toBeNull();
  });
});

describe('Modal', () => {
  it('closes on Escape and on a press on the backdrop, not on one inside the panel', () => {
    const onClose = vi.fn();
    renderIn('en', <Modal open onClose={onClose} title="Details">body</Modal>);
    expect(screen.getByRole('dialog', { name: 'Details' })).toBeTruthy();
    fireEvent.mouseDown(document.querySelector('.modal-body') as HTMLElement);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.querySelector('.modal-backdrop') as HTMLElement);
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it('a modal that is not dismissible ignores Escape and the backdrop and has no close button', () => {
    const onClose = vi.fn();
    renderIn('en', <Modal open onClose={onClose} title="Busy" dismissible={false}>body</Modal>);
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.mouseDown(document.querySelector('.modal-backdrop') as HTMLElement);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
  });

  it('renders nothing while closed and drops its key listener when closed', () => {
    const onClose = vi.fn();
    const { rerender } = renderIn('en', <Modal open onClose={onClose} title="T">x</Modal>);
    rerender(<Modal open={false} onClose={onClose} title="T">x</Modal>);
    expect(document.querySelector('.modal-backdrop')).toBeNull();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it('focuses the first enabled control 30 ms after opening', () => {
    vi.useFakeTimers();
    try {
      renderIn('en', (
        <Modal open onClose={() => undefined} title="T" dismissible={false}>
          <button type="button" disabled>off</button>
          <input aria-label="name" />
        </Modal>
      ));
      act(() => vi.advanceTimersByTime(29));
      expect(document.activeElement).toBe(document.body);
      act(() => vi.advanceTimersByTime(1));
      expect(document.activeElement).toBe(screen.getByLabelText('name'));
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('ConfirmDialog', () => {
  const props = {
    open: true,
    title: 'Remove?',
    message: 'Ten items',
    note: 'Locked items stay',
    confirmLabel: 'Remove',
    cancelLabel: 'Keep',
  };

  it('not busy: confirm calls onConfirm without closing; Escape and cancel close', () => {
    const onConfirm = vi.fn();
    const onClose = vi.fn();
    renderIn('en', <ConfirmDialog {...props} onConfirm={onConfirm} onClose={onClose} />);
    const confirm = screen.getByRole('button', { name: 'Remove' });
    expect(confirm.className).toContain('is-danger');
    fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Keep' }));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(document.querySelector('.modal-panel')?.className).toBe('modal-panel is-sm is-default');
    expect(document.querySelector('.confirm-note')?.textContent).toBe('Locked items stay');
  });

  it('busy: both buttons disabled, a spinner on confirm, no way to dismiss', () => {
    const onConfirm = vi.fn();
    const onClose = vi.fn();
    renderIn('en', <ConfirmDialog {...props} tone="default" busy onConfirm={onConfirm} onClose={onClose}><i>mode</i></ConfirmDialog>);
    const confirm = screen.getByRole('button', { name: 'Remove' }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    expect(confirm.className).toContain('is-primary');
    expect(confirm.querySelector('.button-icon .spin')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Keep' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.mouseDown(document.querySelector('.modal-backdrop') as HTMLElement);
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    expect(document.querySelector('.confirm-content')?.className).toBe('confirm-content is-default');
    expect(document.querySelector('.confirm-extra i')?.textContent).toBe('mode');
  });
});

describe('RingGauge and bars', () => {
  const arc = () => {
    const value = document.querySelector('.gauge-value') as SVGCircleElement;
    return [Number(value.getAttribute('stroke-dasharray')), Number(value.getAttribute('stroke-dashoffset'))];
  };

  it('a value above 100 draws a full ring labelled 100%', () => {
    renderIn('en', <RingGauge value={130} />);
    expect(screen.getByRole('img', { name: '100%' })).toBeTruthy();
    expect(arc()[1]).toBe(0);
  });

  it('a negative value draws an empty ring; the radius leaves room for the stroke', () => {
    renderIn('en', <RingGauge value={-5} size={100} stroke={10} label="Disk" />);
    const [dash, offset] = arc();
    expect(dash).toBeCloseTo(2 * Math.PI * 45);
    expect(offset).toBeCloseTo(dash as number);
    expect(screen.getByRole('img', { name: 'Disk' }).className).toBe('gauge tone-blue');
  });

  it('bars hold their width within 0 to 100 %', () => {
    renderIn('en', (
      <>
        <MetricBar value={140} tone="violet" />
        <UsageBar used={1} total={4} />
        <UsageBar used={1} total={0} />
      </>
    ));
    const widths = Array.from(document.querySelectorAll('.metric-bar span, .usage-bar span')).map(
      (span) => (span as HTMLElement).style.width,
    );
    expect(widths).toEqual(['100%', '25%', '0%']);
  });
});

describe('CategoryCard', () => {
  it('the card, its checkbox and its items button each act once per click', () => {
    const onToggle = vi.fn();
    const onInspect = vi.fn();
    renderIn('en', (
      <CategoryCard category="logs" total={1_234_567} count={1234} selected disabled={false} onToggle={onToggle} onInspect={onInspect} />
    ));
    const article = document.querySelector('article') as HTMLElement;
    expect(article.className).toBe('category-card tone-orange is-selected');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Logs & reports' }));
    expect(onToggle).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: /items/ }));
    expect(onToggle).toHaveBeenCalledTimes(1);
    expect(onInspect).toHaveBeenCalledTimes(1);
    fireEvent.click(article);
    expect(onToggle).toHaveBeenCalledTimes(2);
    expect(document.querySelector('.category-size')?.textContent).toBe('1.2 MB');
  });

  it('a disabled card does not toggle; Chinese texts', () => {
    const onToggle = vi.fn();
    renderIn('zh', (
      <CategoryCard category="leftovers" total={0} count={3} selected={false} disabled focused onToggle={onToggle} onInspect={() => undefined} />
    ));
    const article = document.querySelector('article') as HTMLElement;
    expect(article.className).toBe('category-card tone-amber is-disabled is-focused');
    fireEvent.click(article);
    fireEvent.click(screen.getByRole('checkbox', { name: '卸载残留' }));
    expect(onToggle).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: /3 项/ })).toBeTruthy();
    expect(document.querySelector('.category-copy span')?.textContent).toBe('已删除应用留下的数据');
  });

  it.each([
    ['en', 1, '1 item'],
    ['en', 0, '0 items'],
    ['en', 2, '2 items'],
    ['zh', 1, '1 项'],
    ['zh', 2, '2 项'],
  ] as const)('%s: a count of %s reads %s', (lang, count, text) => {
    renderIn(lang, <CategoryCard category="logs" total={1} count={count} selected={false} disabled={false} onToggle={() => undefined} onInspect={() => undefined} />);
    expect(document.querySelector('.text-button')?.textContent).toBe(text);
  });
});

describe('CategoryCard selection state', () => {
  it.each([
    [true, false, 'true'],
    [false, true, 'mixed'],
    [false, false, 'false'],
  ] as const)('selected %s, mixed %s reads aria-checked %s', (selected, mixed, state) => {
    renderIn('en', <CategoryCard category="logs" total={1} count={2} selected={selected} mixed={mixed} disabled={false} onToggle={() => undefined} onInspect={() => undefined} />);
    expect(screen.getByRole('checkbox').getAttribute('aria-checked')).toBe(state);
  });
});

describe('small controls', () => {
  it('Checkbox reports mixed and stops its click at itself', () => {
    const outer = vi.fn();
    const onChange = vi.fn();
    renderIn('en', (
      <div onClick={outer}>
        <Checkbox checked={false} indeterminate onChange={onChange} label="All" />
      </div>
    ));
    const box = screen.getByRole('checkbox', { name: 'All' });
    expect(box.getAttribute('aria-checked')).toBe('mixed');
    expect(box.className).toBe('checkbox is-mixed');
    fireEvent.click(box);
    expect(onChange).toHaveBeenCalledWith();
    expect(outer).not.toHaveBeenCalled();
  });

  it('ToggleSwitch asks for the opposite state', () => {
    const onChange = vi.fn();
    renderIn('en', <ToggleSwitch checked onChange={onChange} label="Auto" />);
    const toggle = screen.getByRole('switch', { name: 'Auto' });
    expect(toggle.className).toBe('toggle is-on');
    fireEvent.click(toggle);
    expect(onChange).toHaveBeenCalledWith(false);
  });

  it('InlineError is an alert with a dismiss button only when asked', () => {
    const onDismiss = vi.fn();
    renderIn('zh', <InlineError message="坏了" onDismiss={onDismiss} />);
    expect(screen.getByRole('alert').textContent).toContain('坏了');
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it('InlineError shows a native refusal said from its code in the window\'s language', () => {
    const refusal = { message: 'permission denied for /x — Palvo may need Full Disk Access (see Settings), or it belongs to another user', code: 'permission-denied', args: ['/x'] };
    renderIn('zh', <InlineError message={failureText(refusal, (_en, zh) => zh)} />);
    expect(screen.getByRole('alert').textContent).toBe('无权访问 /x：Palvo 可能需要完全磁盘访问权限（见“设置”），或它属于其他用户');
  });
});

describe('ResultSummary', () => {
  const sentence = () => document.querySelector('.result-copy p')?.textContent;
  const noop = () => undefined;

  it.each([
    ['en', 0, 'permanent', '1.5 GB reclaimed', '1,234 items removed.'],
    ['en', 2, 'trash', '1.5 GB reclaimed',
      '1,234 items removed · 2 could not be removed. Items are in the Trash and can still be restored from History.'],
    ['zh', 0, 'permanent', '已释放 1.5 GB', '已处理 1,234 项。'],
    ['zh', 2, 'trash', '已释放 1.5 GB', '已处理 1,234 项 · 2 项未能删除。文件已移入废纸篓，可在历史记录中还原。'],
  ] as const)('%s, failed %s, %s', (lang, failed, mode, heading, text) => {
    renderIn(lang, <ResultSummary removed={1234} freed={1.5e9} failed={failed} mode={mode} onAgain={noop} onHistory={noop} />);
    expect(document.querySelector('.result-copy h2')?.textContent).toBe(heading);
    expect(sentence()).toBe(text.replace('1,234', new Intl.NumberFormat().format(1234)));
  });

  it.each([
    ['en', 3, 'Items are in the Trash and can still be restored from History.'],
    ['en', 1, '1 item is in the Trash and can still be restored from History.'],
    ['en', 0, 'None of them is in the Trash any more: History shows what was put back.'],
    ['zh', 1, '1 项在废纸篓中，仍可在历史记录中还原。'],
    ['zh', 0, '这些文件已不在废纸篓中，可在历史记录中查看已还原的项目。'],
  ] as const)('%s, promises only what is still in the Trash: %s of 3', (lang, inTrash, said) => {
    renderIn(lang, <ResultSummary removed={3} freed={1} failed={0} mode="trash" inTrash={inTrash} onAgain={noop} onHistory={noop} />);
    expect(sentence()).toContain(said);
  });

  it.each([
    ['en', '2 items removed · 3 removed with the folder that held them · 1 not removed. 1 item is in the Trash and can still be restored from History. 1 item already in the Trash was removed permanently.'],
    ['zh', '已处理 2 项 · 3 项随所在文件夹一起移除 · 1 项未移除。1 项在废纸篓中，仍可在历史记录中还原。1 项原已在废纸篓中，已被永久删除。'],
  ] as const)('%s: counts every chosen item by what became of it and restores only what went to the Trash', (lang, text) => {
    const outcome = deleteResult({
      removed: 2,
      removedWith: 3,
      refused: 1,
      permanent: 1,
      skipped: [
        {
          path: '~/c/Google',
          reason: 'contains an item you kept: ~/c/Google/x',
          code: 'holds-kept',
          subject: '~/c/Google/x',
          reasonCode: { code: 'holds-kept', args: ['~/c/Google/x'] },
        },
      ],
    });
    renderIn(lang, <ResultSummary removed={2} freed={1} failed={0} mode="trash" outcome={outcome} onAgain={noop} onHistory={noop} />);
    expect(sentence()).toBe(text);
    expect(document.querySelector('.result-skipped li')?.textContent).toBe(
      lang === 'en' ? '~/c/Google — Contains an item you kept: ~/c/Google/x' : '~/c/Google — 包含您保留的项目：~/c/Google/x',
    );
  });

  const notWritten = { code: 'history-not-written', args: ['disk full'] };
  it.each([
    ['permanent cleanup History could not record', 'cleanup', 'permanent', 'en', 'Cleanup finished with problems',
      '1 item removed. Palvo could not record this cleanup in History, so History does not list it.'],
    ['the same in Chinese', 'cleanup', 'permanent', 'zh', '清理已完成，但有问题', '已处理 1 项。Palvo 未能将此次清理记入历史记录，历史记录中不会列出它。'],
    ['Trash uninstall History could not record', 'uninstall', 'trash', 'en', 'Uninstall finished with problems',
      '1 item removed. Palvo could not record this uninstall in History: the items are in the Trash, but cannot be restored from Palvo.'],
    ['permanent uninstall that failed on one item', 'uninstall', 'permanent', 'zh', '卸载已完成，但有问题', '已处理 1 项 · 1 项未能删除。'],
  ] as const)('%s: takes the warning state and says why, naming what ran', (name, kind, mode, lang, eyebrow, text) => {
    const failing = name.includes('failed');
    const outcome = deleteResult({
      mode,
      sessionId: null,
      failed: failing ? 1 : 0,
      warningCodes: failing ? [] : [notWritten],
    });
    renderIn(lang, <ResultSummary removed={1} freed={1} failed={outcome.failed} mode={mode} outcome={outcome} kind={kind} onAgain={noop} onHistory={noop} />);
    expect(document.querySelector('.result-summary')?.classList.contains('is-warning')).toBe(true);
    expect(document.querySelector('.result-eyebrow')?.textContent).toBe(eyebrow);
    expect(sentence()).toBe(text);
  });

  it.each([
    ['en', 'Cleanup stopped', '1 item removed. Cancel stopped the cleanup before every chosen item was removed. Items are in the Trash and can still be restored from History.'],
    ['zh', '清理已停止', '已处理 1 项。清理已取消，并非所有所选项目都已删除。文件已移入废纸篓，可在历史记录中还原。'],
  ] as const)('%s: a cleanup that Cancel stopped part way says so', (lang, eyebrow, text) => {
    const outcome = deleteResult({ removed: 1, cancelled: true });
    renderIn(lang, <ResultSummary removed={1} freed={1} failed={0} mode="trash" outcome={outcome} onAgain={noop} onHistory={noop} />);
    expect(document.querySelector('.result-eyebrow')?.textContent).toBe(eyebrow);
    expect(sentence()).toBe(text);
  });

  it('one removed item is written in the singular', () => {
    renderIn('en', <ResultSummary removed={1} freed={4096} failed={0} mode="permanent" onAgain={noop} onHistory={noop} />);
    expect(sentence()).toBe('1 item removed.');
  });

  it('its buttons call their handlers', () => {
    const onAgain = vi.fn();
    const onHistory = vi.fn();
    renderIn('en', <ResultSummary removed={1} freed={1} failed={0} mode="trash" onAgain={onAgain} onHistory={onHistory} />);
    fireEvent.click(screen.getByRole('button', { name: 'Scan again' }));
    fireEvent.click(screen.getByRole('button', { name: 'View history' }));
    expect([onAgain.mock.calls.length, onHistory.mock.calls.length]).toEqual([1, 1]);
    expect(document.querySelector('.result-eyebrow')?.textContent).toBe('Cleanup complete');
  });
});
