import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { Message, ProgressView } from '../../bridge';
import { installWebview, renderPage } from '../../../test/fakeWebview';
import { bootstrapView, deleteResult, item, scanView } from '../../../test/records';
import { WithScan } from '../../../test/workspacePages';
import { DeepCleanPage } from './DeepCleanPage';

const boot = bootstrapView();
const seeded = { ...boot, settings: { ...boot.settings, purgeRoots: ['~/code', '~/work'], purgeMinAgeDays: 30 } };
const found = [item({ path: '/home/u/code/app/node_modules', label: 'node_modules', category: 'project-artifacts', onDisk: 4_000_000 })];

function draw(lang = 'en') {
  return renderPage(
    <WithScan kind="purge" page={(workspace) => <DeepCleanPage workspace={workspace} bootstrap={seeded} deleteMode="trash" onHistory={() => undefined} />} />,
    lang,
  );
}

describe('DeepCleanPage', () => {
  it('seeds the options from the settings and sends what the fields show, the age in whole days', async () => {
    const web = installWebview({ purge_scan: (args) => scanView(String(args.jobId), found) });
    draw();
    const roots = screen.getByLabelText('Project folders to inspect') as HTMLTextAreaElement;
    const age = screen.getByLabelText('Only files older than') as HTMLInputElement;
    expect(roots.value).toBe('~/code\n~/work');
    expect(age.value).toBe('30');
    expect(screen.getByText('No deep scan yet. Choose your project roots above and start when ready.')).toBeTruthy();

    fireEvent.change(roots, { target: { value: ' ~/code \r\n\r\n/Volumes/Projects\r\n' } });
    fireEvent.change(age, { target: { value: '2.5' } });
    fireEvent.click(screen.getByRole('switch', { name: 'Force mode' }));
    fireEvent.click(screen.getByRole('button', { name: 'Start deep scan' }));
    await screen.findByText('Scan complete');
    expect(web.argsOf('purge_scan')).toEqual([
      { jobId: expect.any(String), roots: ['~/code', '/Volumes/Projects'], minAgeDays: 3, force: true },
    ]);

    fireEvent.change(age, { target: { value: '' } });
    fireEvent.change(roots, { target: { value: '  \n ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start deep scan' }));
    await waitFor(() => expect(web.argsOf('purge_scan')).toHaveLength(2));
    expect(web.argsOf('purge_scan')[1]).toEqual({ jobId: expect.any(String), roots: [], minAgeDays: null, force: true });
  });

  it('scans again after a deletion with the options shown, not the defaults', async () => {
    const web = installWebview({
      purge_scan: (args) => scanView(String(args.jobId), found),
      purge_delete: () => deleteResult({ freedAllocated: 4_000_000 }),
    });
    draw();
    fireEvent.change(screen.getByLabelText('Only files older than'), { target: { value: '7' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start deep scan' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Clean now' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Move to Trash' }));
    await screen.findByText('4.0 MB reclaimed');

    fireEvent.click(screen.getByRole('button', { name: 'Scan again' }));
    await waitFor(() => expect(web.argsOf('purge_scan')).toHaveLength(2));
    const [first, again] = web.argsOf('purge_scan');
    expect({ ...again, jobId: null }).toEqual({ ...first, jobId: null });
    expect(again).toMatchObject({ roots: ['~/code', '~/work'], minAgeDays: 7, force: false });
  });

  it.each([
    ['en', 'Start deep scan', 'tracked by git — turn on Force mode to delete anyway'],
    ['zh', '开始深度扫描', '已被 git 跟踪，需开启强制选项才能删除'],
  ])('in %s, gives a locked row\'s note on hover in the window\'s language', async (lang, start, hover) => {
    const tracked = item({
      path: '/home/u/code/web/node_modules',
      label: 'node_modules',
      category: 'project-artifacts',
      lock: 'protected',
      selected: false,
      note: 'tracked by git — turn on Force mode to delete anyway',
      notes: [{ code: 'git-tracked', args: [] }],
    });
    installWebview({ purge_scan: (args) => scanView(String(args.jobId), [tracked]) });
    draw(lang);
    fireEvent.click(screen.getByRole('button', { name: start }));
    const row = (await screen.findByText('node_modules')).closest('.cleanup-row') as HTMLElement;
    expect(row.querySelector('.cleanup-row-note.is-locked')?.getAttribute('title')).toBe(hover);
  });

  const skipped = '~/Projcts is not a folder that exists — not searched';
  const noFolder = 'none of the folders to search exists — choose folders that exist';
  const said: Record<string, Message> = {
    [skipped]: { code: 'search-folder-skipped', args: ['~/Projcts'] },
    [noFolder]: { code: 'no-search-folder', args: [] },
  };
  const warning = (jobId: string, detail: string): ProgressView => ({
    jobId,
    kind: 'purge',
    event: 'warning',
    phase: null,
    detail,
    done: null,
    total: null,
    subject: null,
    freed: null,
    message: said[detail] ?? null,
  });
  const nothingToDo = { message: 'nothing to do', code: 'nothing-to-do', args: [] };

  it.each([
    ['en', 'Start deep scan', ['~/Projcts is not a folder that exists — not searched', noFolder], 'nothing to do'],
    ['zh', '开始深度扫描', ['~/Projcts 不是存在的文件夹，未搜索', '要搜索的文件夹都不存在，请选择存在的文件夹'], '没有可执行的操作'],
  ])('in %s, says which folders a scan passed over when none of them exists, and shows no results', async (lang, start, shown, failure) => {
    const web = installWebview({
      purge_scan: (args) => {
        for (const detail of [skipped, noFolder]) web.emit('palvo://progress', warning(String(args.jobId), detail));
        throw nothingToDo;
      },
    });
    draw(lang);
    fireEvent.click(screen.getByRole('button', { name: start }));
    expect((await screen.findByRole('alert')).textContent).toContain(failure);
    const warnings = screen.getByRole('status');
    expect(within(warnings).getAllByRole('listitem').map((li) => li.textContent)).toEqual(shown);
    expect(screen.queryByText(lang === 'en' ? 'Scan complete' : '扫描完成')).toBeNull();
    expect(screen.queryByText('node_modules')).toBeNull();
  });

  it('shows the results of the folders that exist beside the folder it passed over, until the next scan', async () => {
    let warn = true;
    const web = installWebview({
      purge_scan: (args) => {
        if (warn) web.emit('palvo://progress', warning(String(args.jobId), skipped));
        return scanView(String(args.jobId), found);
      },
    });
    draw();
    fireEvent.click(screen.getByRole('button', { name: 'Start deep scan' }));
    await screen.findByText('Scan complete');
    expect(screen.getByRole('status').textContent).toBe(skipped);
    expect(screen.getByText('node_modules')).toBeTruthy();

    warn = false;
    fireEvent.click(screen.getByRole('button', { name: 'Start deep scan' }));
    await waitFor(() => expect(web.argsOf('purge_scan')).toHaveLength(2));
    await waitFor(() => expect(screen.queryByText(skipped)).toBeNull());
  });

  it('shows a failed scan without an earlier result, and lets it be dismissed', async () => {
    installWebview({
      purge_scan: () => {
        throw 'minAgeDays: expected a whole number of days';
      },
    });
    draw();
    fireEvent.click(screen.getByRole('button', { name: 'Start deep scan' }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('minAgeDays: expected a whole number of days');
    fireEvent.click(within(alert).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
