import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Session } from '../../bridge';
import { deferred, installWebview, renderPage } from '../../../test/fakeWebview';
import { I18nProvider } from '../../i18n/I18nProvider';
import { ToastProvider } from '../../toast/ToastProvider';
import { HistoryPage } from './HistoryPage';
import { READ_AGAIN_MS } from './useHistoryRuns';
import { ledgerEntry, sampleRun } from './fixtures';
import { untitledCutTexts } from '../../../test/cutTexts';

function summary(): string[] {
  return Array.from(document.querySelectorAll('.history-summary strong')).map((el) => el.textContent ?? '');
}

/** Confirms the restore dialog once it knows what it restores: its button waits for the count. */
async function confirmRestore(dialog: HTMLElement, name: string) {
  const button = within(dialog).getByRole('button', { name });
  await waitFor(() => expect(button).toHaveProperty('disabled', false));
  fireEvent.click(button);
}

function toastTexts(): string[] {
  return Array.from(document.querySelectorAll('.toast')).map((el) => `${el.className}: ${el.textContent}`);
}

const runs: Session[] = [
  sampleRun('3', { failed: 2, entries: Array.from({ length: 75 }, (_, i) => ledgerEntry(`/Users/me/junk/${i}`)) }),
  sampleRun('2', { command: 'palvo uninstall', mode: 'permanent', allocated_freed: 0, logical_freed: 300_000_000 }),
  sampleRun('1', { command: 'Palvo · Deep Clean', restored: true }),
];

describe('HistoryPage', () => {
  it('follows a deletion that ends while it is shown, and offers no undo of a run still going', async () => {
    let reads = 0;
    const going = sampleRun('4', { running: true });
    const web = installWebview({ history_list: () => (reads++ < 2 ? [going] : [{ ...going, running: false }]) });
    const { rerender } = renderPage(<HistoryPage deletionsRunning={1} />);
    fireEvent.click(await screen.findByRole('button', { expanded: false }));
    expect(screen.getByText('Still running')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Restore all' })).toBeNull();
    rerender(
      <ToastProvider>
        <I18nProvider lang="en">
          <HistoryPage deletionsRunning={0} />
        </I18nProvider>
      </ToastProvider>,
    );
    // Read on mount, when the card opened, and when the deletion ended.
    await waitFor(() => expect(web.argsOf('history_list')).toHaveLength(3));
    expect(await screen.findByRole('button', { name: 'Restore all' })).toBeTruthy();
    expect(screen.queryByText('Still running')).toBeNull();
  });

  it('reads again while a deletion goes: a run whose first record comes after its start shows as running, then as its card', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const going = sampleRun('4', { running: true });
      let answer: Session[] = [];
      const web = installWebview({ history_list: () => answer });
      const { rerender } = renderPage(<HistoryPage deletionsRunning={1} />);
      expect(await screen.findByText('No cleanups yet')).toBeTruthy();
      answer = [going];
      await act(() => vi.advanceTimersByTimeAsync(READ_AGAIN_MS));
      expect(await screen.findByText('Still running')).toBeTruthy();
      expect(summary()).toEqual(['1.3 GB', '1', '0']);
      answer = [{ ...going, running: false }];
      rerender(
        <ToastProvider>
          <I18nProvider lang="en">
            <HistoryPage deletionsRunning={0} />
          </I18nProvider>
        </ToastProvider>,
      );
      await waitFor(() => expect(screen.queryByText('Still running')).toBeNull());
      // Nothing goes any more: the list is not read again.
      const reads = web.argsOf('history_list').length;
      await act(() => vi.advanceTimersByTimeAsync(READ_AGAIN_MS * 3));
      expect(web.argsOf('history_list')).toHaveLength(reads);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['an undo a page before the reload started, said when it ends', 'en', true, 'Restoring…', ['toast is-success: 12 items restored']],
    ['the same in Chinese', 'zh', true, '正在还原…', ['toast is-success: 已还原 12 项']],
    ['an undo the program cannot wait for, read again as it goes', 'en', false, 'Restoring…', []],
  ] as const)('shows %s as restoring, with no Restore, then the restored card', async (_name, lang, canWait, chip, toasts) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const run = sampleRun('5', { restoring: true });
      const ended = deferred<unknown>();
      let answer: Session[] = [run];
      installWebview({
        history_list: () => answer,
        ...(canWait ? { undo_wait: () => ended.promise } : {}),
      });
      renderPage(<HistoryPage />, lang);
      expect(await screen.findByText(chip)).toBeTruthy();
      fireEvent.click(screen.getByRole('button', { expanded: false }));
      expect(screen.queryByRole('button', { name: lang === 'en' ? 'Restore all' : '全部还原' })).toBeNull();
      answer = [{ ...run, restoring: false, restored: true }];
      if (canWait) await act(async () => ended.resolve({ restored: 12, skipped: 0 }));
      else await act(() => vi.advanceTimersByTimeAsync(READ_AGAIN_MS));
      await waitFor(() => expect(document.querySelector('.history-card.is-restored')).toBeTruthy());
      expect(screen.queryByText(chip)).toBeNull();
      expect(toastTexts()).toEqual(toasts);
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows an undo this window started as restoring on a page drawn again meanwhile, then as restored', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const run = sampleRun('8');
      const undo = deferred<unknown>();
      let answer: Session[] = [run];
      installWebview({
        history_list: () => answer,
        history_undo: () => undo.promise,
        history_in_trash: () => ({ count: 12, logical: 0, allocated: 1_250_000_000, running: false }),
      });
      const first = renderPage(<HistoryPage />);
      fireEvent.click(await screen.findByRole('button', { expanded: false }));
      fireEvent.click(screen.getByRole('button', { name: 'Restore all' }));
      await confirmRestore(screen.getByRole('dialog'), 'Restore files');
      first.unmount();
      renderPage(<HistoryPage />);
      expect(await screen.findByText('Restoring…')).toBeTruthy();
      fireEvent.click(screen.getByRole('button', { expanded: false }));
      expect(screen.queryByRole('button', { name: 'Restore all' })).toBeNull();
      answer = [{ ...run, restored: true }];
      await act(async () => undo.resolve({ restored: 12, skipped: 0 }));
      await act(() => vi.advanceTimersByTimeAsync(READ_AGAIN_MS));
      await waitFor(() => expect(document.querySelector('.history-card.is-restored')).toBeTruthy());
      expect(screen.queryByText('Restoring…')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('asks again when a wait for an undo gave up', async () => {
    const run = sampleRun('6', { restoring: true });
    const waits: unknown[] = [{ waiting: true }, deferred<unknown>()];
    let answer: Session[] = [run];
    const web = installWebview({
      history_list: () => answer,
      undo_wait: () => {
        const next = waits.shift();
        return next && typeof next === 'object' && 'promise' in next ? (next as { promise: Promise<unknown> }).promise : next;
      },
    });
    renderPage(<HistoryPage />);
    await waitFor(() => expect(web.argsOf('undo_wait')).toHaveLength(2));
    expect(web.argsOf('undo_wait')).toEqual([{ sessionId: '6' }, { sessionId: '6' }]);
    answer = [{ ...run, restoring: false }];
    cleanup();
  });

  it('keeps the restore button waiting until the dialog knows what is still in the Trash, and shut when nothing is', async () => {
    const counted = deferred<unknown>();
    installWebview({ history_list: () => runs, history_in_trash: () => counted.promise });
    renderPage(<HistoryPage />);
    fireEvent.click((await screen.findAllByRole('button', { expanded: false }))[0] as HTMLElement);
    fireEvent.click(screen.getByRole('button', { name: 'Restore all' }));
    const dialog = screen.getByRole('dialog', { name: 'Restore this cleanup?' });
    expect(within(dialog).getByText('Counting what is still in the Trash…')).toBeTruthy();
    expect(within(dialog).getByRole('button', { name: 'Restore files' })).toHaveProperty('disabled', true);
    await act(async () => counted.resolve({ count: 0, logical: 0, allocated: 0, running: false }));
    expect(within(dialog).getByText('0 items · 0 B')).toBeTruthy();
    expect(within(dialog).getByRole('button', { name: 'Restore files' })).toHaveProperty('disabled', true);
  });

  it.each([
    [
      'a run whose record went while the page showed it',
      'en',
      () => {
        throw { message: 'no history session named 3', code: 'no-history-session', args: ['3'] };
      },
      'The record of this cleanup is gone, so nothing can be restored from it.',
    ],
    [
      'the same in Chinese',
      'zh',
      () => {
        throw { message: 'no history session named 3', code: 'no-history-session', args: ['3'] };
      },
      '这次清理的记录已不存在，无法从中还原任何项目。',
    ],
    [
      'a Trash that cannot be looked at',
      'en',
      () => ({ count: 0, logical: 0, allocated: 0, running: false, unknown: 12 }),
      'The Trash of 12 items cannot be looked at now (is its volume connected?): nothing can be restored until it can.',
    ],
    [
      'the same in Chinese',
      'zh',
      () => ({ count: 0, logical: 0, allocated: 0, running: false, unknown: 12 }),
      '现在无法查看 12 个项目所在的废纸篓（其所在的卷是否已连接？），在此之前无法还原。',
    ],
  ] as const)('says in the restore dialog what stands in the way of %s (%s), with Restore off', async (_name, lang, inTrash, said) => {
    const web = installWebview({ history_list: () => runs, history_in_trash: inTrash });
    renderPage(<HistoryPage />, lang);
    fireEvent.click((await screen.findAllByRole('button', { expanded: false }))[0] as HTMLElement);
    fireEvent.click(screen.getByRole('button', { name: lang === 'en' ? 'Restore all' : '全部还原' }));
    const dialog = screen.getByRole('dialog');
    expect(await within(dialog).findByText(said)).toBeTruthy();
    expect(within(dialog).getByRole('button', { name: lang === 'en' ? 'Restore files' : '还原文件' })).toHaveProperty('disabled', true);
    expect(dialog.textContent).not.toContain('no history session');
    expect(dialog.textContent).not.toMatch(/0 (items|项) · 0 B/);
    expect(dialog.textContent).not.toMatch(/returned to their original folders|会回到原位置/);
    // A record gone is gone from the list too: it is read again (after the reads on mount and when the card opened).
    const gone = said.includes('记录') || said.includes('record');
    await waitFor(() => expect(web.argsOf('history_list')).toHaveLength(gone ? 3 : 2));
  });

  it('counts apart what lies in a Trash that cannot be looked at, in the dialog beside what it finds', async () => {
    installWebview({
      history_list: () => runs,
      history_in_trash: () => ({ count: 5, logical: 0, allocated: 500_000_000, running: false, unknown: 2 }),
    });
    renderPage(<HistoryPage />);
    fireEvent.click((await screen.findAllByRole('button', { expanded: false }))[0] as HTMLElement);
    fireEvent.click(screen.getByRole('button', { name: 'Restore all' }));
    const dialog = screen.getByRole('dialog');
    expect(await within(dialog).findByText('5 items · 500 MB')).toBeTruthy();
    expect(dialog.textContent).toContain('The Trash of 2 more items cannot be looked at now (is its volume connected?): they stay where they are.');
    expect(within(dialog).getByRole('button', { name: 'Restore files' })).toHaveProperty('disabled', false);
  });

  it.each([
    ['en', 'The record of this cleanup is gone, so nothing can be restored from it.', 'Restore all', 'Restore files'],
    ['zh', '这次清理的记录已不存在，无法从中还原任何项目。', '全部还原', '还原文件'],
  ] as const)('says at once that a record removed while its dialog is open is gone, turns Restore off and reads the list again (%s)', async (lang, said, restoreAll, restoreFiles) => {
    let gone = false;
    const web = installWebview({
      // Read again, the list no longer has the run.
      history_list: () => (gone ? runs.slice(1) : runs),
      history_in_trash: () => ({ count: 5, logical: 0, allocated: 500_000_000, running: false }),
      history_undo: () => {
        gone = true;
        throw { message: said, code: 'history-run-gone', args: [] };
      },
    });
    renderPage(<HistoryPage />, lang);
    fireEvent.click((await screen.findAllByRole('button', { expanded: false }))[0] as HTMLElement);
    fireEvent.click(screen.getByRole('button', { name: restoreAll }));
    const dialog = screen.getByRole('dialog');
    await confirmRestore(dialog, restoreFiles);
    expect(await within(dialog).findByText(said)).toBeTruthy();
    expect(within(dialog).getByRole('button', { name: restoreFiles })).toHaveProperty('disabled', true);
    expect(dialog.textContent).not.toMatch(/5 (items|项)/);
    await waitFor(() => expect(document.querySelectorAll('.history-card')).toHaveLength(2));
    // The first read, the open card's, and the one after the refusal.
    expect(web.argsOf('history_list')).toHaveLength(3);
    // Said in the dialog only: no toast, no id of the run.
    expect(toastTexts()).toEqual([]);
    expect(document.body.textContent).not.toMatch(/session named|名为 3/);
  });

  it('says a record is gone as soon as a reading of the list no longer has it, before Restore is pressed', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      let answer = runs;
      installWebview({
        history_list: () => answer,
        history_in_trash: () => ({ count: 5, logical: 0, allocated: 500_000_000, running: false }),
      });
      // A deletion goes: the list is read again while the dialog is open.
      renderPage(<HistoryPage deletionsRunning={1} />);
      fireEvent.click((await screen.findAllByRole('button', { expanded: false }))[0] as HTMLElement);
      fireEvent.click(screen.getByRole('button', { name: 'Restore all' }));
      const dialog = screen.getByRole('dialog');
      const button = within(dialog).getByRole('button', { name: 'Restore files' });
      await waitFor(() => expect(button).toHaveProperty('disabled', false));
      // Its pruning takes the run's record.
      answer = runs.slice(1);
      await act(() => vi.advanceTimersByTimeAsync(READ_AGAIN_MS));
      expect(await within(dialog).findByText('The record of this cleanup is gone, so nothing can be restored from it.')).toBeTruthy();
      expect(button).toHaveProperty('disabled', true);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    // cause, items, others found, language, what the dialog says
    ['undo-trash-unreadable', 1, false, 'en', 'The Trash of 1 item cannot be read (check its permissions): it stays where it is.'],
    ['undo-trash-unreadable', 3, true, 'en', 'The Trash of 3 items cannot be read (check its permissions): they stay where they are.'],
    ['undo-trash-unreadable', 1, false, 'zh', '无法读取 1 个项目所在的废纸篓（请检查其权限），相应项目会留在原处。'],
    ['undo-trash-not-folder', 1, false, 'en', 'The Trash of 1 item is not a folder now: it stays where it is.'],
    ['undo-trash-not-folder', 2, true, 'zh', '2 个项目所在的废纸篓现在不是文件夹，相应项目会留在原处。'],
    ['undo-cannot-tell', 1, false, 'en', 'Palvo cannot be sure that 1 item in the Trash is the one it moved: it stays there; take it out by hand if it is yours.'],
    ['undo-cannot-tell', 4, true, 'en', 'Palvo cannot be sure that 4 items in the Trash are the ones it moved: they stay there; take them out by hand if they are yours.'],
    ['undo-cannot-tell', 1, true, 'zh', 'Palvo 无法确定废纸篓中的 1 个项目就是它当初移走的，因此会留在原处；如果是您的，请手动取出。'],
    ['undo-trash-away', 1, true, 'en', 'The Trash of 1 more item cannot be looked at now (is its volume connected?): it stays where it is.'],
    ['undo-trash-away', 1, true, 'zh', '另有 1 个项目所在的废纸篓现在无法查看（其所在的卷是否已连接？），相应项目会留在原处。'],
    ['undo-trash-away', 1, false, 'en', 'The Trash of 1 item cannot be looked at now (is its volume connected?): nothing can be restored until it can.'],
  ] as const)('says why in the restore dialog: %s, %i item(s), others found %s (%s)', async (code, n, others, lang, said) => {
    installWebview({
      history_list: () => runs,
      history_in_trash: () => ({ count: others ? 5 : 0, logical: 0, allocated: others ? 500_000_000 : 0, running: false, unknown: n, unknown_causes: [{ code, count: n }] }),
    });
    renderPage(<HistoryPage />, lang);
    fireEvent.click((await screen.findAllByRole('button', { expanded: false }))[0] as HTMLElement);
    fireEvent.click(screen.getByRole('button', { name: lang === 'en' ? 'Restore all' : '全部还原' }));
    const dialog = screen.getByRole('dialog');
    await waitFor(() => expect(dialog.textContent).toContain(said));
    expect(within(dialog).getByRole('button', { name: lang === 'en' ? 'Restore files' : '还原文件' })).toHaveProperty('disabled', !others);
    // Chinese has no plural: one item is never "they".
    if (lang === 'zh') expect(dialog.textContent).not.toContain('它们');
    else expect(dialog.textContent).not.toMatch(/Trash away|cannot be looked at now: they/);
  });

  it('says each cause apart when the entries of one run have several', async () => {
    installWebview({
      history_list: () => runs,
      history_in_trash: () => ({
        count: 0,
        logical: 0,
        allocated: 0,
        running: false,
        unknown: 3,
        unknown_causes: [
          { code: 'undo-trash-away', count: 2 },
          { code: 'undo-cannot-tell', count: 1 },
        ],
      }),
    });
    renderPage(<HistoryPage />);
    fireEvent.click((await screen.findAllByRole('button', { expanded: false }))[0] as HTMLElement);
    fireEvent.click(screen.getByRole('button', { name: 'Restore all' }));
    const dialog = screen.getByRole('dialog');
    await waitFor(() =>
      expect(dialog.textContent).toContain(
        'The Trash of 2 items cannot be looked at now (is its volume connected?): nothing can be restored until it can. ' +
          'Palvo cannot be sure that 1 item in the Trash is the one it moved: it stays there; take it out by hand if it is yours.',
      ),
    );
  });

  it.each([
    ['en', ['1.3 GB', '2', '1'], '1 Trash away', 'Trash away', ['App caches · Trash away', 'App caches · in Trash']],
    ['zh', ['1.3 GB', '2', '1'], '1 条废纸篓无法查看', '废纸篓无法查看', ['应用缓存 · 废纸篓无法查看', '应用缓存 · 位于废纸篓']],
  ] as const)('shows a Trash that cannot be looked at as its own state on the card, its rows and the counts (%s)', async (lang, counts, awayCount, chip, rows) => {
    const away = sampleRun('4', {
      trash_state: 'unknown',
      entries: [
        ledgerEntry('/Users/me/Library/Caches/a', { in_trash: true, trash_state: 'unknown' }),
        ledgerEntry('/Users/me/Library/Caches/b', { in_trash: true, trash_state: 'in-trash' }),
      ],
    });
    // A permanent run has no Trash state; a Trash run with its items found is restorable.
    const found = sampleRun('3', { trash_state: 'in-trash', allocated_freed: 50_000_000 });
    installWebview({ history_list: () => [away, found] });
    renderPage(<HistoryPage />, lang);
    await waitFor(() => expect(document.querySelectorAll('.history-card')).toHaveLength(2));
    expect(summary()).toEqual(counts);
    expect(document.querySelector('.history-summary-away')?.textContent).toBe(awayCount);
    const cards = document.querySelectorAll('.history-card');
    expect(within(cards[0] as HTMLElement).getByText(chip)).toBeTruthy();
    expect(within(cards[1] as HTMLElement).queryByText(chip)).toBeNull();
    fireEvent.click((cards[0] as HTMLElement).querySelector('.history-card-head') as HTMLElement);
    expect(Array.from(document.querySelectorAll('.history-entry small')).map((el) => el.textContent)).toEqual(rows);
    // Its card still leads to the dialog, which says why nothing can be restored.
    expect(screen.getByRole('button', { name: lang === 'en' ? 'Restore all' : '全部还原' })).toBeTruthy();
  });

  it.each([
    [
      'en',
      '1 Trash unreadable · 1 to check by hand · 1 Trash not a folder',
      ['Trash unreadable', 'Check the Trash by hand', 'Trash not a folder'],
      'Partly restored',
      ['App caches · put back', 'App caches · Check the Trash by hand'],
      'Palvo cannot be sure that what lies in the Trash at ~/.Trash/b is the item it moved, so it left it there; take it out by hand if it is yours',
    ],
    [
      'zh',
      '1 条废纸篓无法读取 · 1 条需手动检查 · 1 条废纸篓不是文件夹',
      ['废纸篓无法读取', '需手动检查废纸篓', '废纸篓不是文件夹'],
      '部分已还原',
      ['应用缓存 · 已放回', '应用缓存 · 需手动检查废纸篓'],
      'Palvo 无法确定废纸篓中位于 ~/.Trash/b 的项目就是它当初移走的那个，因此将其留在原处；如果它是您的，请手动取出',
    ],
  ] as const)('says on the cards, rows and counts why each Trash cannot be looked at, and never "Restored" with an item left (%s)', async (lang, counts, chips, partly, rows, why) => {
    const cannotTell = { code: 'undo-cannot-tell', args: ['~/.Trash/b'] };
    const unknownRun = (id: string, code: string, overrides: Partial<Session> = {}) =>
      sampleRun(id, { trash_state: 'unknown', unknown: { code, args: [] }, entries: [ledgerEntry('/Users/me/Library/Caches/a', { in_trash: true, trash_state: 'unknown', unknown: { code, args: [] } })], ...overrides });
    installWebview({
      history_list: () => [
        unknownRun('5', 'undo-trash-unreadable'),
        // An undo put one item back and could not tell the other: it stays, and so does the run's Restore.
        unknownRun('4', 'undo-cannot-tell', {
          restored: true,
          unknown: cannotTell,
          entries: [ledgerEntry('/Users/me/Library/Caches/a', { restored: true, in_trash: false, trash_state: 'gone' }), ledgerEntry('/Users/me/Library/Caches/b', { in_trash: true, trash_state: 'unknown', unknown: cannotTell })],
        }),
        unknownRun('3', 'undo-trash-not-folder'),
      ],
    });
    renderPage(<HistoryPage />, lang);
    await waitFor(() => expect(document.querySelectorAll('.history-card')).toHaveLength(3));
    expect(document.querySelector('.history-summary-away')?.textContent).toBe(counts);
    expect(Array.from(document.querySelectorAll('.history-card .status-chip.is-warning')).map((el) => el.textContent)).toEqual(chips);
    const card = document.querySelectorAll('.history-card')[1] as HTMLElement;
    expect((card.querySelector('.status-chip.is-warning') as HTMLElement).title).toBe(why);
    expect(card.classList.contains('is-restored')).toBe(false);
    expect(within(card).getByText(partly)).toBeTruthy();
    expect(within(card).queryByText(lang === 'en' ? 'Restored' : '已还原')).toBeNull();
    fireEvent.click(card.querySelector('.history-card-head') as HTMLElement);
    const smalls = Array.from(card.querySelectorAll('.history-entry small')) as HTMLElement[];
    expect(smalls.map((el) => el.textContent)).toEqual(rows);
    expect(smalls[1]?.title).toBe(why);
    expect(within(card).getByRole('button', { name: lang === 'en' ? 'Restore all' : '全部还原' })).toBeTruthy();
    // A Chinese page shows no English word of these.
    if (lang === 'zh') expect(document.querySelector('.history-page')?.textContent).not.toMatch(/Trash|restored|hand/);
  });

  it.each([
    ['en', 'Incomplete record', 'History could not record this cleanup whole: it lists the first 75 items removed, and more may have left.'],
    ['zh', '记录不完整', '历史记录未能完整记下这次清理：这里列出了最先移除的 75 项，实际移除的可能更多。'],
  ] as const)('marks a run whose record may lack entries on its card and in its details (%s)', async (lang, chip, said) => {
    const entries = Array.from({ length: 75 }, (_, i) => ledgerEntry(`/Users/me/junk/${i}`));
    installWebview({ history_list: () => [sampleRun('4', { incomplete: true, entries }), sampleRun('3')] });
    renderPage(<HistoryPage />, lang);
    await waitFor(() => expect(document.querySelectorAll('.history-card')).toHaveLength(2));
    expect(screen.getAllByText(chip)).toHaveLength(1);
    const [first, second] = Array.from(document.querySelectorAll('.history-card-head')) as HTMLElement[];
    fireEvent.click(first as HTMLElement);
    expect(document.querySelector('.history-incomplete')?.textContent).toBe(said);
    fireEvent.click(second as HTMLElement);
    expect(document.querySelector('.history-incomplete')).toBeNull();
  });

  it('keeps the cards on screen while the list is read again after an undo', async () => {
    const reread = deferred<Session[]>();
    let reads = 0;
    installWebview({
      history_list: () => (reads++ < 2 ? runs : reread.promise),
      history_undo: () => ({ restored: 5, skipped: 0 }),
      history_in_trash: () => ({ count: 5, logical: 0, allocated: 500_000_000, running: false }),
    });
    renderPage(<HistoryPage />);
    fireEvent.click((await screen.findAllByRole('button', { expanded: false }))[0] as HTMLElement);
    fireEvent.click(screen.getByRole('button', { name: 'Restore all' }));
    await confirmRestore(screen.getByRole('dialog'), 'Restore files');
    await waitFor(() => expect(reads).toBe(3));
    expect(screen.queryByText('Reading cleanup history…')).toBeNull();
    expect(document.querySelectorAll('.history-card')).toHaveLength(3);
    expect(screen.getByText('75 items recorded')).toBeTruthy();
    await act(async () => reread.resolve([{ ...(runs[0] as Session), restored: true }, ...runs.slice(1)]));
    await waitFor(() => expect(document.querySelectorAll('.history-card.is-restored')).toHaveLength(2));
    expect(screen.getByText('75 items recorded')).toBeTruthy();
  });

  it('asks for as many runs as the settings keep and counts every one of them', async () => {
    const many = Array.from({ length: 150 }, (_, i) => sampleRun(String(1000 - i)));
    const web = installWebview({ history_list: () => many });
    renderPage(<HistoryPage historyKeep={200} />);
    await screen.findAllByText('Cleanup');
    expect(web.argsOf('history_list')).toEqual([{ limit: 200, entryLimit: 0 }]);
    expect(summary()).toEqual(['188 GB', '150', '150']);
    expect(document.querySelectorAll('.history-card')).toHaveLength(50);

    // Role queries are slow over a long list; the texts name the buttons too.
    fireEvent.click(screen.getByText('Show 100 more'));
    fireEvent.click(screen.getByText('Show 50 more'));
    expect(document.querySelectorAll('.history-card')).toHaveLength(150);
    expect(screen.queryByText(/^Show \d+ more$/)).toBeNull();
  });

  it('asks in every read, polls included, for what it draws: the counts of all runs and the entries of the open card alone', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const web = installWebview({ history_list: () => runs });
      renderPage(<HistoryPage historyKeep={60} deletionsRunning={1} />);
      const head = (await screen.findByText('palvo uninstall')).closest('button') as HTMLElement;
      const closed = { limit: 60, entryLimit: 0 };
      const open = { limit: 60, entryLimit: 40, entriesOf: '2' };
      // Every read from the `from`-th on, polls included, asks `asked`.
      const pollsAsk = async (from: number, asked: object) => {
        await act(() => vi.advanceTimersByTimeAsync(READ_AGAIN_MS * 2));
        const reads = web.argsOf('history_list').slice(from);
        expect(reads.length).toBeGreaterThan(1);
        expect(reads).toEqual(reads.map(() => asked));
      };
      // Clicks the card's head and waits for the read that follows.
      const toggle = async (asked: object) => {
        fireEvent.click(head);
        await waitFor(() => expect(web.argsOf('history_list').at(-1)).toEqual(asked));
        return web.argsOf('history_list').length - 1;
      };
      await pollsAsk(0, closed);
      await pollsAsk(await toggle(open), open);
      await pollsAsk(await toggle(closed), closed);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    [undefined, 500],
    [2, 5],
    [900, 500],
  ])('asks with the kept-runs setting %s as the native side applies it (%s)', async (keep, limit) => {
    const web = installWebview({ history_list: () => [] });
    renderPage(<HistoryPage historyKeep={keep} />);
    await screen.findByText('No cleanups yet');
    expect(web.argsOf('history_list')).toEqual([{ limit, entryLimit: 0 }]);
  });

  it('shows each run with its totals, and the entries of the open one', async () => {
    installWebview({ history_list: () => runs });
    renderPage(<HistoryPage />);
    await screen.findByText('palvo uninstall');
    expect(summary()).toEqual(['1.6 GB', '3', '1']);
    expect(screen.getByText('12 items · 2 failed')).toBeTruthy();
    expect(screen.getByText('Deep Clean')).toBeTruthy();
    expect(screen.getByText('Restored')).toBeTruthy();
    expect(screen.getAllByText('1.2s')).toHaveLength(3);

    const [first, second] = screen.getAllByRole('button', { expanded: false });
    fireEvent.click(first as HTMLElement);
    expect(screen.getByText('75 items recorded')).toBeTruthy();
    expect(document.querySelectorAll('.history-entry').length).toBeGreaterThan(0);
    // Paths as every other page writes them, the full one on hover.
    const shownPath = document.querySelector('.history-entry-copy strong') as HTMLElement;
    expect(shownPath.textContent).toBe('~/junk/0');
    expect(shownPath.title).toBe('~/junk/0');
    expect(untitledCutTexts()).toEqual([]);
    expect(screen.getByRole('button', { name: 'Restore all' })).toBeTruthy();

    fireEvent.click(second as HTMLElement);
    expect(screen.queryByText('75 items recorded')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Restore all' })).toBeNull();
  });

  it('offers no undo of a run whose items are no longer in the Trash on disk, and marks them, in both languages', async () => {
    // The file says nothing was put back; the native side found the items gone.
    const gone = sampleRun('4', {
      restorable: false,
      entries: [ledgerEntry('/Users/me/Library/Caches/a', { in_trash: false }), ledgerEntry('/Users/me/Library/Caches/b', { in_trash: false })],
    });
    const partly = sampleRun('3', {
      restorable: true,
      entries: [ledgerEntry('/Users/me/Library/Caches/c', { in_trash: true }), ledgerEntry('/Users/me/Library/Caches/d', { in_trash: false })],
    });
    const cases = [
      ['en', 'Restore all', ['App caches · no longer in Trash', 'App caches · no longer in Trash'], ['App caches · in Trash', 'App caches · no longer in Trash']],
      ['zh', '全部还原', ['应用缓存 · 已不在废纸篓', '应用缓存 · 已不在废纸篓'], ['应用缓存 · 位于废纸篓', '应用缓存 · 已不在废纸篓']],
    ] as const;
    for (const [lang, restoreAll, goneEntries, partlyEntries] of cases) {
      installWebview({ history_list: () => [gone, partly] });
      const { unmount } = renderPage(<HistoryPage />, lang);
      await waitFor(() => expect(document.querySelectorAll('.history-card')).toHaveLength(2));
      expect(summary()[2]).toBe('1');
      const heads = Array.from(document.querySelectorAll('.history-card-head'));
      fireEvent.click(heads[0] as HTMLElement);
      expect(Array.from(document.querySelectorAll('.history-entry small')).map((el) => el.textContent)).toEqual(goneEntries);
      expect(screen.queryByRole('button', { name: restoreAll })).toBeNull();
      fireEvent.click(heads[1] as HTMLElement);
      expect(Array.from(document.querySelectorAll('.history-entry small')).map((el) => el.textContent)).toEqual(partlyEntries);
      expect(screen.getByRole('button', { name: restoreAll })).toBeTruthy();
      unmount();
    }
  });

  it('keeps in the space kept clean what an undo did not bring back', async () => {
    installWebview({
      history_list: () => [
        sampleRun('3'),
        // Undone, but part of it had gone for good: that part stays freed.
        sampleRun('2', { restored: true, kept_logical_freed: 390_000_000, kept_allocated_freed: 400_000_000 }),
        sampleRun('1', { allocated_freed: 0, kept_logical_freed: 100_000_000, kept_allocated_freed: 0 }),
      ],
    });
    renderPage(<HistoryPage />);
    await screen.findAllByText('Cleanup');
    expect(summary()[0]).toBe('1.8 GB');
  });

  it('restores a run, reports what came back, and reads the history again', async () => {
    let reads = 0;
    const web = installWebview({
      history_list: () => (reads++ < 2 ? runs : [{ ...runs[0], restored: true }, ...runs.slice(1)]),
      history_undo: () => ({ restored: 3, skipped: 2 }),
      // Of the run's twelve items, five are still in the Trash: the dialog promises those.
      history_in_trash: () => ({ count: 5, logical: 0, allocated: 500_000_000, running: false }),
    });
    renderPage(<HistoryPage />);
    fireEvent.click((await screen.findAllByRole('button', { expanded: false }))[0] as HTMLElement);
    fireEvent.click(screen.getByRole('button', { name: 'Restore all' }));
    const dialog = screen.getByRole('dialog', { name: 'Restore this cleanup?' });
    expect(await within(dialog).findByText('5 items · 500 MB')).toBeTruthy();
    expect(web.argsOf('history_in_trash')).toEqual([{ sessionId: '3' }]);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Restore files' }));

    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(web.argsOf('history_undo')).toEqual([{ sessionId: '3' }]);
    expect(toastTexts()).toEqual(['toast is-success: 3 items restored, 2 skipped']);
    // Read on mount, when the card opened, and after the undo.
    await waitFor(() => expect(web.argsOf('history_list')).toHaveLength(3));
    // The same card stays open across the reload, now without the action.
    expect(await screen.findByText('75 items recorded')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Restore all' })).toBeNull();
  });

  it('draws only the visible entries of a run of 100,000, and every one of them as the list scrolls', async () => {
    const entries = Array.from({ length: 100_000 }, (_, i) => ledgerEntry(`/Users/me/junk/${i}`));
    installWebview({ history_list: () => [sampleRun('7', { removed: entries.length, entries })] });
    renderPage(<HistoryPage />);
    fireEvent.click(await screen.findByRole('button', { expanded: false }));
    expect(screen.getByText('100,000 items recorded')).toBeTruthy();
    const drawn = () => Array.from(document.querySelectorAll('.history-entry strong')).map((el) => el.textContent);
    expect(drawn().length).toBeGreaterThan(0);
    expect(drawn().length).toBeLessThanOrEqual(40);
    expect(drawn()[0]).toBe('~/junk/0');
    // The box is as tall as all of its rows, so it scrolls over every entry.
    const space = document.querySelector('.history-entries-space') as HTMLElement;
    expect(parseFloat(space.style.height)).toBeGreaterThan(100_000 * 30);
    const box = document.querySelector('.history-entries') as HTMLElement;
    box.scrollTop = parseFloat(space.style.height);
    fireEvent.scroll(box);
    await waitFor(() => expect(drawn()).toContain('~/junk/99999'));
    expect(drawn().length).toBeLessThanOrEqual(40);
  });

  it('counts every entry of a run listed with only its first entries', async () => {
    const entries = Array.from({ length: 200 }, (_, i) => ledgerEntry(`/Users/me/junk/${i}`));
    const run = sampleRun('8', { removed: 100_000, entries, entry_count: 100_000, trash_entry_count: 99_997 });
    installWebview({ history_list: () => [run] });
    renderPage(<HistoryPage />);
    fireEvent.click(await screen.findByRole('button', { expanded: false }));
    expect(document.querySelector('.history-detail-head span')?.textContent).toBe('100,000 items recorded · the first 200 shown');
    fireEvent.click(screen.getByRole('button', { name: 'Restore all' }));
    expect(screen.getByRole('dialog').textContent).toContain('3 items were already in the Trash and were removed permanently');
  });

  it('tells apart the items a run removed for good, in the dialog and after the restore, in both languages', async () => {
    const run = sampleRun('5', {
      removed: 4,
      entries: [
        ledgerEntry('/Users/me/Library/Caches/a'),
        ledgerEntry('/Users/me/Library/Caches/b'),
        ledgerEntry('/Users/me/.Trash/old.zip', { trash_path: null, category: 'trash' }),
        ledgerEntry('/Users/me/.Trash/older.zip', { trash_path: null, category: 'trash' }),
      ],
    });
    const cases = [
      {
        lang: 'en',
        restoreAll: 'Restore all',
        dialog: 'Restore this cleanup?',
        confirm: 'Restore files',
        note: '2 items were already in the Trash and were removed permanently: they cannot be restored.',
        entry: 'Trash · removed permanently',
        toast: 'toast is-success: 2 items restored · 2 were already in the Trash and were removed permanently',
      },
      {
        lang: 'zh',
        restoreAll: '全部还原',
        dialog: '还原这次清理？',
        confirm: '还原文件',
        note: '其中 2 项原本已在废纸篓中，已被永久删除，无法还原。',
        entry: '废纸篓 · 已永久删除',
        toast: 'toast is-success: 已还原 2 项 · 2 项原本已在废纸篓中，已被永久删除',
      },
    ];
    for (const c of cases) {
      const web = installWebview({
        history_list: () => [run],
        history_undo: () => ({ restored: 2, skipped: 0, skippedItems: [], permanent: 2, warnings: [] }),
      });
      const { unmount } = renderPage(<HistoryPage />, c.lang);
      fireEvent.click(await screen.findByRole('button', { expanded: false }));
      expect(screen.getAllByText(c.entry)).toHaveLength(2);
      fireEvent.click(screen.getByRole('button', { name: c.restoreAll }));
      const dialog = screen.getByRole('dialog', { name: c.dialog });
      expect(dialog.textContent).toContain(c.note);
      await confirmRestore(dialog, c.confirm);
      await waitFor(() => expect(toastTexts()).toEqual([c.toast]));
      expect(web.argsOf('history_undo')).toEqual([{ sessionId: '5' }]);
      unmount();
    }
  });

  it('says in the toast why items stayed in the Trash, each reason once and at most three, in both languages', async () => {
    const skip = (path: string, code: string, args: string[] = []) => ({ path, reason: '(the English)', reasonCode: { code, args } });
    const skippedItems = [
      skip('~/a', 'undo-place-taken'),
      skip('~/b', 'undo-gone-from-trash'),
      skip('~/c', 'undo-place-taken'),
      skip('~/d', 'undo-folder-not-made', ['Not a directory']),
      skip('~/e', 'undo-link-in-the-way'),
    ];
    const cases = [
      ['en', 'toast is-danger: 0 items restored, 5 skipped (something else is at its place; no longer in the Trash; could not make its folder; and 1 more)'],
      ['zh', 'toast is-danger: 已还原 0 项，5 项跳过（原位置已有其他项目；已不在废纸篓中；无法创建其所在的文件夹；另有 1 种原因）'],
    ] as const;
    for (const [lang, toast] of cases) {
      installWebview({ history_list: () => runs, history_undo: () => ({ restored: 0, skipped: 5, skippedItems, permanent: 0, warnings: [] }) });
      const { unmount } = renderPage(<HistoryPage />, lang);
      fireEvent.click((await screen.findAllByRole('button', { expanded: false }))[0] as HTMLElement);
      fireEvent.click(screen.getByRole('button', { name: lang === 'en' ? 'Restore all' : '全部还原' }));
      await confirmRestore(screen.getByRole('dialog'), lang === 'en' ? 'Restore files' : '还原文件');
      await waitFor(() => expect(toastTexts()).toEqual([toast]));
      // The system's words stay out of the sentence; the Chinese holds no English word.
      if (lang === 'zh') expect(toast.replace(/^toast is-danger: /, '')).not.toMatch(/[A-Za-z]{2,}/);
      unmount();
    }
  });

  it('shows what came back leaving something behind until dismissed, in both languages', async () => {
    const copy = {
      path: '~/Projects/app',
      reason: 'put back, but a copy remains in the Trash at ~/.Trash/app: io error while accessing ~/.Trash/app/sub: Device or resource busy',
      reasonCode: { code: 'undo-copy-left', args: ['~/.Trash/app', 'io-error', '~/.Trash/app/sub', 'Device or resource busy'] },
    };
    // The history folder could not take the undo's marks.
    const unrecorded = {
      path: '~/state/history/20240101-000000-abcd.json',
      reason: 'put back, but the history could not record it: Permission denied',
      reasonCode: { code: 'undo-not-recorded', args: ['failed', 'Permission denied'] },
    };
    const cases = [
      ['en', copy, '1 item came back, but left a copy in the Trash:', '~/Projects/app — Put back, but a copy remains in the Trash at ~/.Trash/app: io error while accessing ~/.Trash/app/sub', 'Dismiss'],
      ['zh', copy, '1 项已还原，但废纸篓中仍留有副本：', '~/Projects/app — 已放回，但废纸篓中仍留有一份副本：~/.Trash/app（无法访问 ~/.Trash/app/sub）', '关闭'],
      ['en', unrecorded, 'History could not record this undo; the items are back all the same:', `${unrecorded.path} — Put back, but History could not record it.`, 'Dismiss'],
      ['zh', unrecorded, '历史记录未能记下这次还原，但文件已放回：', `${unrecorded.path} — 已放回，但历史记录未能记下这次还原。`, '关闭'],
    ] as const;
    for (const [lang, warning, lead, detail, dismiss] of cases) {
      installWebview({
        history_list: () => runs,
        history_undo: () => ({ restored: 1, skipped: 0, skippedItems: [], permanent: 0, warnings: [warning] }),
      });
      const { unmount } = renderPage(<HistoryPage />, lang);
      fireEvent.click((await screen.findAllByRole('button', { expanded: false }))[0] as HTMLElement);
      fireEvent.click(screen.getByRole('button', { name: lang === 'en' ? 'Restore all' : '全部还原' }));
      await confirmRestore(screen.getByRole('dialog'), lang === 'en' ? 'Restore files' : '还原文件');
      const alert = await screen.findByRole('alert');
      expect(alert.textContent).toContain(lead);
      expect(alert.textContent).toContain(detail);
      // Only the lead of what was said.
      expect(alert.textContent?.includes('left a copy') || alert.textContent?.includes('仍留有副本')).toBe(warning === copy);
      // The system's words only in the tooltip.
      expect(alert.textContent).not.toContain(warning === copy ? 'Device or resource busy' : 'Permission denied');
      expect(alert.querySelector(`[title^="${warning.path}"]`)?.getAttribute('title')).toContain(warning === copy ? 'Device or resource busy' : 'Permission denied');
      fireEvent.click(within(alert).getByRole('button', { name: dismiss }));
      expect(screen.queryByRole('alert')).toBeNull();
      unmount();
    }
  });

  it('groups the digits of every count it writes, in both languages', async () => {
    const entries = Array.from({ length: 200 }, (_, i) => ledgerEntry(`/Users/me/junk/${i}`));
    const run = sampleRun('8', { removed: 12_345, failed: 1_200, entries, entry_count: 12_345, trash_entry_count: 10_345 });
    const cases = [
      ['en', '12,345 items · 1,200 failed', '12,345 items recorded · the first 200 shown', 'Restore all', '12,345 items · ',
        '2,000 items were already in the Trash', 'toast is-success: 1,500 items restored, 1,100 skipped · 2,000 were already'],
      ['zh', '12,345 项 · 1,200 失败', '12,345 条记录 · 显示前 200 条', '全部还原', '12,345 项 · ',
        '其中 2,000 项原本已在废纸篓中', 'toast is-success: 已还原 1,500 项，1,100 项跳过 · 2,000 项原本已在废纸篓中'],
    ];
    for (const [lang, card, head, restoreAll, dialogCount, note, toast] of cases as string[][]) {
      installWebview({
        history_list: () => [run],
        history_undo: () => ({ restored: 1_500, skipped: 1_100, permanent: 2_000 }),
        history_in_trash: () => ({ count: 12_345, logical: 0, allocated: 1_000, running: false }),
      });
      const { unmount } = renderPage(<HistoryPage />, lang);
      expect((await screen.findByText(card as string)).closest('.history-count')).toBeTruthy();
      fireEvent.click(screen.getByRole('button', { expanded: false }));
      expect(document.querySelector('.history-detail-head span')?.textContent).toBe(head);
      fireEvent.click(screen.getByRole('button', { name: restoreAll }));
      const dialog = screen.getByRole('dialog');
      await waitFor(() => expect(dialog.textContent).toContain(dialogCount));
      expect(dialog.textContent).toContain(note);
      fireEvent.click(within(dialog).getAllByRole('button').at(-1) as HTMLElement);
      await waitFor(() => expect(toastTexts()[0]?.startsWith(toast as string)).toBe(true));
      unmount();
    }
  });

  it('shows the run titles and entry categories the core records in Chinese, and anything unknown as it came', async () => {
    const recorded = [
      sampleRun('4', { command: 'Palvo · Cleanup', entries: [ledgerEntry('/Users/me/Library/Caches/a'), ledgerEntry('/Users/me/.Trash/b', { category: 'trash' }), ledgerEntry('/Users/me/Library/Caches/c', { restored: true })] }),
      sampleRun('3', { command: 'Palvo · Deep Clean', entries: [ledgerEntry('/Users/me/src/app/node_modules', { category: 'projects', trash_path: null })] }),
      sampleRun('2', { command: 'palvo uninstall', entries: [ledgerEntry('/Users/me/Library/Logs/Editor', { category: 'leftovers' })] }),
      sampleRun('1', { command: 'palvo tidy', entries: [ledgerEntry('/Users/me/x', { category: 'mystery' }), ledgerEntry('/Users/me/y', { category: null, kind: 'file' })] }),
    ];
    const cases = [
      ['en', ['Cleanup', 'Deep Clean', 'palvo uninstall', 'palvo tidy'],
        [['App caches · in Trash', 'Trash · in Trash', 'App caches · put back'], ['Build artefacts · removed permanently'], ['Leftovers · in Trash'], ['mystery · in Trash', 'file · in Trash']]],
      ['zh', ['清理', '深度清理', '卸载应用', 'palvo tidy'],
        [['应用缓存 · 位于废纸篓', '废纸篓 · 位于废纸篓', '应用缓存 · 已放回'], ['构建产物 · 已永久删除'], ['卸载残留 · 位于废纸篓'], ['mystery · 位于废纸篓', '文件 · 位于废纸篓']]],
    ] as const;
    for (const [lang, titles, kinds] of cases) {
      installWebview({ history_list: () => recorded });
      const { unmount } = renderPage(<HistoryPage />, lang);
      await screen.findByText(titles[0]);
      expect(Array.from(document.querySelectorAll('.history-main strong')).map((el) => el.textContent)).toEqual(titles);
      const heads = Array.from(document.querySelectorAll('.history-card-head'));
      kinds.forEach((want, n) => {
        fireEvent.click(heads[n] as HTMLElement);
        expect(Array.from(document.querySelectorAll('.history-entry small')).map((el) => el.textContent)).toEqual(want);
      });
      unmount();
    }
  });

  it('counts one item, one entry and one restored item in the singular', async () => {
    const single = sampleRun('9', { removed: 1, failed: 0, entries: [ledgerEntry('/Users/me/junk/one')] });
    installWebview({
      history_list: () => [single],
      history_undo: () => ({ restored: 1, skipped: 0 }),
      history_in_trash: () => ({ count: 1, logical: 0, allocated: 4096, running: false }),
    });
    renderPage(<HistoryPage />);
    expect(await screen.findByText('1 item')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { expanded: false }));
    expect(screen.getByText('1 item recorded')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Restore all' }));
    const dialog = screen.getByRole('dialog', { name: 'Restore this cleanup?' });
    expect(await within(dialog).findByText(/^1 item · /)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Restore files' }));
    await waitFor(() => expect(toastTexts()).toEqual(['toast is-success: 1 item restored']));
  });

  it('keeps the dialog open and shows the failure when a restore fails', async () => {
    const answer = deferred<never>();
    const web = installWebview({ history_list: () => runs, history_undo: () => answer.promise });
    renderPage(<HistoryPage />, 'zh');
    fireEvent.click((await screen.findAllByRole('button', { expanded: false }))[0] as HTMLElement);
    fireEvent.click(screen.getByRole('button', { name: '全部还原' }));
    const dialog = screen.getByRole('dialog', { name: '还原这次清理？' });
    await confirmRestore(dialog, '还原文件');
    await waitFor(() => expect(within(dialog).getByRole('button', { name: '取消' })).toHaveProperty('disabled', true));

    // As the native side refuses it: a failure without a code of its own. In
    // Chinese the sentence says that it failed; the English only under Details.
    answer.reject({ message: 'no history session named 3', code: 'failed', args: ['no history session named 3'] });
    await waitFor(() => expect(toastTexts()).toEqual(['toast is-danger: 操作失败详细信息no history session named 3']));
    expect(document.querySelector('.toast details')?.hasAttribute('open')).toBe(false);
    expect(within(dialog).getByRole('button', { name: '还原文件' })).toHaveProperty('disabled', false);
    // Read on mount and when the card opened; not after the failed restore.
    expect(web.argsOf('history_list')).toHaveLength(2);
  });

  it('shows a failed read above the empty state', async () => {
    installWebview({
      history_list: () => {
        throw 'history folder unreadable';
      },
    });
    renderPage(<HistoryPage />);
    expect((await screen.findByRole('alert')).textContent).toContain('history folder unreadable');
    expect(screen.getByText('No cleanups yet')).toBeTruthy();
  });
});
