import { fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { deferred, installWebview, renderPage } from '../../../test/fakeWebview';
import { app, deleteResult, item, planView } from '../../../test/records';
import { WithApps } from '../../../test/workspacePages';
import { untitledCutTexts } from '../../../test/cutTexts';
import { ApplicationsPage } from './ApplicationsPage';

const editor = app({ running: true });
const twin = app({ path: '/Users/u/Applications/Editor.app', version: null, source: 'User Applications' });
const viewer = app({ name: 'Viewer', bundle_id: 'com.example.viewer', path: '/Applications/Viewer.app', publisher: 'Pixel Works' });
const plan = {
  ...planView('plan-1', editor, [
    item({ path: '/Applications/Editor.app', label: 'Editor.app', category: 'leftovers', ruleId: 'uninstall-bundle', onDisk: 3_000_000 }),
    item({ path: '/Users/u/Library/Caches/com.example.editor', label: 'Caches', category: 'app-caches', onDisk: 1_000_000 }),
    item({ path: '/Library/LaunchDaemons/x.plist', label: 'Helper', category: 'leftovers', onDisk: 1, lock: 'not-owned', note: 'Privileged', selected: false }),
  ]),
  warnings: ['Editor is running — quit it before uninstalling', 'another copy of this bundle id is installed; shared preference files stay behind'],
  warningCodes: [
    { code: 'app-running', args: ['Editor'] },
    { code: 'sibling-install', args: [] },
  ],
  total: 4_000_001,
};

function draw(lang: 'en' | 'zh' = 'en') {
  return renderPage(<WithApps page={(workspace) => <ApplicationsPage workspace={workspace} onHistory={() => undefined} />} />, lang);
}

const rowNames = () => Array.from(document.querySelectorAll('.app-row .app-row-title strong')).map((el) => el.textContent);

describe('ApplicationsPage', () => {
  it('lists, searches, plans and uninstalls only the planned copy, with a toast', async () => {
    const web = installWebview({
      apps_scan: () => ({ apps: [editor, twin, viewer], total: 5_000_000 }),
      app_plan: () => plan,
      app_uninstall: () => deleteResult({ removed: 2, freedAllocated: 4_000_000 }),
    });
    draw();
    expect(screen.getByText('See what is installed')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Scan applications' }));
    expect(await screen.findByText('3 apps · 5.0 MB')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Scan again' })).toBeTruthy();
    expect(screen.getByText('Choose an application')).toBeTruthy();

    const search = screen.getByLabelText('Search apps');
    fireEvent.change(search, { target: { value: '  PIXEL ' } });
    expect(rowNames()).toEqual(['Viewer']);
    expect(screen.getByText('3 apps · 5.0 MB')).toBeTruthy();
    fireEvent.change(search, { target: { value: 'nothing like it' } });
    expect(screen.getByText('No application matches that search.')).toBeTruthy();
    fireEvent.change(search, { target: { value: '' } });

    fireEvent.click(screen.getAllByRole('button', { name: /Editor/ })[0] as HTMLElement);
    await screen.findByText('Removal plan');
    expect(web.argsOf('app_plan')).toEqual([{ jobId: expect.any(String), appKey: 'com.example.editor' }]);
    // Both copies share the key and show as chosen.
    expect(document.querySelectorAll('.app-row.is-selected')).toHaveLength(2);
    expect(screen.getByText('Editor is running — quit it before uninstalling')).toBeTruthy();
    expect(screen.getByText('v1.0 · 4.0 MB')).toBeTruthy();
    expect(screen.getByText('Leftovers · Needs administrator rights')).toBeTruthy();
    // The bundle is the application itself, not one of its leftovers.
    expect(screen.getByText('Editor.app').closest('.plan-item')?.textContent).toContain('Application');
    expect(screen.getByText('Editor.app').closest('.plan-item')?.textContent).not.toContain('Leftovers');
    // Every name, path and label the narrow window may cut carries its whole text as its tooltip.
    expect(untitledCutTexts()).toEqual([]);
    const summary = document.querySelector('.plan-summary') as HTMLElement;
    expect(within(summary).getByText('4.0 MB')).toBeTruthy();
    fireEvent.click(screen.getByText('Caches').closest('.plan-item') as HTMLElement);
    expect(within(summary).getByText('3.0 MB')).toBeTruthy();
    expect(within(summary).getByRole('button', { name: 'Select all' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Uninstall' }));
    const dialog = await screen.findByRole('dialog', { name: 'Uninstall Editor?' });
    expect(within(dialog).getByText('1 item · 3.0 MB')).toBeTruthy();
    expect(within(dialog).getByText('The app and selected leftovers will move to the Trash.')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: /Permanent/ }));
    expect(within(dialog).getByText('This cannot be undone. Make sure the application is closed.')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Remove app permanently' }));

    expect(await screen.findByText('2 items removed')).toBeTruthy();
    expect(document.querySelector('.toast.is-success')).toBeTruthy();
    expect(screen.getByText('4.0 MB reclaimed')).toBeTruthy();
    expect(web.argsOf('app_uninstall')).toEqual([{ jobId: expect.any(String), planId: 'plan-1', selected: [0], mode: 'permanent' }]);

    // A failed inventory brings the list back as the uninstall left it: the
    // other copy with the same bundle identifier is still installed.
    web.on('apps_scan', () => {
      throw 'The application folders could not be read';
    });
    fireEvent.click(screen.getAllByRole('button', { name: 'Scan again' })[0] as HTMLElement);
    await screen.findByRole('alert');
    expect(rowNames()).toEqual(['Editor', 'Viewer']);
    expect(document.querySelector('.app-row')?.textContent).toContain('User Applications');
  });

  it('names the confirmation by its mode and starts the one after an uninstall at the Trash again', async () => {
    const web = installWebview({
      apps_scan: () => ({ apps: [editor, viewer], total: 5_000_000 }),
      app_plan: () => plan,
      app_uninstall: (args) => deleteResult({ removed: 1, mode: args.mode as 'trash' | 'permanent' }),
    });
    draw('zh');
    fireEvent.click(screen.getByRole('button', { name: '扫描应用程序' }));
    // A name, id or version too long for its place is read whole from its tooltip.
    const row = (await screen.findAllByRole('button', { name: /Editor/ }))[0] as HTMLElement;
    expect(Array.from(row.querySelectorAll('[title]')).map((e) => e.getAttribute('title'))).toEqual(['Editor', 'com.example.editor', 'v1.0']);
    fireEvent.click(row);
    fireEvent.click(await screen.findByRole('button', { name: '卸载' }));
    let dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByRole('button', { name: '将应用移入废纸篓' })).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: /永久$/ }));
    fireEvent.click(within(dialog).getByRole('button', { name: '保留应用' }));
    // Before a run the choice stays between openings.
    fireEvent.click(screen.getByRole('button', { name: '卸载' }));
    dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByRole('button', { name: /永久$/, pressed: true })).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: '永久删除应用' }));
    await screen.findByText('已移除 1 个项目');
    fireEvent.click(screen.getAllByRole('button', { name: '重新扫描' })[0] as HTMLElement);
    fireEvent.click((await screen.findAllByRole('button', { name: /Viewer/ }))[0] as HTMLElement);
    fireEvent.click(await screen.findByRole('button', { name: '卸载' }));
    dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByRole('button', { name: /废纸篓$/, pressed: true })).toBeTruthy();
    expect(within(dialog).getByRole('button', { name: '将应用移入废纸篓' })).toBeTruthy();
    expect(web.argsOf('app_uninstall').map((args) => args.mode)).toEqual(['permanent']);
  });

  it('floats the removal progress and raises a warning toast when some items failed', async () => {
    const uninstall = deferred<unknown>();
    installWebview({
      apps_scan: () => ({ apps: [editor, twin, viewer], total: 5_000_000 }),
      app_plan: () => plan,
      app_uninstall: () => uninstall.promise,
    });
    draw();
    fireEvent.click(screen.getByRole('button', { name: 'Scan applications' }));
    fireEvent.click((await screen.findAllByRole('button', { name: /Editor/ }))[0] as HTMLElement);
    fireEvent.click(await screen.findByRole('button', { name: 'Uninstall' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Move app to Trash' }));
    expect(await screen.findByText('Removing the application…')).toBeTruthy();
    uninstall.resolve(deleteResult({ removed: 1, failed: 1 }));
    // Both say that the uninstall had problems, and what they were.
    expect(await screen.findByText('Uninstall finished with problems')).toBeTruthy();
    expect(document.querySelector('.result-summary p')?.textContent).toContain('1 item removed · 1 could not be removed.');
    expect(document.querySelector('.toast.is-warning')?.textContent).toBe('Uninstall finished with problems · 1 item removed · 1 could not be removed');
  });

  it.each([
    ['en', 'That application is no longer in the inventory.', 'Find applications'],
    ['zh', '该应用已不在已安装列表中。', '查找应用'],
  ] as const)('says a refused plan in %s from its code', async (lang, shown, find) => {
    installWebview({
      apps_scan: () => ({ apps: [editor, viewer], total: 2 }),
      app_plan: () => {
        throw { message: 'That application is no longer in the inventory.', code: 'app-gone', args: [] };
      },
    });
    draw(lang);
    fireEvent.click(screen.getByRole('button', { name: find }));
    fireEvent.click((await screen.findAllByRole('button', { name: /Viewer/ }))[0] as HTMLElement);
    expect((await screen.findByRole('alert')).textContent).toContain(shown);
  });

  it('shows a failed plan in the inline error and leaves the row chosen on the placeholder', async () => {
    installWebview({
      apps_scan: () => ({ apps: [editor, viewer], total: 2 }),
      app_plan: () => {
        throw 'Application not found: com.example.viewer';
      },
    });
    draw();
    fireEvent.click(screen.getByRole('button', { name: 'Find applications' }));
    fireEvent.click((await screen.findAllByRole('button', { name: /Viewer/ }))[0] as HTMLElement);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('Application not found: com.example.viewer');
    expect(screen.getByText('Choose an application')).toBeTruthy();
    expect(document.querySelector('.app-row.is-selected .app-row-title strong')?.textContent).toBe('Viewer');
    fireEvent.click(within(alert).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
