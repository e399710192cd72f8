import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { describe, expect, it } from 'vitest';
import { App } from './App';
import { deferred, installBridge, type Deferred } from '../test/scriptedBridge';
import { bootstrapView, scanView, item, updateStatus } from '../test/records';
import { ToastProvider } from './toast/ToastProvider';
import { commandApi, type BootstrapView } from './bridge';

function start(
  boot: BootstrapView = bootstrapView(),
  extra: Record<string, (args: Record<string, unknown>) => unknown> = {},
  early = false,
) {
  const fake = installBridge({
    bootstrap: () => boot,
    system_snapshot: () => new Promise(() => undefined),
    permission_status: () => ({ fullDiskAccess: 'denied' }),
    settings_save: (args) => ({ ...boot.settings, ...(args.patch as object) }),
    ...extra,
  });
  // As the entry does: the call made before the first render.
  const startup = early ? commandApi.bootstrap() : undefined;
  startup?.catch(() => undefined);
  render(
    <StrictMode>
      <ToastProvider>
        <App startup={startup} />
      </ToastProvider>
    </StrictMode>,
  );
  return fake;
}

const title = () => document.querySelector('.topbar-title > span')?.textContent;

describe('App', () => {
  it('starts with one bootstrap (also where effects run twice) and shows the overview in the start-up language', async () => {
    const fake = start(bootstrapView({ language: 'zh' }));
    expect(screen.getByText('Preparing your computer care workspace…')).toBeTruthy();
    await waitFor(() => expect(title()).toBe('电脑概览'));
    expect(fake.callsOf('bootstrap')).toHaveLength(1);
    expect(document.documentElement.lang).toBe('zh-CN');
    expect(document.querySelector('.app')?.getAttribute('data-page')).toBe('overview');
    expect(document.querySelector('.sidebar-update')).toBeNull();
  });

  it('takes over the call the entry made before the first render, and makes none of its own', async () => {
    const fake = start(bootstrapView({ language: 'zh' }), {}, true);
    expect(screen.getByText('Preparing your computer care workspace…')).toBeTruthy();
    await waitFor(() => expect(title()).toBe('电脑概览'));
    expect(fake.callsOf('bootstrap')).toHaveLength(1);
    expect(document.documentElement.lang).toBe('zh-CN');
  });

  it.each([
    ['made by the root', false],
    ['made by the entry', true],
  ])('shows the start failure with its message (the call %s)', async (_case, early) => {
    start(bootstrapView(), { bootstrap: () => Promise.reject('settings are unreadable') }, early);
    await waitFor(() => expect(screen.getByText('Palvo could not start')).toBeTruthy());
    expect(screen.getByText('settings are unreadable')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Try again' })).toBeTruthy();
  });

  it('moves between pages by click, shortcut and native navigation', async () => {
    const fake = start();
    await waitFor(() => expect(title()).toBe('Computer overview'));
    fireEvent.click(screen.getByRole('button', { name: 'Daily cleanup' }));
    expect(title()).toBe('Daily cleanup');
    expect(document.querySelector('.nav-item.is-active')?.getAttribute('aria-current')).toBe('page');
    expect(document.querySelector('.nav-dot')).toBeNull();

    const press = new KeyboardEvent('keydown', { key: '3', metaKey: true, cancelable: true });
    act(() => void window.dispatchEvent(press));
    expect(title()).toBe('Uninstall apps');
    expect(press.defaultPrevented).toBe(true);
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: '8', ctrlKey: true })));
    expect(title()).toBe('Settings');
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: '2', ctrlKey: true, shiftKey: true })));
    expect(title()).toBe('Settings');

    await waitFor(() => expect(fake.listeners('palvo://navigate')).toBe(1));
    act(() => fake.emit('palvo://navigate', 'purge'));
    expect(title()).toBe('Deep Clean');
    expect(document.querySelector('[data-page-id="cleanup"] .nav-dot')).toBeTruthy();
    act(() => fake.emit('palvo://navigate', 'nowhere'));
    expect(title()).toBe('Deep Clean');
  });

  it('keeps a cleanup scan running across page switches', async () => {
    let scan!: Deferred<unknown>;
    const fake = start(bootstrapView(), {
      cleanup_scan: () => {
        scan = deferred();
        return scan.promise;
      },
    });
    await waitFor(() => expect(title()).toBe('Computer overview'));
    fireEvent.click(screen.getByRole('button', { name: 'Smart scan' }));
    await waitFor(() => expect(fake.callsOf('cleanup_scan')).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'History' }));
    fireEvent.click(screen.getByRole('button', { name: 'Daily cleanup' }));
    expect(document.querySelector('.progress-card')).toBeTruthy();
    await act(async () => scan.resolve(scanView('s', [item({ category: 'logs', onDisk: 2_500_000 })])));
    await waitFor(() => expect(document.querySelector('.category-size')?.textContent).toBe('2.5 MB'));
    expect(fake.listeners('palvo://progress')).toBe(0);
  });

  it('reviews the permission once at first run and saves the dismissal once', async () => {
    const boot = bootstrapView();
    const fake = start({ ...boot, settings: { ...boot.settings, setupReviewed: false } });
    await waitFor(() => expect(screen.getByText('Needs you')).toBeTruthy());
    expect(screen.getByRole('dialog', { name: 'Before you start' })).toBeTruthy();
    expect(screen.getByText('System Settings › Privacy & Security › Full Disk Access')).toBeTruthy();
    expect(document.querySelector('.setup-check.is-problem')).toBeTruthy();

    const checks = fake.callsOf('permission_status').length;
    fake.handlers.set('permission_status', () => ({ fullDiskAccess: 'granted' }));
    act(() => void window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(screen.getByText('Ready')).toBeTruthy());
    expect(fake.callsOf('permission_status')).toHaveLength(checks + 1);

    fireEvent.click(screen.getByRole('button', { name: 'Start using Palvo' }));
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(fake.callsOf('settings_save')).toEqual([{ patch: { setupReviewed: true } }]));
  });

  it('with settings it could not read, offers no first-run dialog and warns on every cleanup page', async () => {
    const boot = bootstrapView();
    const warning = '/home/u/config.toml: the file is not valid UTF-8 text (not used: every cleanup item stays locked until the file is fixed or moved away)';
    start({ ...boot, settings: { ...boot.settings, setupReviewed: false, errors: [warning] } });
    await waitFor(() => expect(title()).toBe('Computer overview'));
    expect(screen.queryByRole('dialog')).toBeNull();
    for (const [key, page] of [['2', 'Daily cleanup'], ['3', 'Uninstall apps'], ['4', 'Deep Clean'], ['8', 'Settings']]) {
      act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true })));
      expect(title()).toBe(page);
      expect(document.querySelector('.settings-warning code')?.textContent).toBe('/home/u/config.toml: the file is not valid UTF-8 text');
    }
  });

  it('shows the unconfirmed state when the permission check fails, and closes on Escape', async () => {
    const boot = bootstrapView({ language: 'zh' });
    const fake = start({ ...boot, settings: { ...boot.settings, setupReviewed: false } }, {
      permission_status: () => Promise.reject('probe failed'),
      settings_save: () =>
        Promise.reject({ message: 'Could not save settings: read-only', code: 'settings-not-written', args: ['failed', 'read-only'] }),
    });
    await waitFor(() => expect(screen.getByText('未确认')).toBeTruthy());
    expect(screen.getByText('系统设置 › 隐私与安全性 › 完全磁盘访问权限')).toBeTruthy();
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(screen.queryByRole('dialog')).toBeNull();
    // The native failure in the window's language; the system's own words stay as they came.
    await waitFor(() => expect(screen.getByText('无法保存设置：操作失败')).toBeTruthy());
    expect(fake.callsOf('settings_save')).toHaveLength(1);
  });

  it('announces an offered release in the sidebar card, the Settings dot and the top-bar pill, and leads to its section', async () => {
    const fake = start(bootstrapView({ updateCheckEnabled: false }), {
      update_status: () => updateStatus(),
      set_update_check_enabled: () => Promise.reject('Permission denied (os error 13)'),
    });
    await waitFor(() => expect(document.querySelector('.topbar-update')?.textContent).toBe('Update 0.2.0'));
    expect(document.querySelector('.sidebar-update')?.textContent).toBe('Update availablePalvo 0.2.0');
    expect(document.querySelector('[data-page-id="settings"] .nav-dot')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Update 0.2.0' }));
    expect(title()).toBe('Settings');
    expect(document.querySelector('.update-section .update-state')?.textContent).toBe('Update available');

    const toggle = screen.getByRole('switch', { name: 'Check for updates automatically' });
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    await waitFor(() => expect(screen.getByText('Permission denied (os error 13)')).toBeTruthy());
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(fake.callsOf('set_update_check_enabled')).toEqual([{ enabled: true }]);

    act(() => fake.emit('update://status', updateStatus({ state: 'current' })));
    expect(document.querySelector('.topbar-update')).toBeNull();
    expect(document.querySelector('.sidebar-update')).toBeNull();
    expect(document.querySelector('[data-page-id="settings"] .nav-dot')).toBeNull();
  });
});
