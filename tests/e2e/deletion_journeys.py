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
  on Computer overview as on the other pages;
- reload-running: the page loaded anew while a held permanent cleanup runs
  shows it busy in its dialog with its mode, then its summary and toast;
- reload-summary: the page loaded anew after a summary (its toast shown its
  time) shows it again, without a second toast;
- language-during: the language changed while a cleanup runs: its toast
  speaks the new one;
- unrecorded-permanent: a permanent cleanup History could not record takes
  the warning state and says so, in the summary and in its toast.

  deletion_journeys.py PALVO_E2E ARTEFACTS [--only JOURNEY] [--lang en|zh]

Keeps a picture of each state: deletion-<journey>-<state>-<lang>.png.
Needs an X display (xvfb-run).
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import JourneyFailed, main, pick  # noqa: E402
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


def busy_dialog(page):
    """The busy dialog's picker ([active, disabled] per mode) and confirm label, or None without a dialog."""
    return page.driver.execute_script(
        f"var d = {DIALOG}; if (!d) return null;"
        " var b = Array.from(d.querySelectorAll('.mode-picker button'));"
        " return [b.map(function (e) { return [e.classList.contains('is-active'), e.disabled]; }),"
        "  d.querySelector('.modal-footer .is-danger').textContent];")


def offered(page):
    """The page's clean and scan buttons that take a click."""
    return page.driver.execute_script(
        "return Array.from(document.querySelectorAll('.scan-result-actions button, .floating-actions .is-primary,"
        " .page-header-actions button')).filter(function (b) { return !b.disabled; }).map(function (b) { return b.textContent; });")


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
    state = busy_dialog(page)
    if state is None:
        if window.text('.result-summary'):
            raise JourneyFailed('the deletion ended while it was held back')
        raise JourneyFailed('back on Daily cleanup while the deletion runs, the page shows neither it nor its summary')
    picker, confirm = state
    if picker != [[False, True], [True, True]]:
        raise JourneyFailed(f'the busy dialog shows the picker as {picker}, expected Permanent chosen and both fixed')
    if confirm != page.text('Remove permanently', '永久删除'):
        raise JourneyFailed(f'the busy dialog confirms {confirm!r}')
    live = offered(page)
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
    # A run to the Trash that History cannot record moves nothing: nothing it
    # moved could be listed or put back. The page says why, in the banner and
    # beside the results, as it says every failed deletion.
    page = Page(window, lang)
    cleanup_scan(page)
    page.press_text('.floating-actions button', 'Clean now', '立即清理')
    window.wait("document.querySelector('.mode-picker .is-active')", 'the confirmation')
    page.press_text('.modal-footer button', 'Move to Trash', '移入废纸篓')
    said = page.text('History could not be written, so nothing was moved to the Trash',
                     '无法写入历史记录，因此没有任何项目被移入废纸篓')
    window.wait(f"!document.querySelector('.modal-backdrop') && Array.from(document.querySelectorAll('.inline-error, .error-banner'))"
                f".some(function (e) {{ return e.textContent.indexOf({said!r}) >= 0; }})", 'the refusal', timeout=120)
    shown = page.driver.execute_script(
        "return Array.from(document.querySelectorAll('.inline-error, .error-banner')).map(function (e) { return e.textContent; });")
    if not shown or any(said not in text for text in shown):
        raise JourneyFailed(f'the page says {shown}')
    if page.driver.execute_script("return !!document.querySelector('.result-summary');"):
        raise JourneyFailed('a summary is shown for a run that moved nothing')
    if not os.path.exists(os.path.join(fixture.home, 'Library/Caches/com.example.editor/index.db')):
        raise JourneyFailed('the chosen cache folder left although nothing could be recorded')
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


def start_held(page, fixture, mode):
    """Scans and confirms a cleanup in `mode` that the fixture holds back; answers once its dialog is busy."""
    cleanup_scan(page)
    page.press_text('.floating-actions button', 'Clean now', '立即清理')
    page.window.wait("document.querySelector('.mode-picker .is-active')", 'the confirmation')
    page.press(f"document.querySelectorAll('.mode-picker button')[{['trash', 'permanent'].index(mode)}]", mode)
    fixture.hold_deletion(True)
    confirm = page.text('Move to Trash', '移入废纸篓') if mode == 'trash' else page.text('Remove permanently', '永久删除')
    page.press_text('.modal-footer button', confirm, confirm)
    page.window.wait(f"{DIALOG} && document.querySelector('.mode-picker button').disabled", 'the busy dialog')


def prepare_reload(fixture):
    for n in range(3):
        fixture.write(f'Library/Caches/com.example.app{n}/index.db', 10 * BLOCK)


def journey_reload_running(window, fixture, lang):
    page = Page(window, lang)
    start_held(page, fixture, 'permanent')
    chosen = hero(page)
    window.reload_page()
    window.expect_page('cleanup', lang)
    window.wait(DIALOG, 'the busy dialog after the reload')
    state = busy_dialog(page)
    if state != [[[False, True], [True, True]], page.text('Remove permanently', '永久删除')]:
        raise JourneyFailed(f'after the reload the dialog reads {state}, expected Permanent chosen and both fixed')
    if hero(page) != chosen:
        raise JourneyFailed(f'after the reload the scan shows {hero(page)!r} chosen, before {chosen!r}')
    live = offered(page)
    if live:
        raise JourneyFailed(f'after the reload the page offers {live} while the deletion runs')
    page.shot('deletion-reload-busy')
    fixture.hold_deletion(False)
    window.wait("document.querySelector('.result-summary') && !document.querySelector('.modal-backdrop')",
                'the summary after the reload', timeout=120)
    window.wait_toast(page.text(' cleaned', '已清理 '), 'success')
    left = [name for name in os.listdir(os.path.join(fixture.home, 'Library/Caches')) if name.startswith('com.example.app')]
    if left:
        raise JourneyFailed(f'{left} are still there')
    page.shot('deletion-reload-summary')


def journey_reload_summary(window, fixture, lang):
    page = Page(window, lang)
    cleanup_scan(page)
    page.clean('trash')
    window.wait_toast(page.text(' cleaned', '已清理 '), 'success')
    before = [window.text('.result-summary h2'), window.text('.result-summary p')]
    # The toast counts as seen once it has stayed its time: a reload before then raises it again.
    window.wait("!document.querySelector('.toast')", 'the toast to go', timeout=30)
    window.reload_page()
    window.expect_page('cleanup', lang)
    window.wait("document.querySelector('.result-summary')", 'the summary after the reload')
    after = [window.text('.result-summary h2'), window.text('.result-summary p')]
    if after != before:
        raise JourneyFailed(f'after the reload the summary reads {after}, before {before}')
    time.sleep(1.5)
    if window.toasts():
        raise JourneyFailed(f'the reload raised the toast again: {window.toasts()}')
    page.shot('deletion-reload-after-summary')
    # Leaving the summary forgets it: another reload shows the empty page.
    page.press_text('.result-actions button', 'Scan again', '再次扫描')
    window.wait("document.querySelector('.cleanup-row') || document.querySelector('.empty-state')", 'the new scan', timeout=120)
    window.reload_page()
    window.expect_page('cleanup', lang)
    window.wait("document.querySelector('.empty-state')", 'the empty page')
    if window.text('.result-summary'):
        raise JourneyFailed('a summary that was left came back after a reload')


def journey_language_during(window, fixture, lang):
    page = Page(window, lang)
    start_held(page, fixture, 'trash')
    # The busy dialog holds the pointer; the page's shortcut leads away.
    window.keys(Keys.CONTROL, '8')
    window.expect_page('settings', lang)
    other = 'zh' if lang == 'en' else 'en'
    page.press(page.with_text('.language-picker button strong', pick(other, 'English', '简体中文')), 'the other language')
    window.wait(f"document.documentElement.lang === {pick(other, 'en', 'zh-CN')!r}", 'the language to switch')
    fixture.hold_deletion(False)
    said = pick(other, ' cleaned', '已清理 ')
    window.wait_toast(said, 'success', timeout=120)
    stale = [body for _, body in window.toasts() if pick(lang, ' cleaned', '已清理 ') in body]
    if stale:
        raise JourneyFailed(f'a toast speaks the language left: {stale}')
    window.screenshot(f'deletion-language-during-{lang}')


def prepare_unrecorded_permanent(fixture):
    prepare_unrecorded(fixture)
    with open(os.path.join(fixture.config, 'config.toml'), 'a') as out:
        out.write('delete_mode = "permanent"\n')


def journey_unrecorded_permanent(window, fixture, lang):
    page = Page(window, lang)
    cleanup_scan(page)
    page.clean('permanent')
    summary = window.text('.result-summary')
    said = page.text('Palvo could not record this cleanup in History', 'Palvo 未能将此次清理记入历史记录')
    if said not in summary:
        raise JourneyFailed(f'the summary reads {summary!r}')
    if 'is-warning' not in page.driver.execute_script("return document.querySelector('.result-summary').className;"):
        raise JourneyFailed('the summary of an unrecorded permanent run is not in its warning state')
    eyebrow = window.text('.result-eyebrow')
    if eyebrow != page.text('Cleanup finished with problems', '清理已完成，但有问题'):
        raise JourneyFailed(f'the summary is headed {eyebrow!r}')
    window.wait_toast(page.text('not recorded in History', '未记入历史记录'), 'warning')
    if os.path.exists(os.path.join(fixture.home, 'Library/Caches/com.example.editor')):
        raise JourneyFailed('the chosen cache folder is still there')
    page.shot('deletion-unrecorded-permanent')


JOURNEYS = {
    'return': (journey_return, prepare_bulk, True),
    'unrecorded': (journey_unrecorded, prepare_unrecorded, True),
    'cards': (journey_cards, prepare_cards, True),
    'overview-unreadable': (journey_unreadable, prepare_unreadable, True),
    'reload-running': (journey_reload_running, prepare_reload, True),
    'reload-summary': (journey_reload_summary, prepare_reload, True),
    'language-during': (journey_language_during, prepare_reload, True),
    'unrecorded-permanent': (journey_unrecorded_permanent, prepare_unrecorded_permanent, True),
}

if __name__ == '__main__':
    sys.exit(main(JOURNEYS, SIZE))
