import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { deferred, installWebview, renderPage } from '../../../test/fakeWebview';
import { deleteResult, item, scanView } from '../../../test/records';
import { WithScan } from '../../../test/workspacePages';
import type { DeleteMode, DeleteResultView } from '../../bridge';
import { useScanWorkspace } from '../../workspaces';
import { CleanupPage } from './CleanupPage';
import { bulkItems } from './fixtures';
import { I18nProvider } from '../../i18n/I18nProvider';
import { ToastProvider } from '../../toast/ToastProvider';

const items = [
  item({ path: '/home/u/.cache/a', label: 'Cache A', category: 'app-caches', onDisk: 2_000_000 }),
  item({ path: '/home/u/.cache/a/inner', label: 'Inside A', category: 'app-caches', onDisk: 500_000 }),
  item({ path: '/home/u/Library/Logs/x', label: 'Old logs', category: 'logs', onDisk: 300_000, lock: 'app-running', note: 'hidden' }),
  item({ path: '/home/u/.cache/b', label: 'Cache B', category: 'app-caches', onDisk: 1_000_000, note: 'Rebuilt on start' }),
];

function draw(deleteMode: DeleteMode = 'trash', lang = 'en', settingsErrors: string[] = []) {
  const history: number[] = [];
  const view = renderPage(
    <WithScan
      kind="cleanup"
      page={(workspace) => <CleanupPage workspace={workspace} deleteMode={deleteMode} onHistory={() => history.push(1)} settingsErrors={settingsErrors} />}
    />,
    lang,
  );
  return { ...view, history };
}

const heroText = () => document.querySelector('.scan-result-hero')?.textContent ?? '';

describe('CleanupPage', () => {
  it('scans, reviews by category and cleans to the Trash with a toast and the summary', async () => {
    const web = installWebview({
      cleanup_scan: (args) => scanView(String(args.jobId), items),
      cleanup_delete: () => deleteResult({ freed: 3_000_000, freedAllocated: 0, removed: 3 }),
      reveal_path: () => null,
    });
    draw();
    expect(screen.getByText('Ready when you are')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Scan for junk' }));
    await screen.findByText('Scan complete');
    expect(web.argsOf('cleanup_scan')).toEqual([{ jobId: expect.any(String), categories: [], minAgeDays: null, orphans: false }]);

    // The item inside Cache A goes with it: 2 MB + 1 MB, not 3.5 MB.
    expect(heroText()).toContain('3.0 MB ready to clean');
    expect(heroText()).toContain('3 of 3 available items selected');
    expect(screen.getByText('3.0 MB selected. Nothing is removed until you confirm.')).toBeTruthy();

    // Cards count the item inside Cache A once, so they add up to the hero; an
    // all-locked card shows what it holds. The locked row shows its reason, not its note.
    const sizes = Array.from(document.querySelectorAll('.category-size')).map((el) => el.textContent);
    expect(sizes).toEqual(['3.0 MB', '300 KB']);
    expect(screen.getByText('Inside ~/.cache/x · counted there when both are chosen', { exact: false })).toBeTruthy();
    const lockedRow = screen.getByText('Old logs').closest('.cleanup-row') as HTMLElement;
    expect(lockedRow.className).toContain('is-locked');
    expect(within(lockedRow).getByText('App is running')).toBeTruthy();
    expect(within(lockedRow).queryByText('hidden')).toBeNull();
    fireEvent.click(lockedRow);
    expect(heroText()).toContain('3 of 3');

    // Reveal acts once and does not toggle the row.
    const rowB = screen.getByText('Cache B').closest('.cleanup-row') as HTMLElement;
    fireEvent.click(within(rowB).getByRole('button', { name: 'Show in Finder' }));
    expect(web.argsOf('reveal_path')).toEqual([{ path: '/home/u/.cache/b' }]);
    expect(rowB.className).toContain('is-selected');
    fireEvent.click(rowB);
    expect(heroText()).toContain('2 of 3 available items selected');

    // Focusing a category lists only its items.
    fireEvent.click(screen.getByRole('button', { name: '1 item' }));
    expect(screen.getByRole('heading', { name: 'Logs & reports' })).toBeTruthy();
    expect(document.querySelectorAll('.cleanup-row')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Show all' }));
    expect(document.querySelectorAll('.cleanup-row')).toHaveLength(4);

    fireEvent.click(screen.getByRole('button', { name: 'Clean now' }));
    const dialog = await screen.findByRole('dialog', { name: 'Ready to make room?' });
    expect(within(dialog).getByText('2 items · 2.0 MB')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Move to Trash' }));

    expect(await screen.findByText('3.0 MB reclaimed')).toBeTruthy();
    // The toast follows once the page's await of the deletion resumes.
    expect(await screen.findByText('3.0 MB cleaned')).toBeTruthy();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(web.argsOf('cleanup_delete')).toEqual([{ jobId: expect.any(String), scanId: expect.any(String), selected: [0, 1], mode: 'trash' }]);
    fireEvent.click(screen.getByRole('button', { name: 'View history' }));
  });

  it.each([
    ['en', 'Palvo could not read your settings file.', 'Locked: the settings file could not be read', 'Locked: Git could not check this folder'],
    ['zh', 'Palvo 无法读取您的设置文件。', '已锁定：无法读取设置文件', '已锁定：Git 无法检查此文件夹'],
  ] as const)('in %s, warns that the settings could not be read and says why each item is locked', async (lang, title, settingsLock, gitLock) => {
    const warning = '/home/u/config.toml: the file is not valid UTF-8 text (not used: every cleanup item stays locked until the file is fixed or moved away)';
    const unknown = 'settings could not be read, so what you protected is unknown — fix or move away ~/config.toml, then scan again (x)';
    installWebview({
      cleanup_scan: (args) =>
        scanView(String(args.jobId), [
          item({ path: '/home/u/.cache/a', label: 'Cache A', lock: 'protected', selected: false, note: unknown, notes: [{ code: 'settings-unknown', args: ['~/config.toml', 'x'] }] }),
          item({ path: '/home/u/p/node_modules', label: 'Deps', lock: 'protected', selected: false, note: 'git could not check this folder: x', notes: [{ code: 'git-unanswered', args: ['x'] }] }),
        ]),
    });
    draw('trash', lang, [warning]);
    expect(screen.getByRole('alert').textContent).toContain(title);
    expect(screen.getByRole('alert').textContent).toContain('/home/u/config.toml: the file is not valid UTF-8 text');
    fireEvent.click(screen.getByRole('button', { name: lang === 'en' ? 'Scan for junk' : '扫描系统垃圾' }));
    const row = (await screen.findByText('Cache A')).closest('.cleanup-row') as HTMLElement;
    expect(within(row).getByText(settingsLock)).toBeTruthy();
    const deps = screen.getByText('Deps').closest('.cleanup-row') as HTMLElement;
    expect(within(deps).getByText(gitLock)).toBeTruthy();
  });

  it('leaves out the folder holding an unchosen row, says why, and sends only what it shows', async () => {
    const web = installWebview({
      cleanup_scan: (args) => scanView(String(args.jobId), items),
      cleanup_delete: () => deleteResult({ removed: 1, permanent: 0 }),
    });
    draw('trash', 'zh');
    fireEvent.click(screen.getByRole('button', { name: '扫描系统垃圾' }));
    await screen.findByText('扫描完成');
    const inner = screen.getByText('Inside A').closest('.cleanup-row') as HTMLElement;
    fireEvent.click(inner);
    const holder = screen.getByText('Cache A').closest('.cleanup-row') as HTMLElement;
    expect(holder.className).not.toContain('is-selected');
    expect(holder.querySelector('[data-nesting="holds-kept"]')?.textContent).toBe('未选择：其中的 ~/.cache/x 被保留，文件夹只能整体移除');
    expect(document.querySelector('.cleanup-list-note')?.textContent).toContain('1 个文件夹因其中有未选择的项目而未被选中');
    // Choosing the folder again takes what is inside it along.
    fireEvent.click(holder);
    expect(inner.className).toContain('is-selected');
    fireEvent.click(inner);
    fireEvent.click(screen.getByRole('button', { name: '立即清理' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('1 项 · 1.0 MB')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: '移入废纸篓' }));
    await screen.findByText('清理完成');
    expect(web.argsOf('cleanup_delete')[0]).toMatchObject({ selected: [3] });
  });

  it('starts the dialog at the settings mode and removes permanently when chosen', async () => {
    const web = installWebview({
      cleanup_scan: (args) => scanView(String(args.jobId), items),
      cleanup_delete: () => deleteResult({ mode: 'permanent' }),
    });
    draw('permanent', 'zh');
    fireEvent.click(screen.getByRole('button', { name: '扫描系统垃圾' }));
    fireEvent.click(await screen.findByRole('button', { name: '检查并清理' }));
    const dialog = await screen.findByRole('dialog', { name: '准备释放空间？' });
    expect(within(dialog).getByRole('button', { name: /永久/, pressed: true })).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: /废纸篓/ }));
    expect(within(dialog).getByRole('button', { name: '移入废纸篓' })).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: /永久$/ }));
    fireEvent.click(within(dialog).getByRole('button', { name: '永久删除' }));
    await screen.findByText('清理完成');
    expect(web.argsOf('cleanup_delete')[0]?.mode).toBe('permanent');
  });

  it.each([
    ['trash', 'en', 'Review & clean', /^Trash$/, /Permanent$/, 'Keep files', 'Remove permanently', 'Scan again'],
    ['permanent', 'zh', '检查并清理', /永久$/, /废纸篓$/, '保留文件', '移入废纸篓', '再次扫描'],
  ] as const)(
    'with the settings at %s (%s), keeps the chosen mode between openings until a run ends, then starts at the settings again; the undo arrow only for the Trash',
    async (deleteMode, lang, review, settingsButton, otherButton, keep, confirmOther, again) => {
      const web = installWebview({
        cleanup_scan: (args) => scanView(String(args.jobId), items),
        cleanup_delete: (args) => deleteResult({ mode: args.mode as DeleteMode }),
      });
      draw(deleteMode, lang);
      const undoArrow = (dialog: HTMLElement) => dialog.querySelector('.lucide-undo-2') !== null;
      fireEvent.click(screen.getByRole('button', { name: lang === 'en' ? 'Scan for junk' : '扫描系统垃圾' }));
      fireEvent.click(await screen.findByRole('button', { name: review }));
      let dialog = await screen.findByRole('dialog');
      expect(within(dialog).getByRole('button', { name: settingsButton, pressed: true })).toBeTruthy();
      expect(undoArrow(dialog)).toBe(deleteMode === 'trash');
      fireEvent.click(within(dialog).getByRole('button', { name: otherButton }));
      expect(undoArrow(dialog)).toBe(deleteMode !== 'trash');
      fireEvent.click(within(dialog).getByRole('button', { name: keep }));
      // Opened again before any run: the choice stays.
      fireEvent.click(screen.getByRole('button', { name: review }));
      dialog = await screen.findByRole('dialog');
      expect(within(dialog).getByRole('button', { name: otherButton, pressed: true })).toBeTruthy();
      fireEvent.click(within(dialog).getByRole('button', { name: confirmOther }));
      await waitFor(() => expect(document.querySelector('.toast')).not.toBeNull());
      fireEvent.click(await screen.findByRole('button', { name: again }));
      // The confirmation after a run starts at the settings' mode.
      fireEvent.click(await screen.findByRole('button', { name: review }));
      dialog = await screen.findByRole('dialog');
      expect(within(dialog).getByRole('button', { name: settingsButton, pressed: true })).toBeTruthy();
      expect(undoArrow(dialog)).toBe(deleteMode === 'trash');
      expect(web.argsOf('cleanup_delete').map((args) => args.mode)).toEqual([deleteMode === 'trash' ? 'permanent' : 'trash']);
    },
  );

  it('shows a running deletion with its own mode after the user leaves and comes back, with the picker fixed', async () => {
    const removal = deferred<DeleteResultView>();
    installWebview({
      cleanup_scan: (args) => scanView(String(args.jobId), items),
      cleanup_delete: () => removal.promise,
    });
    // The workspace outlives the page, as in the window: "Away" unmounts the page.
    function Pages() {
      const workspace = useScanWorkspace('cleanup');
      const [shown, setShown] = useState(true);
      return (
        <>
          <button type="button" onClick={() => setShown((old) => !old)}>
            Away
          </button>
          {shown && <CleanupPage workspace={workspace} deleteMode="trash" onHistory={() => undefined} />}
        </>
      );
    }
    renderPage(<Pages />);
    fireEvent.click(screen.getByRole('button', { name: 'Scan for junk' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Review & clean' }));
    let dialog = await screen.findByRole('dialog', { name: 'Ready to make room?' });
    fireEvent.click(within(dialog).getByRole('button', { name: /Permanent$/ }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Remove permanently' }));

    // Busy: the other mode cannot be chosen, and the note stays the permanent one.
    const trash = within(dialog).getByRole('button', { name: /^Trash$/ }) as HTMLButtonElement;
    await waitFor(() => expect(trash.disabled).toBe(true));
    fireEvent.click(trash);
    expect(within(dialog).getByRole('button', { name: /Permanent$/, pressed: true })).toBeTruthy();
    expect(within(dialog).getByText(/cannot be undone/)).toBeTruthy();

    // Away and back: the page's own mode starts at the settings' Trash, but the deletion that runs is permanent.
    fireEvent.click(screen.getByRole('button', { name: 'Away', hidden: true }));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Away', hidden: true }));
    dialog = await screen.findByRole('dialog', { name: 'Ready to make room?' });
    expect(within(dialog).getByRole('button', { name: /Permanent$/, pressed: true })).toBeTruthy();
    expect((within(dialog).getByRole('button', { name: /^Trash$/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(dialog).queryByRole('button', { name: 'Move to Trash' })).toBeNull();
    for (const name of ['Review & clean', 'Clean now']) {
      expect((screen.getByRole('button', { name, hidden: true }) as HTMLButtonElement).disabled).toBe(true);
    }

    removal.resolve(deleteResult({ mode: 'permanent' }));
    await screen.findByText('Cleanup complete');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['en', 'Inside App caches, and counted there. Unchecking takes 1.4 MB off the selection.', 'Checking adds 1.2 MB to the selection.'],
    ['zh', '位于应用缓存中，并计入该类别。取消勾选将从已选内容中减去 1.4 MB。', '勾选将为已选内容增加 1.2 MB。'],
  ])('in %s, a card whose items lie in another category\'s folder says where they count and what its click changes', async (lang, before, after) => {
    installWebview({
      cleanup_scan: (args) =>
        scanView(String(args.jobId), [
          item({ path: '/home/u/Library/Caches/Google', label: 'Google', category: 'app-caches', onDisk: 1_400_000 }),
          item({ path: '/home/u/Library/Caches/Google/Chrome/Default', label: 'Chrome', category: 'browser-caches', onDisk: 1_200_000 }),
          item({ path: '/home/u/Library/Caches/com.example', label: 'Example', category: 'app-caches', onDisk: 205_000 }),
        ]),
    });
    draw('trash', lang);
    fireEvent.click(screen.getByRole('button', { name: lang === 'en' ? 'Scan for junk' : '扫描系统垃圾' }));
    await waitFor(() => expect(document.querySelectorAll('.category-card')).toHaveLength(2));
    const card = () => document.querySelectorAll('.category-card')[1] as HTMLElement;
    expect(card().querySelector('.category-size')?.textContent).toBe('0 B');
    expect(card().querySelector('.category-note')?.textContent).toBe(before);
    fireEvent.click(within(card()).getByRole('checkbox'));
    expect(heroText()).toContain('205 KB');
    expect(card().querySelector('.category-note')?.textContent).toContain(after);
  });

  it.each([
    {
      name: 'everything left and was recorded',
      outcome: deleteResult({ removed: 3, freedAllocated: 3_000_000 }),
      eyebrow: 'Cleanup complete',
      says: 'can still be restored from History',
      toast: ['success', '3.0 MB cleaned'],
    },
    {
      name: 'History could not record the run',
      outcome: deleteResult({ removed: 3, freedAllocated: 3_000_000, sessionId: null, warnings: ['could not write history'] }),
      eyebrow: 'Cleanup finished with problems',
      says: 'Palvo could not record this cleanup in History: the items are in the Trash, but cannot be restored from Palvo.',
      toast: ['warning', '3.0 MB cleaned · not recorded in History'],
    },
    {
      name: 'two of four failed',
      outcome: deleteResult({ removed: 2, failed: 2, freedAllocated: 2_000_000, errors: ['a', 'b'] }),
      eyebrow: 'Cleanup finished with problems',
      says: '2 could not be removed',
      toast: ['warning', '2.0 MB cleaned · 2 not removed'],
    },
    {
      name: 'Cancel stopped it',
      outcome: deleteResult({ removed: 1, freedAllocated: 4_100, cancelled: true }),
      eyebrow: 'Cleanup stopped',
      says: 'Cancel stopped the cleanup',
      toast: ['warning', 'Cleanup stopped · 4.1 KB cleaned'],
    },
  ])('says what happened when $name, in the summary and its toast', async ({ outcome, eyebrow, says, toast }) => {
    installWebview({
      cleanup_scan: (args) => scanView(String(args.jobId), items),
      cleanup_delete: () => outcome,
    });
    draw();
    fireEvent.click(screen.getByRole('button', { name: 'Scan for junk' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Review & clean' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Move to Trash' }));
    await screen.findByText(eyebrow);
    const summary = document.querySelector('.result-summary') as HTMLElement;
    expect(summary.className.includes('is-warning')).toBe(eyebrow !== 'Cleanup complete');
    expect(summary.textContent).toContain(says);
    // A restore is promised exactly when History holds the run.
    expect(summary.textContent?.includes('can still be restored')).toBe(outcome.sessionId !== null);
    // The toast follows once the confirmation's wait resumes.
    await waitFor(() => expect(document.querySelector(`.toast.is-${toast[0]}`)?.textContent).toContain(toast[1]));
  });

  it('says a run was put back when its summary shows again after an undo from History', async () => {
    let inTrash = 3;
    const web = installWebview({
      cleanup_scan: (args) => scanView(String(args.jobId), items),
      cleanup_delete: () => deleteResult({ removed: 3, sessionId: 's7' }),
      history_in_trash: () => ({ count: inTrash, logical: 0, allocated: 0, running: false }),
    });
    // The page is drawn afresh over the same workspace, as after a visit to History.
    const page = (visit: number) => (
      <ToastProvider>
        <I18nProvider lang="en">
          <WithScan kind="cleanup" page={(workspace) => <CleanupPage key={visit} workspace={workspace} deleteMode="trash" onHistory={() => undefined} />} />
        </I18nProvider>
      </ToastProvider>
    );
    const { rerender } = render(page(1));
    fireEvent.click(screen.getByRole('button', { name: 'Scan for junk' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Review & clean' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Move to Trash' }));
    expect(await screen.findByText(/Items are in the Trash and can still be restored/)).toBeTruthy();
    inTrash = 0;
    rerender(page(2));
    expect(await screen.findByText(/None of them is in the Trash any more/)).toBeTruthy();
    expect(web.argsOf('history_in_trash')).toEqual([{ sessionId: 's7' }, { sessionId: 's7' }]);
  });

  it('keeps the result and shows a failed deletion in the banner and beside the result', async () => {
    installWebview({
      cleanup_scan: (args) => scanView(String(args.jobId), items),
      cleanup_delete: () => {
        throw 'This scan has expired. Scan again.';
      },
    });
    draw();
    fireEvent.click(screen.getByRole('button', { name: 'Scan for junk' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Review & clean' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Move to Trash' }));

    await waitFor(() => expect(document.querySelector('.error-banner')?.textContent).toBe('This scan has expired. Scan again.'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.querySelector('.inline-error')?.textContent).toContain('This scan has expired.');
    expect(heroText()).toContain('3 of 3');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(document.querySelector('.error-banner')).toBeNull();
    expect(document.querySelector('.inline-error')).toBeNull();
  });

  it('shows a failed first scan in the banner and a cancelled one not at all', async () => {
    const slow = deferred<unknown>();
    const web = installWebview({ cleanup_scan: () => slow.promise, cancel_job: () => true });
    draw();
    fireEvent.click(screen.getByRole('button', { name: 'Scan for junk' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(web.argsOf('cancel_job')).toHaveLength(1));
    slow.reject('operation cancelled');
    expect(await screen.findByText('Ready when you are')).toBeTruthy();
    expect(document.querySelector('.error-banner')).toBeNull();

    web.on('cleanup_scan', () => {
      throw 'The rule file could not be read';
    });
    fireEvent.click(screen.getByRole('button', { name: 'Scan for junk' }));
    await waitFor(() => expect(document.querySelector('.error-banner')?.textContent).toBe('The rule file could not be read'));
  });

  it('draws only the visible rows of a scan of 20,000 items while counting all of them', async () => {
    const many = bulkItems(20_000);
    installWebview({ cleanup_scan: (args) => scanView(String(args.jobId), many) });
    draw();
    fireEvent.click(screen.getByRole('button', { name: 'Scan for junk' }));
    await screen.findByText('Scan complete');
    const rows = document.querySelectorAll('.cleanup-row').length;
    expect(rows).toBeGreaterThan(0);
    expect(rows).toBeLessThanOrEqual(100);
    const unlocked = many.filter((entry) => entry.lock === null).length;
    expect(heroText()).toContain(`${unlocked.toLocaleString()} of ${unlocked.toLocaleString()} available items selected`);
    // The list is as tall as all of its rows, so the page scrolls over all of them.
    const list = document.querySelector('.cleanup-rows') as HTMLElement;
    expect(parseFloat(list.style.height)).toBeGreaterThan(20_000 * 50);
  });

  it('draws on arrival only the rows in view and near it, none that it then takes away', async () => {
    // A scrolling area 700 px tall with the list 500 px down it: 3 rows in view, 10 more below.
    const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const top = this.classList.contains('cleanup-rows') ? 500 : 0;
      const height = this.classList.contains('cleanup-row-slot') ? 61 : 0;
      return { top, bottom: top + height, left: 0, right: 0, width: 0, height, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    });
    const client = vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('page-scroll') ? 700 : 0;
    });
    try {
      installWebview({ cleanup_scan: (args) => scanView(String(args.jobId), bulkItems(20_000)) });
      renderPage(
        <div className="page-scroll">
          <WithScan kind="cleanup" page={(workspace) => <CleanupPage workspace={workspace} deleteMode="trash" onHistory={() => undefined} />} />
        </div>,
      );
      let taken = 0;
      const observer = new MutationObserver((changes) => {
        for (const change of changes) for (const node of change.removedNodes) if ((node as Element).classList?.contains('cleanup-row-slot')) taken += 1;
      });
      observer.observe(document.body, { subtree: true, childList: true });
      fireEvent.click(screen.getByRole('button', { name: 'Scan for junk' }));
      await screen.findByText('Scan complete');
      await new Promise((resolve) => setTimeout(resolve, 0));
      observer.disconnect();
      expect(document.querySelectorAll('.cleanup-row')).toHaveLength(14);
      expect(taken).toBe(0);
    } finally {
      rect.mockRestore();
      client.mockRestore();
    }
  });
});
