import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installWebview, renderPage } from '../../../test/fakeWebview';
import { bootstrapView, deleteResult, item, scanView, tick } from '../../../test/records';
import { deferred } from '../../../test/fakeNative';
import type { ScanWorkspace } from '../../workspaces';
import { WithScan } from '../../../test/workspacePages';
import type { SystemSnapshot } from '../../bridge';
import type { PageId } from '../../shell/pages';
import { OverviewPage } from './OverviewPage';
import { sampleSnapshot } from '../system/fixtures';

const boot = bootstrapView({ hardware: 'Test machine', configPath: '/home/u/.config/palvo/config.toml' });

function draw(snapshot: SystemSnapshot | null, settingsErrors: string[] = [], lang = 'en') {
  const visited: PageId[] = [];
  renderPage(
    <WithScan
      kind="cleanup"
      page={(cleanup) => (
        <OverviewPage bootstrap={boot} snapshot={snapshot} cleanup={cleanup} onNavigate={(page) => visited.push(page)} settingsErrors={settingsErrors} />
      )}
    />,
    lang,
  );
  return visited;
}

const text = (selector: string) => document.querySelector(selector)?.textContent ?? '';
const disk = (usedPercent: number) =>
  sampleSnapshot({
    volumes: [{ name: 'HD', mount_point: '/', total: 10_000, free: 10_000 - usedPercent * 100, is_root: true, is_removable: false, filesystem: 'apfs' }],
  });

describe('OverviewPage', () => {
  it('runs the smart scan and sums every unlocked item found, then leads to the cleanup page', async () => {
    const web = installWebview({
      cleanup_scan: (args) =>
        scanView(String(args.jobId), [
          item({ path: '/a', category: 'logs', onDisk: 1_000_000 }),
          item({ path: '/b', category: 'logs', onDisk: 500_000, selected: false }),
          item({ path: '/c', category: 'app-caches', onDisk: 9_000_000, lock: 'whitelisted' }),
        ]),
    });
    const visited = draw(sampleSnapshot());
    expect(screen.getByRole('heading', { name: 'A lighter, faster machine.' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Start a smart scan' }));
    expect(await screen.findByRole('heading', { name: '1.5 MB found safely.' })).toBeTruthy();
    expect(web.argsOf('cleanup_scan')).toHaveLength(1);
    expect(Array.from(document.querySelectorAll('.overview-found .category-size')).map((el) => el.textContent)).toEqual(['9.0 MB', '1.5 MB']);

    // Unchecking a category changes the selection, not the figure.
    fireEvent.click(screen.getByRole('checkbox', { name: 'Logs & reports' }));
    expect(screen.getByRole('heading', { name: '1.5 MB found safely.' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Review scan' }));
    fireEvent.click(screen.getByRole('button', { name: 'Choose what to clean' }));
    fireEvent.click(screen.getByRole('button', { name: '2 items' }));
    fireEvent.click(screen.getByRole('button', { name: /Deep clean/ }));
    expect(visited).toEqual(['cleanup', 'cleanup', 'cleanup', 'purge']);
  });

  it.each([
    ['en', 'Palvo could not read your settings file.'],
    ['zh', 'Palvo 无法读取您的设置文件。'],
  ])('in %s, says above the scan that unreadable settings keep every item locked', (lang, banner) => {
    draw(sampleSnapshot(), ['/home/u/.config/palvo/config.toml: could not be read'], lang);
    expect(screen.getByRole('alert').textContent).toContain(banner);
  });

  it('shows the waiting texts before the first snapshot', () => {
    installWebview();
    draw(null);
    expect(text('.gauge-number')).toBe('0%');
    expect(text('.gauge-sub')).toBe('Reading volume…');
    expect(screen.getAllByText('Sampling…')).toHaveLength(2);
    expect(screen.getByText('Processor details unavailable')).toBeTruthy();
    expect(screen.getByText('Reading activity')).toBeTruthy();
    expect(screen.getByText('/home/u/.config/palvo/config.toml')).toBeTruthy();
  });

  it.each([
    { used: 85, gauge: 'tone-blue', bar: 'tone-green', shown: '85%' },
    { used: 85.01, gauge: 'tone-red', bar: 'tone-red', shown: '85%' },
  ])('draws a disk $used % full in $gauge', ({ used, gauge, bar, shown }) => {
    installWebview();
    draw(disk(used));
    expect(document.querySelector('.gauge')?.className).toContain(gauge);
    expect(document.querySelectorAll('.usage-bar')[2]?.className).toContain(bar);
    expect(text('.gauge-number')).toBe(shown);
  });

  it.each([
    ['en', 'Cleaning up', '1 item · 1.0 MB going to the Trash', 'Logs & reports'],
    ['zh', '正在清理', '1 项 · 1.0 MB 正在移入废纸篓', '日志与报告'],
  ])('in %s, shows a running deletion as running, with its own figures and no live cards', async (lang, title, figures, card) => {
    const wait = deferred<unknown>();
    installWebview({ deletion_wait: () => wait.promise, deletion_seen: () => true });
    let workspace!: ScanWorkspace;
    renderPage(
      <WithScan
        kind="cleanup"
        page={(cleanup) => {
          workspace = cleanup;
          return <OverviewPage bootstrap={boot} snapshot={sampleSnapshot()} cleanup={cleanup} onNavigate={() => undefined} />;
        }}
      />,
      lang,
    );
    const items = [item({ path: '/a', category: 'logs', onDisk: 1_000_000 }), item({ path: '/b', category: 'app-caches', onDisk: 2_000_000 })];
    act(() =>
      workspace.restore({
        running: { jobId: 'd1', mode: 'trash', selected: [0], scan: scanView('s', items), plan: null, progress: tick('d1', 1, 4) },
        outcome: null,
        inventory: null,
      }),
    );
    expect(screen.getByRole('heading', { name: title })).toBeTruthy();
    expect(screen.getByText(figures)).toBeTruthy();
    expect(screen.queryByRole('checkbox', { name: card })).toBeNull();
    expect(document.querySelector('.category-grid')).toBeNull();
    await act(async () => wait.resolve(deleteResult({ removed: 1 })));
    expect(screen.queryByRole('heading', { name: title })).toBeNull();
  });

  it('shows a failed smart scan nowhere on this page', async () => {
    const web = installWebview({
      cleanup_scan: () => {
        throw 'no rules';
      },
    });
    draw(sampleSnapshot());
    fireEvent.click(screen.getByRole('button', { name: 'Smart scan' }));
    await waitFor(() => expect(web.argsOf('cleanup_scan')).toHaveLength(1));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Smart scan' })).toHaveProperty('disabled', false));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByText('no rules')).toBeNull();
  });
});
