#!/usr/bin/env python3
"""Journeys of protections that must hold when the program cannot read what
the user protected, in the real window (palvo-e2e over a fixture home, driven
by WebKitWebDriver), at 1220 x 800, once in English and once in Chinese:

- latin1-settings: a settings file holding one Latin-1 byte. Daily
  cleanup warns that it could not be read and locks every item, saying why;
  adding a protection on the Settings page is refused and the file keeps
  every byte, its entries included. In Chinese, the warnings and the refusal
  show no English word beside the file's name.
- exact-name: a folder whose name ends in a space is protected through the
  page under its exact name, and the cleanup then locks it as the user's.
- trailing-slash: a protection written by hand with a trailing slash, as a
  shell's completion writes it, locks its folder in Daily cleanup as the
  user's; the folder beside it stays free.

  protection_journeys.py PALVO_E2E ARTEFACTS [--only JOURNEY] [--lang en|zh]

Needs an X display (xvfb-run).
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import JourneyFailed, by_text, click, main, pick  # noqa: E402

SIZE = (1220, 800)
BLOCK = 4096

# Cache folders of the fixture home, one file each.
CACHES = ['Library/Caches/com.example.editor/index.db', 'Library/Caches/com.example.viewer/blob.bin']
ODD = 'Library/Caches/com.keep '  # a folder whose name ends in a space


def write_caches(fixture):
    for relative in CACHES:
        fixture.write(relative, 8 * BLOCK)


def speak(fixture):
    """The window's language from the environment: a settings file that cannot
    be read cannot name it."""
    env = fixture.env
    fixture.env = lambda: {**env(), 'PALVO_LANG': fixture.lang}


def config_path(fixture):
    return os.path.join(fixture.config, 'config.toml')


def config_bytes(fixture):
    with open(config_path(fixture), 'rb') as f:
        return f.read()


def cleanup_rows(window):
    """The result rows: [path as shown, checked, locked, note]."""
    return window.driver.execute_script(
        "return Array.from(document.querySelectorAll('.cleanup-row')).map(function (r) {"
        " var note = r.querySelector('.cleanup-row-note');"
        " return [r.querySelector('.cleanup-row-path').title, r.classList.contains('is-selected'),"
        "  r.classList.contains('is-locked'), note ? note.textContent : '']; });")


def cleanup_scan(window, lang):
    window.open_page('cleanup', lang)
    click(window, by_text('.empty-state button', pick(lang, 'Scan for junk', '扫描系统垃圾')), 'Scan for junk', center=True)
    window.wait("document.querySelector('.cleanup-row') && !document.querySelector('.cleanup-page .progress-card')",
                'the results', timeout=120)
    return cleanup_rows(window)


def add_protection(window, lang, text):
    window.open_page('settings', lang)
    window.type('.whitelist-add input', text)
    click(window, by_text('.whitelist-add button', pick(lang, 'Add', '添加')), 'Add')


# ---------------------------------------------------------------- a settings file that cannot be read

LATIN1 = (b'desktop_setup_reviewed = true\n'
          b'# r\xe9sum\xe9 folders stay\n'  # Latin-1, not UTF-8
          b'whitelist = ["~/Library/Caches/com.example.editor", "~/Documents/Taxes"]\n')


# Names that stay as they are in the Chinese window.
NAMES = {'Palvo', 'UTF', 'TOML'}


def expect_no_english(text, fixture, where):
    words = [word for word in re.findall(r'[A-Za-z]{2,}', text.replace(config_path(fixture), ''))
             if word not in NAMES]
    if words:
        raise JourneyFailed(f'{where} shows English words {words}: {text!r}')


def prepare_latin1(fixture):
    write_caches(fixture)
    with open(config_path(fixture), 'wb') as out:
        out.write(LATIN1)
    speak(fixture)


def journey_unreadable_settings(window, fixture, lang):
    rows = cleanup_scan(window, lang)
    warning = window.text('.cleanup-page .settings-warning')
    title = pick(lang, 'Palvo could not read your settings file.', 'Palvo 无法读取您的设置文件。')
    if title not in warning or config_path(fixture) not in warning:
        raise JourneyFailed(f'the cleanup page warns {warning!r}')
    if lang == 'zh':
        expect_no_english(warning, fixture, 'the cleanup page\'s warning')
    reason = pick(lang, 'Locked: the settings file could not be read', '已锁定：无法读取设置文件')
    if len(rows) < len(CACHES) or any(on or not locked or note != reason for _, on, locked, note in rows):
        raise JourneyFailed(f'the rows read {rows}, expected every one unchecked, locked, {reason!r}')
    if window.driver.execute_script(
            "return Array.from(document.querySelectorAll('.floating-actions button'))"
            ".some(function (b) { return !b.disabled && /Clean now|立即清理/.test(b.textContent); });"):
        raise JourneyFailed('"Clean now" is offered with every item locked')
    window.screenshot(f'protection-latin1-cleanup-{lang}')

    add_protection(window, lang, os.path.join(fixture.home, 'Pictures'))
    window.wait("document.querySelector('.settings-page .inline-error')", 'the refusal')
    refusal = window.text('.settings-page .inline-error')
    if pick(lang, 'Settings were not saved', '设置未保存') not in refusal or config_path(fixture) not in refusal:
        raise JourneyFailed(f'the refusal reads {refusal!r}')
    settings_warning = window.text('.settings-page .settings-warning')
    if pick(lang, 'Palvo could not read your settings file.', 'Palvo 无法读取您的设置文件。') not in settings_warning:
        raise JourneyFailed('the settings page does not warn')
    if lang == 'zh':
        expect_no_english(settings_warning, fixture, 'the settings page\'s warning')
        expect_no_english(refusal, fixture, 'the refusal')
    # The last screen: the warning above the refusal.
    window.driver.execute_script("document.querySelector('.settings-page').scrollIntoView({block: 'start'});")
    if config_bytes(fixture) != LATIN1:
        raise JourneyFailed(f'the settings file changed: {config_bytes(fixture)!r}')
    if os.path.exists(config_path(fixture) + '.bak'):
        raise JourneyFailed('a backup was written: the file was saved over')
    for relative in CACHES:
        if not os.path.exists(os.path.join(fixture.home, relative)):
            raise JourneyFailed(f'{relative} is gone')


# ---------------------------------------------------------------- a name ending in a space

def prepare_exact_name(fixture):
    write_caches(fixture)
    fixture.write(ODD + '/keep.db', 8 * BLOCK)


def journey_exact_name(window, fixture, lang):
    add_protection(window, lang, '~/' + ODD)
    window.wait_toast(pick(lang, 'Protection added', '已添加保护'), 'success')
    stored = config_bytes(fixture).decode()
    if f'whitelist = ["~/{ODD}"]' not in stored:
        raise JourneyFailed(f'the settings file holds {stored!r}')
    rows = cleanup_scan(window, lang)
    mine = [row for row in rows if row[0] == '~/' + ODD]
    reason = pick(lang, 'Protected by you', '已加入保护名单')
    if len(mine) != 1 or mine[0][1] or not mine[0][2] or mine[0][3] != reason:
        raise JourneyFailed(f'the rows read {rows}, expected ~/{ODD} unchecked and locked as {reason!r}')
    others = [row for row in rows if row[0] != '~/' + ODD]
    if not others or any(locked for _, _, locked, _ in others):
        raise JourneyFailed(f'the other rows read {others}, expected them free')
    window.screenshot(f'protection-exact-name-{lang}')


# ---------------------------------------------------------------- a protection written with a trailing slash

SLASHED = 'Library/Caches/com.example.editor'


def prepare_trailing_slash(fixture):
    write_caches(fixture)
    with open(config_path(fixture), 'a') as out:
        out.write(f'whitelist = ["~/{SLASHED}/"]\n')


def journey_trailing_slash(window, fixture, lang):
    rows = cleanup_scan(window, lang)
    mine = [row for row in rows if row[0] == '~/' + SLASHED]
    reason = pick(lang, 'Protected by you', '已加入保护名单')
    if len(mine) != 1 or mine[0][1] or not mine[0][2] or mine[0][3] != reason:
        raise JourneyFailed(f'the rows read {rows}, expected ~/{SLASHED} once, unchecked and locked as {reason!r}')
    others = [row for row in rows if row[0] != '~/' + SLASHED]
    if not others or any(locked for _, _, locked, _ in others):
        raise JourneyFailed(f'the other rows read {others}, expected them free')
    window.driver.execute_script(
        "var rows = Array.from(document.querySelectorAll('.cleanup-row'));"
        "var row = rows.find(function (r) { return r.classList.contains('is-locked'); });"
        "if (row) row.scrollIntoView({block: 'center'});")
    window.screenshot(f'protection-trailing-slash-{lang}')


JOURNEYS = {
    'latin1-settings': (journey_unreadable_settings, prepare_latin1, True),
    'exact-name': (journey_exact_name, prepare_exact_name, True),
    'trailing-slash': (journey_trailing_slash, prepare_trailing_slash, True),
}

if __name__ == '__main__':
    sys.exit(main(JOURNEYS, SIZE))
