import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { FileEntry, Node } from '../../bridge';
import { deferred, installWebview, renderPage } from '../../../test/fakeWebview';
import { StoragePage } from './StoragePage';
import { parentFolder } from './parentFolder';

function entry(path: string, allocated: number, extra: Partial<Node> = {}): Node {
  return {
    path,
    path_key: path,
    logical: allocated,
    allocated,
    files: 1,
    dirs: 0,
    is_dir: true,
    readable: true,
    children: [],
    folded: 0,
    folded_size: 0,
    complete: true,
    ...extra,
  };
}

const home = entry('/home/me', 1000, {
  files: 1234,
  dirs: 56,
  children: [
    entry('/home/me/small', 100),
    entry('/home/me/big', 500),
    entry('/home/me/notes.txt', 0, { is_dir: false, logical: 200 }),
  ],
});
const big = entry('/home/me/big', 500, { children: [entry('/home/me/big/inner', 500)] });

function rowNames(): string[] {
  const list = document.querySelector('.storage-children');
  return Array.from(list?.querySelectorAll('.storage-child-copy strong') ?? []).map((el) => el.textContent ?? '');
}

/** Shows the home folder, then opens "big" on a walk that `onCancel` settles when the page cancels it. */
async function walkIntoBig(onCancel: (walk: ReturnType<typeof deferred<Node>>) => void) {
  const walk = deferred<Node>();
  const web = installWebview({
    storage_explore: (args) => (args.path === null ? home : walk.promise),
    cancel_job: () => {
      onCancel(walk);
      return true;
    },
  });
  renderPage(<StoragePage />);
  fireEvent.click(screen.getByRole('button', { name: /Start with your home folder/ }));
  await screen.findByText('small');
  fireEvent.click(screen.getByText('big').closest('button') as HTMLElement);
  await screen.findByText('Measuring folders…');
  return web;
}

describe('StoragePage', () => {
  it('names the home folder on the start card and lists its entries largest first with their shares', async () => {
    const web = installWebview({ storage_explore: () => home });
    renderPage(<StoragePage />);
    const start = screen.getByRole('button', { name: /Start with your home folder/ });
    expect(start.textContent).toContain('Home (~)');
    fireEvent.click(start);

    await screen.findByText('Current folder');
    expect(web.argsOf('storage_explore')).toEqual([
      { jobId: expect.any(String), path: null, depth: 1, top: 16, pathKey: null },
    ]);
    expect(rowNames()).toEqual(['big', 'notes.txt', 'small', 'Other folders']);
    const shares = Array.from(document.querySelectorAll('.storage-child-size small')).map((el) => el.textContent);
    expect(shares).toEqual(['50.0%', '20.0%', '10.0%', '20.0%']);
    const segments = Array.from(document.querySelectorAll<HTMLElement>('.storage-map > span'));
    expect(segments.map((el) => [el.className, el.style.width])).toEqual([
      ['tone-blue', '50%'],
      ['tone-violet', '20%'],
      ['tone-cyan', '10%'],
      ['storage-map-rest', ''],
    ]);
    expect(screen.getByText('1,234 files · 56 folders')).toBeTruthy();
    expect(screen.getByLabelText('Folder path')).toHaveProperty('value', '/home/me');
  });

  it('opens a child folder, goes back up, and fills the path field with the folder shown', async () => {
    const web = installWebview({
      storage_explore: (args) => (args.path === '/home/me/big' ? big : home),
    });
    renderPage(<StoragePage />);
    fireEvent.click(screen.getByRole('button', { name: /Start with your home folder/ }));
    await screen.findByText('/home/me');

    fireEvent.change(screen.getByLabelText('Folder path'), { target: { value: '/typed/but/not/sent' } });
    fireEvent.click(screen.getByText('big').closest('button') as HTMLElement);
    await screen.findByText('inner');
    expect(screen.getByLabelText('Folder path')).toHaveProperty('value', '/home/me/big');

    fireEvent.click(screen.getByRole('button', { name: 'Up' }));
    await screen.findByText('small');
    expect(web.argsOf('storage_explore').map((args) => args.path)).toEqual([null, '/home/me/big', '/home/me']);
  });

  it('acts on the entry clicked when two names read alike as text', async () => {
    // "a\xff" and "a\u{FFFD}" both read "a\u{FFFD}"; only their keys tell them apart.
    const shown = '/home/me/a\u{FFFD}';
    const odd = entry('/home/me', 9_000_000, {
      children: [
        entry(shown, 8_000_000, { path_key: '/home/me/a%FF' }),
        entry(shown, 1_000_000, { path_key: '/home/me/a\u{FFFD}' }),
      ],
    });
    const inside = entry(shown, 8_000_000, {
      path_key: '/home/me/a%FF',
      children: [entry(`${shown}/x`, 8_000_000, { path_key: '/home/me/a%FF/x' })],
    });
    const files: FileEntry[] = [
      { path: `${shown}/x/f.bin`, path_key: '/home/me/a%FF/x/f.bin', logical: 8_000_000, allocated: 8_000_000, modified_ms: null },
    ];
    const web = installWebview({
      storage_explore: (args) => (args.pathKey === '/home/me/a%FF' ? inside : odd),
      storage_largest_files: () => files,
      reveal_path: () => null,
    });
    renderPage(<StoragePage />);
    fireEvent.click(screen.getByRole('button', { name: /Start with your home folder/ }));
    await screen.findByText('8.0 MB');

    const rows = Array.from(document.querySelectorAll<HTMLElement>('.storage-children .storage-child.is-navigable'));
    expect(rows).toHaveLength(2);
    fireEvent.click(within(rows[1] as HTMLElement).getByRole('button', { name: 'Show in Finder' }));
    await waitFor(() => expect(web.argsOf('reveal_path')).toEqual([{ path: shown, pathKey: '/home/me/a\u{FFFD}' }]));

    // The larger row, the one whose name holds the invalid byte.
    fireEvent.click(rows[0]?.querySelector('button.storage-child-main') as HTMLElement);
    await screen.findByText('x');
    expect(web.argsOf('storage_explore')[1]).toMatchObject({ path: shown, pathKey: '/home/me/a%FF' });

    fireEvent.click(screen.getByRole('button', { name: 'Find large files' }));
    await screen.findByText('f.bin');
    expect(web.argsOf('storage_largest_files')[0]).toMatchObject({ path: shown, pathKey: '/home/me/a%FF' });
    const fileRow = screen.getByText('f.bin').closest('.large-file-row') as HTMLElement;
    fireEvent.click(within(fileRow).getByRole('button', { name: 'Show in Finder' }));
    await waitFor(() =>
      expect(web.argsOf('reveal_path').at(-1)).toEqual({ path: `${shown}/x/f.bin`, pathKey: '/home/me/a%FF/x/f.bin' }),
    );

    fireEvent.click(screen.getByRole('button', { name: 'Up' }));
    await waitFor(() => expect(web.argsOf('storage_explore')).toHaveLength(3));
    expect(web.argsOf('storage_explore')[2]).toMatchObject({ path: '/home/me', pathKey: '/home/me' });
  });

  it('shows the native message for a path that is not a folder', async () => {
    installWebview({
      storage_explore: (args) => {
        throw `${String(args.path)} is not a folder.`;
      },
    });
    renderPage(<StoragePage />);
    const field = screen.getByLabelText('Folder path');
    fireEvent.change(field, { target: { value: '  /no/such/place ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect((await screen.findByRole('alert')).textContent).toContain('/no/such/place is not a folder.');
    expect(screen.getByRole('button', { name: /Start with your home folder/ })).toBeTruthy();
  });

  it('folds entries beyond the sixteen largest into the remainder row', async () => {
    const children = Array.from({ length: 16 }, (_, i) => entry(`/data/d${String(i).padStart(2, '0')}`, 10_000_000));
    const data = entry('/data', 280_000_000, { children, folded: 3, folded_size: 120_000_000 });
    installWebview({ storage_explore: () => data });
    renderPage(<StoragePage />);
    fireEvent.change(screen.getByLabelText('Folder path'), { target: { value: '/data' } });
    fireEvent.click(screen.getByRole('button', { name: 'Analyse' }));

    expect(await screen.findByText('3 smaller folders (120 MB) are folded into the remainder.')).toBeTruthy();
    expect(document.querySelectorAll('.storage-child.is-navigable')).toHaveLength(16);
    const rest = document.querySelector('.storage-child.is-muted') as HTMLElement;
    expect(within(rest).getByText('120 MB')).toBeTruthy();
    expect(within(rest).getByText('42.9%')).toBeTruthy();
    // The ninth entry starts the colour cycle again.
    expect(document.querySelectorAll('.storage-child-dot')[8]?.className).toContain('tone-blue');
  });

  it('keeps the folder shown when a job is cancelled, and says nothing', async () => {
    const web = await walkIntoBig((walk) => walk.reject('operation cancelled'));
    const jobId = web.argsOf('storage_explore')[1]?.jobId;
    act(() =>
      web.emit('palvo://progress', {
        jobId, kind: 'storage', event: 'phase', phase: 'storage', detail: 'measuring ~/big',
        done: null, total: null, subject: null, freed: null,
      }),
    );
    expect(await screen.findByText('measuring ~/big')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await screen.findByText('small');
    expect(web.argsOf('cancel_job')).toEqual([{ jobId }]);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByLabelText('Folder path')).toHaveProperty('value', '/home/me');
    expect(web.listeners('palvo://progress')).toBe(0);
  });

  it('keeps the folder shown when the answer overtakes the cancellation', async () => {
    // The walk had just ended: its tree still arrives.
    const web = await walkIntoBig((walk) => walk.resolve(big));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(web.argsOf('cancel_job')).toHaveLength(1));
    await waitFor(() => expect(screen.queryByText('Measuring folders…')).toBeNull());
    expect(rowNames()).toEqual(['big', 'notes.txt', 'small', 'Other folders']);
    expect(screen.getByLabelText('Folder path')).toHaveProperty('value', '/home/me');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('draws the latest of a flood of progress events even while the window draws no frames', async () => {
    const slow = deferred<Node>();
    const web = installWebview({ storage_explore: () => slow.promise, cancel_job: () => true });
    const frames = vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 1);
    try {
      renderPage(<StoragePage />);
      fireEvent.click(screen.getByRole('button', { name: /Start with your home folder/ }));
      await screen.findByText('Measuring folders…');
      await waitFor(() => expect(web.argsOf('storage_explore')).toHaveLength(1));
      const jobId = web.argsOf('storage_explore')[0]?.jobId;
      act(() => {
        for (let done = 1; done <= 20000; done += 1) {
          web.emit('palvo://progress', {
            jobId, kind: 'storage', event: 'tick', phase: null, detail: null,
            done, total: 20000, subject: `/home/me/f${done}`, freed: null,
          });
        }
      });
      expect(await screen.findByText('/home/me/f20000')).toBeTruthy();
    } finally {
      frames.mockRestore();
      slow.resolve(home);
    }
  });

  it('cancels its running job when the page is left', async () => {
    const slow = deferred<Node>();
    const web = installWebview({ storage_explore: () => slow.promise, cancel_job: () => true });
    const view = renderPage(<StoragePage />);
    fireEvent.click(screen.getByRole('button', { name: /Start with your home folder/ }));
    await screen.findByText('Measuring folders…');
    await waitFor(() => expect(web.argsOf('storage_explore')).toHaveLength(1));
    const jobId = web.argsOf('storage_explore')[0]?.jobId;

    view.unmount();
    await waitFor(() => expect(web.argsOf('cancel_job')).toEqual([{ jobId }]));
    slow.resolve(home);
  });

  it('finds the largest files, numbers them, reveals one, and hides the list', async () => {
    const files: FileEntry[] = [
      { path: '/home/me/movie.mkv', path_key: '/home/me/movie.mkv', logical: 9_000_000_000, allocated: 9_100_000_000, modified_ms: null },
      { path: '/home/me/disk.img', path_key: '/home/me/disk.img', logical: 2_000_000, allocated: 0, modified_ms: null },
    ];
    const web = installWebview({ storage_explore: () => home, storage_largest_files: () => files, reveal_path: () => null });
    renderPage(<StoragePage />);
    fireEvent.click(screen.getByRole('button', { name: /Start with your home folder/ }));
    fireEvent.click(await screen.findByRole('button', { name: 'Find large files' }));

    await screen.findByText('movie.mkv');
    expect(web.argsOf('storage_largest_files')).toEqual([
      { jobId: expect.any(String), path: '/home/me', limit: 40, pathKey: '/home/me' },
    ]);
    expect(Array.from(document.querySelectorAll('.large-file-rank')).map((el) => el.textContent)).toEqual(['01', '02']);
    expect(screen.getByText('2.0 MB')).toBeTruthy();

    const row = screen.getByText('disk.img').closest('.large-file-row') as HTMLElement;
    fireEvent.click(within(row).getByRole('button', { name: 'Show in Finder' }));
    await waitFor(() =>
      expect(web.argsOf('reveal_path')).toEqual([{ path: '/home/me/disk.img', pathKey: '/home/me/disk.img' }]),
    );

    fireEvent.click(screen.getByRole('button', { name: 'Hide' }));
    expect(screen.queryByText('movie.mkv')).toBeNull();
  });

  it('draws a long file list a slice at a time', async () => {
    const files: FileEntry[] = Array.from({ length: 120 }, (_, i) => ({
      path: `/home/me/f${i}.bin`, path_key: `/home/me/f${i}.bin`, logical: 2_000_000, allocated: 2_000_000, modified_ms: null,
    }));
    installWebview({ storage_explore: () => home, storage_largest_files: () => files });
    renderPage(<StoragePage />);
    fireEvent.click(screen.getByRole('button', { name: /Start with your home folder/ }));
    fireEvent.click(await screen.findByRole('button', { name: 'Find large files' }));
    fireEvent.click(await screen.findByText('Show 70 more'));
    fireEvent.click(screen.getByText('Show 20 more'));
    expect(document.querySelectorAll('.large-file-row')).toHaveLength(120);
    expect(document.querySelector('.large-file-row:last-of-type .large-file-rank')?.textContent).toBe('120');
  });

  it('reveals a folder row from its own control without opening the folder', async () => {
    const web = installWebview({ storage_explore: () => home, reveal_path: () => null });
    renderPage(<StoragePage />);
    fireEvent.click(screen.getByRole('button', { name: /Start with your home folder/ }));
    await screen.findByText('small');
    const row = screen.getByText('big').closest('.storage-child') as HTMLElement;
    const open = screen.getByText('big').closest('button') as HTMLElement;
    const reveal = within(row).getByRole('button', { name: 'Show in Finder' });
    // Side by side, never one inside the other: one interactive element per role.
    expect(open.contains(reveal) || reveal.contains(open)).toBe(false);
    expect(row.querySelectorAll('button, [role="button"], [tabindex]')).toHaveLength(2);
    fireEvent.click(reveal);
    await waitFor(() => expect(web.argsOf('reveal_path')).toEqual([{ path: '/home/me/big', pathKey: '/home/me/big' }]));
    expect(web.argsOf('storage_explore')).toHaveLength(1);
    fireEvent.click(open);
    await waitFor(() => expect(web.argsOf('storage_explore')).toHaveLength(2));
  });
});

describe('parentFolder', () => {
  it.each([
    ['/', null],
    ['/Users', null],
    ['/Users/me/Documents', '/Users/me'],
    ['/Users/me/', '/Users'],
    ['//Users//me', '//Users'],
    ['~/Work\\2024', '~'],
    ['/Users/me/Work\\2024', '/Users/me'],
    ['/Users/me/Work\\2024/q3', '/Users/me/Work\\2024'],
    ['relative', null],
  ])('%s → %s', (path, parent) => {
    expect(parentFolder(path)).toBe(parent);
  });
});
