import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { UpdateStatus } from '../../bridge';
import type { UpdateFlow } from './useUpdateFlow';
import { percentOf } from './useUpdateFlow';
import { renderIn } from '../../../test/render';
import { updateStatus } from '../../../test/records';
import { sampleBootstrap } from './fixtures';
import { archLabel, UpdateSection } from './UpdateSection';

function flowOf(over: Partial<UpdateFlow> = {}): UpdateFlow {
  return {
    status: null,
    checking: false,
    downloading: false,
    installing: false,
    installOpened: null,
    installError: null,
    progress: null,
    percent: null,
    check: vi.fn(),
    download: vi.fn(),
    install: vi.fn(),
    clear: vi.fn(),
    ...over,
  };
}

function draw(flow: UpdateFlow, { lang = 'en' as 'en' | 'zh', autoCheck = true, feed = 'https://u.example/palvo-update.json', arch = 'x86_64' } = {}) {
  const onAutoCheckChange = vi.fn();
  renderIn(
    lang,
    <UpdateSection
      flow={flow}
      autoCheck={autoCheck}
      onAutoCheckChange={onAutoCheckChange}
      bootstrap={sampleBootstrap({ updateFeedUrl: feed, arch, osName: 'macOS', osVersion: '15.2', version: '0.1.3' })}
    />,
  );
  return onAutoCheckChange;
}

const q = (selector: string) => document.querySelector(selector);
const actions = () => Array.from(document.querySelectorAll('.update-actions button')).map((b) => b.textContent);
const alerts = () => screen.queryAllByRole('alert').map((a) => a.textContent);

describe('UpdateSection', () => {
  it.each<[string, UpdateStatus | null, string | null, string[], string[]]>([
    ['none', null, null, [], []],
    ['current', updateStatus({ state: 'current', availableVersion: '0.1.3' }), null, [], []],
    ['available', updateStatus(), 'Update available', ['Download and verify'], []],
    ['unavailable', updateStatus({ state: 'unavailable', message: 'Release 0.2.0 has no artifact for this platform (macos).', failure: { code: 'update-no-artifact', args: ['0.2.0', 'macos'] } }), null, [],
      ['Release 0.2.0 has no artifact for this platform (macos).']],
    // curl's own words only as the detail under the sentence.
    ['error', updateStatus({ state: 'error', availableVersion: '', message: 'x', failure: { code: 'update-unreachable', args: ['curl: (22) HTTP 404'] } }), null, [],
      ['Could not reach the update server.Detailscurl: (22) HTTP 404']],
    ['ready', updateStatus({ state: 'ready', path: '/tmp/p.dmg' }), 'Downloaded and verified', ['Install and restart', 'Discard'], []],
  ])('status %s', (_, status, label, wantActions, wantAlerts) => {
    draw(flowOf({ status }));
    expect(q('.update-state')?.textContent ?? null).toBe(label);
    expect(q('.update-notes') !== null).toBe(label !== null);
    expect(actions()).toEqual(wantActions);
    expect(alerts()).toEqual(wantAlerts);
    if (label !== null) {
      expect(q('.update-state')?.className).toBe(`update-state is-${status!.state}`);
      expect(q('.update-version-line')?.textContent).toBe('Palvo 0.1.3→0.2.0');
      expect(q('.update-status time')?.textContent).toBe('2026-12-01');
    }
  });

  it('shows the system, and leaves out the date, the notes and an empty problem when they are empty', () => {
    draw(flowOf({ status: updateStatus({ date: '', notes: '' }) }));
    expect(q('.update-system-copy strong')?.textContent).toBe('macOS 15.2');
    expect(Array.from(document.querySelectorAll('.update-system-facts span')).map((s) => s.textContent)).toEqual(['x64', 'Palvo 0.1.3']);
    expect(q('.update-status time')).toBeNull();
    expect(q('.update-notes')).toBeNull();
  });

  it('shows nothing for an unavailable status without a message', () => {
    draw(flowOf({ status: updateStatus({ state: 'unavailable', message: '' }) }));
    expect(alerts()).toEqual([]);
    expect(q('.update-status')).toBeNull();
  });

  it.each([
    ['aarch64', 'ARM64'],
    ['x86_64', 'x64'],
    ['arm64', 'arm64'],
  ])('architecture %s reads %s', (arch, want) => expect(archLabel(arch)).toBe(want));

  it.each([
    ['a progress of unknown total', { downloaded: 10, total: 0, state: 'downloading' as const }, null],
    ['half the file', { downloaded: 512, total: 1024, state: 'downloading' as const }, ['Downloading update…', '50%', '512 B / 1.0 KB']],
    ['the verification', { downloaded: 1024, total: 1024, state: 'verifying' as const }, ['Verifying download…', '100%', '1.0 KB / 1.0 KB']],
  ])('progress of %s', (_, progress, want) => {
    draw(flowOf({ status: updateStatus(), downloading: true, progress, percent: percentOf(progress) }));
    const block = q('.update-progress');
    if (want === null) {
      expect(block).toBeNull();
      return;
    }
    expect([q('.update-progress-head span')?.textContent, q('.update-progress-head b')?.textContent, q('.update-progress small')?.textContent]).toEqual(want);
    const bar = screen.getByRole('progressbar');
    expect(bar.getAttribute('aria-valuenow')).toBe(want[1]!.replace('%', ''));
    expect((bar.firstElementChild as HTMLElement).style.width).toBe(want[1]);
    expect(actions()).toEqual(['Downloading…']);
    expect(screen.getByRole('button', { name: 'Downloading…' }).hasAttribute('disabled')).toBe(true);
  });

  it('maps the buttons onto the flow and disables check while checking, downloading or without a feed', () => {
    const flow = flowOf({ status: updateStatus() });
    const onAuto = draw(flow, { autoCheck: false });
    fireEvent.click(screen.getByRole('button', { name: 'Check now' }));
    fireEvent.click(screen.getByRole('button', { name: 'Download and verify' }));
    fireEvent.click(screen.getByRole('switch', { name: 'Check for updates automatically' }));
    expect(flow.check).toHaveBeenCalledTimes(1);
    expect(flow.download).toHaveBeenCalledTimes(1);
    expect(onAuto).toHaveBeenCalledWith(true);
  });

  it.each([
    ['checking', { checking: true }, {}, 'Checking…'],
    ['downloading', { downloading: true }, {}, 'Check now'],
    ['without a feed address', {}, { feed: '' }, 'Check now'],
  ])('check is disabled while %s', (_, over, options, label) => {
    draw(flowOf(over), options);
    expect(screen.getByRole('button', { name: label }).hasAttribute('disabled')).toBe(true);
  });

  it('while installing shows "Restarting…" and no Discard', () => {
    const flow = flowOf({ status: updateStatus({ state: 'ready', path: '/tmp/p.dmg' }), installing: true });
    draw(flow);
    expect(actions()).toEqual(['Restarting…']);
    expect(screen.getByRole('button', { name: 'Restarting…' }).hasAttribute('disabled')).toBe(true);
  });

  it.each([
    ['en', 'Palvo opened the update; drag Palvo to Applications to finish, then open it again.'],
    ['zh', 'Palvo 已打开更新，请将 Palvo 拖到“应用程序”文件夹完成安装，然后重新打开。'],
  ] as const)('says in %s that an install only opened the update', (lang, text) => {
    draw(flowOf({ status: updateStatus({ state: 'ready', path: '/tmp/p.dmg' }), installOpened: '/tmp/p.dmg' }), { lang });
    expect(screen.getByRole('status').textContent).toBe(text);
  });

  it('says a failed download in Chinese, curl\'s own words only under Details', () => {
    const words = 'curl: (7) Failed to connect to updates.palvo.example port 443: Connection refused';
    draw(flowOf({ status: updateStatus(), installError: { code: 'update-download-failed', args: [words] } }), { lang: 'zh' });
    const alert = screen.getByRole('alert');
    expect(alert.firstChild?.textContent).toBe('无法下载更新。');
    expect(alert.querySelector('.message-detail summary')?.textContent).toBe('详细信息');
    expect(alert.querySelector('.message-detail code')?.textContent).toBe(words);
    expect(alert.textContent?.split(words)).toHaveLength(2); // once, in the detail only
  });

  it.each([
    ['en', 'There is not enough free space for the update: it needs 1.5 GB, and the volume of /tmp/Palvo Updates has 200 MB free.'],
    ['zh', '磁盘空间不足，无法下载更新：需要 1.5 GB，而 /tmp/Palvo Updates 所在的卷只有 200 MB 可用。'],
  ] as const)('says in %s a download that does not fit with the sizes in its own units', (lang, text) => {
    const installError = { code: 'update-no-room', args: ['1500000000', '/tmp/Palvo Updates', '200000000'] };
    draw(flowOf({ status: updateStatus(), installError }), { lang });
    expect(alerts()).toEqual([text]);
  });

  it('install, discard and a failure message in Chinese', () => {
    const flow = flowOf({ status: updateStatus({ state: 'ready', path: '/tmp/p.dmg' }), installError: { code: 'update-not-opened', args: ['gone'] } });
    draw(flow, { lang: 'zh', arch: 'aarch64' });
    expect(q('.settings-section-head h2')?.textContent).toBe('软件更新');
    expect(q('.update-state')?.textContent).toBe('已下载并校验');
    expect(q('.update-system-copy small')?.textContent).toBe('当前系统');
    expect(actions()).toEqual(['安装并重启', '放弃']);
    expect(alerts()).toEqual(['无法打开更新。详细信息gone']);
    expect(screen.getByRole('button', { name: '立即检查' })).toBeTruthy();
    expect(screen.getByText('每天自动检查更新')).toBeTruthy();
    expect(screen.getByText('启动 Palvo 时每天最多检查一次。')).toBeTruthy();
    expect(screen.getByRole('switch', { name: '自动检查更新' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: '安装并重启' }));
    fireEvent.click(screen.getByRole('button', { name: '放弃' }));
    expect(flow.install).toHaveBeenCalledTimes(1);
    expect(flow.clear).toHaveBeenCalledTimes(1);
  });
});
