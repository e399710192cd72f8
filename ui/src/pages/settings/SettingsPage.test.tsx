import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { Lang, SettingsPatch, SettingsView } from '../../bridge';
import { installWebview, renderPage, type Handler } from '../../../test/fakeWebview';
import { SettingsPage } from './SettingsPage';
import { sampleBootstrap, sampleSettings } from './fixtures';

/** Holds the settings as the interface root does, replacing them with every answer. */
function Root({ initial, onLanguageChange }: { initial: SettingsView; onLanguageChange?: (lang: Lang) => void }) {
  const [settings, setSettings] = useState(initial);
  return (
    <SettingsPage
      bootstrap={sampleBootstrap({ settings: initial })}
      settings={settings}
      onSettingsChange={setSettings}
      onLanguageChange={onLanguageChange ?? (() => undefined)}
    />
  );
}

/** settings_save applying the patch to the settings it last answered. */
function savingHandler(start: SettingsView): Handler {
  let current = start;
  return (args) => {
    current = { ...current, ...(args.patch as SettingsPatch) } as SettingsView;
    return current;
  };
}

function toastTexts(): string[] {
  return Array.from(document.querySelectorAll('.toast')).map((el) => `${el.className}: ${el.textContent}`);
}

const granted: Handler = () => ({ fullDiskAccess: 'granted' });

describe('SettingsPage', () => {
  it('saves the delete mode, the allocated-size flag and the kept history, one key at a time', async () => {
    const settings = sampleSettings();
    const web = installWebview({ settings_save: savingHandler(settings), permission_status: granted });
    renderPage(<Root initial={settings} />);

    fireEvent.click(screen.getByRole('button', { name: /Remove permanently/ }));
    await waitFor(() => expect(screen.getByRole('button', { name: /Remove permanently/ }).className).toBe('is-active'));
    fireEvent.click(screen.getByRole('button', { name: 'Report allocated size' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Report allocated size' }).className).toBe('toggle is-on'));
    fireEvent.change(screen.getByRole('combobox', { name: 'History records to keep' }), { target: { value: '500' } });
    await waitFor(() => expect(screen.getByRole('combobox')).toHaveProperty('value', '500'));

    expect(web.argsOf('settings_save')).toEqual([
      { patch: { deleteMode: 'permanent' } },
      { patch: { showAllocated: true } },
      { patch: { historyKeep: 500 } },
    ]);
  });

  it('shows a failed save and springs back to the settings held', async () => {
    installWebview({
      permission_status: granted,
      settings_save: () => {
        throw 'Could not save settings: Read-only file system (os error 30)';
      },
    });
    renderPage(<Root initial={sampleSettings()} />);
    fireEvent.click(screen.getByRole('button', { name: /Remove permanently/ }));
    expect((await screen.findByRole('alert')).textContent).toContain('Could not save settings: Read-only file system (os error 30)');
    expect(screen.getByRole('button', { name: /Move to Trash/ }).className).toBe('is-active');
    expect(screen.getByRole('button', { name: /Remove permanently/ })).toHaveProperty('disabled', false);
  });

  it.each([
    [1000, '500', [20, 60, 100, 200, 500]],
    [2, '5', [5, 20, 60, 100, 200, 500]],
    [37, '37', [20, 37, 60, 100, 200, 500]],
    [100, '100', [20, 60, 100, 200, 500]],
  ])('shows a kept history of %s as the program applies it (%s)', (keep, shown, choices) => {
    installWebview({ permission_status: granted });
    renderPage(<Root initial={sampleSettings({ historyKeep: keep })} />);
    const select = screen.getByRole('combobox', { name: 'History records to keep' }) as HTMLSelectElement;
    expect(select.value).toBe(shown);
    expect(Array.from(select.options).map((option) => Number(option.value))).toEqual(choices);
  });

  it.each([
    ['fr', 'English'],
    ['en', 'English'],
    ['zh', '简体中文'],
  ])('marks the language in effect for the language %s', (lang, active) => {
    installWebview({ permission_status: granted });
    const onLanguageChange = vi.fn();
    renderPage(<Root initial={sampleSettings({ language: lang })} onLanguageChange={onLanguageChange} />, lang);
    const pressed = screen.getAllByRole('button', { pressed: true }).filter((button) => button.closest('.language-picker'));
    expect(pressed.map((button) => button.querySelector('strong')?.textContent)).toEqual([active]);
    fireEvent.click(screen.getByRole('button', { name: /简体中文/ }));
    fireEvent.click(screen.getByRole('button', { name: /English \(US\)/ }));
    expect(onLanguageChange.mock.calls).toEqual([['zh'], ['en']]);
  });

  it('adds a typed or picked location, lists it as stored, and removes it by its pattern', async () => {
    let whitelist = ['~/Documents/Taxes'];
    const web = installWebview(
      {
        permission_status: granted,
        whitelist_add: (args) => {
          const path = String(args.path).replace('/Users/me', '~').replace(/([[\]])/g, '\\$1');
          whitelist = [...whitelist, path];
          return sampleSettings({ whitelist });
        },
        whitelist_remove: (args) => {
          whitelist = whitelist.filter((pattern) => pattern !== args.pattern);
          return sampleSettings({ whitelist });
        },
      },
      () => '/Volumes/Archive\t',
    );
    renderPage(<Root initial={sampleSettings({ whitelist })} />);
    const field = screen.getByRole('textbox', { name: 'Folder path to protect' });
    expect(screen.getByRole('button', { name: 'Add' })).toHaveProperty('disabled', true);
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.keyDown(field, { key: 'Enter' });

    // A path keeps its own characters: this folder's name ends in a space.
    fireEvent.change(field, { target: { value: '/Users/me/Projects/[old] ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(await screen.findByText('~/Projects/\\[old\\]')).toBeTruthy();
    expect(field).toHaveProperty('value', '');
    expect(toastTexts()).toEqual(['toast is-success: Protection added']);

    fireEvent.click(screen.getByRole('button', { name: 'Choose' }));
    expect(await screen.findByText('/Volumes/Archive')).toBeTruthy();

    const row = screen.getByText('~/Projects/\\[old\\]').closest('.whitelist-row') as HTMLElement;
    fireEvent.click(within(row).getByRole('button', { name: 'Remove protection' }));
    await waitFor(() => expect(screen.queryByText('~/Projects/\\[old\\]')).toBeNull());
    expect(web.argsOf('whitelist_add')).toEqual([{ path: '/Users/me/Projects/[old] ' }, { path: '/Volumes/Archive\t' }]);
    expect(web.argsOf('whitelist_remove')).toEqual([{ pattern: '~/Projects/\\[old\\] ' }]);
  });

  it.each([
    ['en', 'Palvo could not read your settings file.', 'Your protected folders could not be read from the settings file.', 'Settings were not saved: /Users/me/config.toml could not be read'],
    ['zh', 'Palvo 无法读取您的设置文件。', '无法从设置文件中读取您保护的文件夹。', '设置未保存：无法读取 /Users/me/config.toml，该文件未被改写。'],
  ] as const)('warns in %s that the settings file could not be read, and shows the refusal to save over it', async (lang, title, empty, refusal) => {
    const detail = '/Users/me/config.toml: the file is not valid UTF-8 text';
    const warning = `${detail} (not used: every cleanup item stays locked until the file is fixed or moved away)`;
    installWebview({
      permission_status: granted,
      whitelist_add: () => {
        throw {
          message:
            'Settings were not saved: /Users/me/config.toml could not be read (the file is not valid UTF-8 text). Nothing was written over it; fix the file or move it away, then try again.',
          code: 'settings-not-saved',
          args: ['/Users/me/config.toml', 'the file is not valid UTF-8 text'],
        };
      },
    });
    renderPage(<Root initial={sampleSettings({ whitelist: [], errors: [warning] })} />, lang);
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain(title);
    // The native detail without its English tail: the title and the text say it.
    expect(alert.querySelector('code')?.textContent).toBe(detail);
    expect(screen.getByText(empty)).toBeTruthy();

    const field = screen.getByRole('textbox');
    fireEvent.change(field, { target: { value: '~/Keep' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(screen.getAllByRole('alert')).toHaveLength(2));
    expect(screen.getAllByRole('alert')[1]?.textContent).toContain(refusal);
  });

  it('in Chinese, says why the file could not be read by the code beside the warning, keeping only the file name', () => {
    const warning = '/Users/me/config.toml: TOML parse error at line 3, column 7: expected a value (not used: every cleanup item stays locked until the file is fixed or moved away)';
    installWebview({ permission_status: granted });
    renderPage(
      <Root initial={sampleSettings({ errors: [warning], errorCodes: [{ code: 'syntax', args: ['/Users/me/config.toml', '3', '7', 'expected a value'] }] })} />,
      'zh',
    );
    const alert = screen.getByRole('alert');
    expect(alert.querySelector('code')?.textContent).toBe('/Users/me/config.toml');
    expect(alert.textContent).toContain('/Users/me/config.toml：第 3 行第 7 列有 TOML 语法错误');
    expect(alert.textContent).not.toMatch(/parse error|expected|not used/);
  });

  it('says under an entry that protects nothing why, in the window\'s language, and nothing under the others', () => {
    const settings = sampleSettings({
      whitelist: ['Library/Caches/x', '~/Keep', '~/bad['],
      whitelistWarnings: [
        { code: 'entry-relative', args: ['Library/Caches/x'] },
        { code: 'entry-invalid', args: ['~/bad['] },
      ],
    });
    for (const [lang, relative, invalid] of [
      ['en', 'Not a full path, so it protects nothing: start it with / or ~.', 'Not a valid pattern, so it protects nothing'],
      ['zh', '这不是完整路径，因此不保护任何内容：请以 / 或 ~ 开头。', '这不是有效的匹配模式'],
    ] as const) {
      installWebview({ permission_status: granted });
      const { unmount } = renderPage(<Root initial={settings} />, lang);
      const entries = Array.from(document.querySelectorAll('.whitelist-entry'));
      expect(entries.map((entry) => entry.querySelector('.whitelist-warning')?.textContent ?? '')).toEqual([
        relative,
        '',
        expect.stringContaining(invalid),
      ]);
      unmount();
    }
  });

  it('checks Full Disk Access on arrival and on focus, and keeps the badge when a check fails', async () => {
    let answer: Handler = () => ({ fullDiskAccess: 'denied' });
    const web = installWebview({ permission_status: (args) => answer(args) });
    renderPage(<Root initial={sampleSettings()} />);
    expect(screen.getByText('Checking…')).toBeTruthy();
    expect(await screen.findByText('Needs attention')).toBeTruthy();

    answer = () => {
      throw 'probe failed';
    };
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    expect((await screen.findByRole('alert')).textContent).toContain('probe failed');
    expect(screen.getByText('Needs attention')).toBeTruthy();
    expect(web.argsOf('permission_status')).toHaveLength(2);
  });

  it('leaves out the permission section elsewhere than macOS, and reports a path that cannot be shown', async () => {
    const web = installWebview({
      reveal_path: (args) => {
        throw `${String(args.path)} no longer exists.`;
      },
    });
    renderPage(
      <SettingsPage
        bootstrap={sampleBootstrap({ platform: 'linux' })}
        settings={sampleSettings()}
        onSettingsChange={() => undefined}
        onLanguageChange={() => undefined}
      />,
    );
    expect(screen.queryByText('System permissions')).toBeNull();
    expect(screen.getByText('macOS 15.2 · x86_64 · MacBook Pro (16-inch, 2019)')).toBeTruthy();
    expect(screen.getByText('v0.1.3')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Show History' }));
    await waitFor(() =>
      expect(toastTexts()).toEqual(['toast is-danger: /Users/me/Library/Application Support/palvo/history no longer exists.']),
    );
    expect(web.argsOf('permission_status')).toHaveLength(0);
  });
});
