#!/usr/bin/env python3
"""The window while a deletion runs and after it, in the real window
(palvo-e2e over a fixture home, driven by WebKitWebDriver), at 1220 x 800,
once in English and once in Chinese:

- return: a large permanent cleanup keeps showing in its busy dialog, with
  its own mode and the picker fixed, after the user leaves Daily cleanup and
  comes back, until its summary;
- unrecorded: with no history folder to write to, the summary says the run
  could not be recorded and promises no restore;
- cards: Browser caches kept in the Google folder of App caches: the card
  says where they count and what its click changes; unticking a row inside
  the folder and ticking it again brings the folder back;
- overview-unreadable: a settings file that cannot be read shows its banner
  on Computer overview as on the other pages.

  deletion_journeys.py PALVO_E2E ARTEFACTS [--only JOURNEY] [--lang en|zh]

Keeps a picture of each state: deletion-<journey>-<state>-<lang>.png.
Needs an X display (xvfb-run).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import JourneyFailed, main  # noqa: E402
from cleanup_journeys import Page, cleanup_scan, smart_scan  # noqa: E402
from selenium.webdriver import Keys  # noqa: E402

SIZE = (1220, 800)
BLOCK = 4096
# Cache folders of many small files. The deletion is held back while the
# page is switched away and back (the fixture's hold), then runs in full.
BULK_FOLDERS = 3
BULK_FILES = 5_000
DIALOG = "document.querySelector('.modal-backdrop [role=\"dialog\"]')"


def hero(page):
    return page.driver.execute_script(
        "var h = document.querySelector('.scan-result-hero h2'); return h ? h.firstChild.textContent : null;")


def prepare_bulk(fixture):
    caches = os.path.join(fixture.home, 'Library/Caches')
    for n in range(BULK_FOLDERS):
        folder = os.path.join(caches, f'com.example.bulk{n}')
        os.makedirs(folder)
        for f in range(BULK_FILES):
            with open(os.path.join(folder, f'{f:05d}'), 'wb') as out:
                out.write(b'x' * 64)


def journey_return(window, fixture, lang):
    page = Page(window, lang)
    cleanup_scan(page)
    page.press_text('.floating-actions button', 'Clean now', '立即清理')
    window.wait("document.querySelector('.mode-picker .is-active')", 'the confirmation')
    page.press("document.querySelectorAll('.mode-picker button')[1]", 'Permanent')
    fixture.hold_deletion(True)
    page.press_text('.modal-footer button', 'Remove permanently', '永久删除')
    window.wait(f"{DIALOG} && document.querySelector('.mode-picker button').disabled", 'the busy dialog')
    # Away and back while it runs.
    window.keys(Keys.CONTROL, '1')
    window.expect_page('overview', lang)
    window.keys(Keys.CONTROL, '2')
    window.expect_page('cleanup', lang)
    state = page.driver.execute_script(
        f"var d = {DIALOG}; if (!d) return document.querySelector('.result-summary') ? 'summary' : 'nothing';"
        " var b = Array.from(d.querySelectorAll('.mode-picker button'));"
        " return [b.map(function (e) { return [e.classList.contains('is-active'), e.disabled]; }),"
        "  d.querySelector('.modal-footer .is-danger').textContent];")
    if state == 'summary':
        raise JourneyFailed('the deletion ended while it was held back')
    if state == 'nothing':
        raise JourneyFailed('back on Daily cleanup while the deletion runs, the page shows neither it nor its summary')
    picker, confirm = state
    if picker != [[False, True], [True, True]]:
        raise JourneyFailed(f'the busy dialog shows the picker as {picker}, expected Permanent chosen and both fixed')
    if confirm != page.text('Remove permanently', '永久删除'):
        raise JourneyFailed(f'the busy dialog confirms {confirm!r}')
    live = page.driver.execute_script(
        "return Array.from(document.querySelectorAll('.scan-result-actions button, .floating-actions .is-primary'))"
        ".filter(function (b) { return !b.disabled; }).map(function (b) { return b.textContent; });")
    if live:
        raise JourneyFailed(f'while the deletion runs the page offers {live}')
    page.shot('deletion-return-busy')
    fixture.hold_deletion(False)
    window.wait("document.querySelector('.result-summary') && !document.querySelector('.modal-backdrop')",
                'the summary', timeout=300)
    left = [name for name in os.listdir(os.path.join(fixture.home, 'Library/Caches')) if name.startswith('com.example.bulk')]
    if left:
        raise JourneyFailed(f'{len(left)} cache folders are still there')
    page.shot('deletion-return-summary')


def prepare_unrecorded(fixture):
    fixture.write('Library/Caches/com.example.editor/index.db', 20 * BLOCK)
    # A file where the history folder should be: no run can be written.
    with open(os.path.join(fixture.state, 'history'), 'w') as out:
        out.write('not a folder\n')


def journey_unrecorded(window, fixture, lang):
    page = Page(window, lang)
    cleanup_scan(page)
    page.clean('trash')
    summary = page.window.text('.result-summary')
    said = page.text('Palvo could not record this cleanup in History', 'Palvo 未能将此次清理记入历史记录')
    if said not in summary or page.text('can still be restored', '可在历史记录中还原') in summary:
        raise JourneyFailed(f'the summary reads {summary!r}')
    if 'is-warning' not in page.driver.execute_script("return document.querySelector('.result-summary').className;"):
        raise JourneyFailed('the summary of an unrecorded run is not in its warning state')
    toast = page.driver.execute_script("var t = document.querySelector('.toast'); return t ? [t.className, t.textContent] : null;")
    if not toast or 'is-warning' not in toast[0]:
        raise JourneyFailed(f'the toast reads {toast}')
    page.shot('deletion-unrecorded')


GOOGLE = 'Library/Caches/Google'
CHROME = [f'{GOOGLE}/Chrome/Default/Service Worker/Cache/{name}' for name in ('a', 'b', 'c')]


def prepare_cards(fixture):
    for relative in CHROME:
        fixture.write(os.path.join(relative, 'data'), 100 * BLOCK)
    fixture.write(f'{GOOGLE}/Other/state', 10 * BLOCK)
    fixture.write('Library/Caches/com.example.editor/index.db', 50 * BLOCK)


def journey_cards(window, fixture, lang):
    page = Page(window, lang)
    cleanup_scan(page)
    before = hero(page)
    browsers = page.driver.execute_script(
        "return Array.from(document.querySelectorAll('.page .category-card')).map(function (c) {"
        " return [c.querySelector('strong').textContent, c.querySelector('.category-size').textContent,"
        "  (c.querySelector('.category-note') || {}).textContent || '']; });")
    name = page.text('Browser caches', '浏览器缓存')
    row = [entry for entry in browsers if entry[0] == name]
    if not row:
        raise JourneyFailed(f'no Browser caches card: {browsers}')
    _, size, note = row[0]
    inside = page.text('Inside App caches, and counted there.', '位于应用缓存中，并计入该类别。')
    takes = page.text('Unchecking takes', '取消勾选将从已选内容中减去')
    if size != '0 B' or inside not in note or takes not in note:
        raise JourneyFailed(f'the Browser caches card reads {size!r}, {note!r}')
    page.shot('deletion-cards', top='.category-grid')
    # Untick a row inside the Google folder, then tick it again: the selection is as before.
    inner = page.row('~/' + CHROME[0])
    page.press(f"{inner}.querySelector('.checkbox')", 'the inner row')
    window.wait(f"!{inner}.classList.contains('is-selected')", 'the row unticked')
    if hero(page) == before:
        raise JourneyFailed('unticking a row inside the chosen folder changed nothing')
    page.press(f"{inner}.querySelector('.checkbox')", 'the inner row')
    window.wait(f"{inner}.classList.contains('is-selected')", 'the row ticked again')
    if hero(page) != before:
        raise JourneyFailed(f'after unticking and ticking again the selection reads {hero(page)!r}, before {before!r}')
    folder = page.row('~/' + GOOGLE)
    if not page.driver.execute_script(f"return {folder}.classList.contains('is-selected');"):
        raise JourneyFailed('the Google folder stayed out after the row inside it was ticked again')
    page.shot('deletion-cards-again', top='.cleanup-list-panel')


def prepare_unreadable(fixture):
    # A settings file that cannot be read cannot name the language: the environment does.
    env = fixture.env
    fixture.env = lambda: {**env(), 'PALVO_LANG': fixture.lang}
    fixture.write('Library/Caches/com.example.editor/index.db', 12 * BLOCK)
    with open(os.path.join(fixture.config, 'config.toml'), 'a') as out:
        out.write('whitelist = [\n')  # never closed


def journey_unreadable(window, fixture, lang):
    page = Page(window, lang)
    window.expect_page('overview', lang)
    banner = page.text('Palvo could not read your settings file.', 'Palvo 无法读取您的设置文件。')
    window.wait(f"document.querySelector('.overview-page .settings-warning') &&"
                f" document.querySelector('.overview-page .settings-warning').textContent.indexOf({banner!r}) >= 0",
                'the settings banner on Computer overview')
    smart_scan(page)
    page.shot('deletion-overview-unreadable')


JOURNEYS = {
    'return': (journey_return, prepare_bulk, True),
    'unrecorded': (journey_unrecorded, prepare_unrecorded, True),
    'cards': (journey_cards, prepare_cards, True),
    'overview-unreadable': (journey_unreadable, prepare_unreadable, True),
}

if __name__ == '__main__':
    sys.exit(main(JOURNEYS, SIZE))
