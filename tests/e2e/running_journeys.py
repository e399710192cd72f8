#!/usr/bin/env python3
"""What goes on is shown as going on, in the real window (palvo-e2e over a
fixture home, driven by WebKitWebDriver), at 1220 x 800, once in English
and once in Chinese:

- overview-held: while a held cleanup runs, Computer overview shows it
  running with its own figures and offers no category card; the busy
  dialog, back on Daily cleanup, still says what was confirmed, and exactly
  that goes;
- history-long: History open through a long run to the Trash shows it as
  still running (no Restore) from its first record, then as its card with
  Restore all;
- restore-count: the restore dialog's button waits until the dialog knows
  what is still in the Trash;
- reload-end: the page loaded anew right as a run ends shows one toast, and
  none after a later reload;
- reload-undo: the page loaded anew during an undo shows the run as
  restoring, with no Restore, then as restored, with the toast of the undo
  (needs the native side's `undo_wait` and the sessions' `restoring`);
- claim-ends: a removal plan made while a held cleanup removes a cache
  inside one of its folders shows that folder locked ("Another cleanup is
  removing it"); when the cleanup ends the plan offers it again, ticked,
  without a new plan.

  running_journeys.py PALVO_E2E ARTEFACTS [--only JOURNEY] [--lang en|zh]

Keeps a picture of each state: running-<journey>-<state>-<lang>.png.
Needs an X display (xvfb-run).
"""
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import JourneyFailed, click, main, pick  # noqa: E402
from cleanup_journeys import Page, cleanup_scan, plan_rows  # noqa: E402
from deletion_journeys import DIALOG, start_held  # noqa: E402
from selenium.webdriver import Keys  # noqa: E402

SIZE = (1220, 800)
BLOCK = 4096
# Cache folders, each one item of its own: a run to the Trash over them takes a while, and so does its undo.
LONG_ITEMS = 1_000
MANY_ITEMS = 3_000
CHIP = "Array.from(document.querySelectorAll('.history-card .status-chip')).map(function (c) { return c.textContent; })"
RESTORE_ALL = "document.querySelector('.history-detail-head button')"


def prepare_small(fixture):
    for n in range(3):
        fixture.write(f'Library/Caches/com.example.app{n}/index.db', (n + 1) * 10 * BLOCK)
    fixture.write('Library/Logs/Editor/editor.log', 6 * BLOCK)


def prepare_items(fixture, count):
    caches = os.path.join(fixture.home, 'Library/Caches')
    for n in range(count):
        folder = os.path.join(caches, f'com.example.item{n:05d}')
        os.makedirs(folder)
        with open(os.path.join(folder, 'data'), 'wb') as out:
            out.write(b'x' * 64)


def prepare_long(fixture):
    prepare_items(fixture, LONG_ITEMS)


def prepare_many(fixture):
    prepare_items(fixture, MANY_ITEMS)


def clean_held(page, fixture):
    """"Clean now" to the Trash, held back by the fixture; answers once its dialog is busy."""
    fixture.hold_deletion(True)
    page.press_text('.floating-actions button', 'Clean now', '立即清理')
    page.window.wait("document.querySelector('.mode-picker .is-active')", 'the confirmation')
    confirm = page.text('Move to Trash', '移入废纸篓')
    page.press_text('.modal-footer button', confirm, confirm)
    page.window.wait(f"{DIALOG} && document.querySelector('.mode-picker button').disabled", 'the busy dialog')


def overview_state(page):
    """[the running deletion's title and figures, category cards shown, checkboxes offered] on Computer overview."""
    return page.driver.execute_script(
        "var s = document.querySelector('.overview-deleting');"
        " return [s ? [s.querySelector('h2').textContent, s.querySelector('.section-title p').textContent] : null,"
        "  document.querySelectorAll('.overview-page .category-card').length,"
        "  document.querySelectorAll('.overview-page [role=\"checkbox\"]').length];")


def journey_overview_held(window, fixture, lang):
    page = Page(window, lang)
    cleanup_scan(page)
    # One row unticked: the run removes what is left chosen, and says so.
    page.press(page.row('~/Library/Caches/com.example.app0'), 'the first cache row')
    clean_held(page, fixture)
    confirmed = window.text('.confirm-message')

    window.keys(Keys.CONTROL, '1')
    window.expect_page('overview', lang)
    window.wait("document.querySelector('.overview-deleting')", 'the running cleanup on Computer overview')
    said, cards, boxes = overview_state(page)
    if said[0] != page.text('Cleaning up', '正在清理') or cards or boxes:
        raise JourneyFailed(f'Computer overview shows {said}, {cards} cards, {boxes} checkboxes while the cleanup runs')
    figures = said[1]
    count, size = (part.strip() for part in confirmed.split('·'))
    if not figures.startswith(f'{count} · {size}'):
        raise JourneyFailed(f'Computer overview says {figures!r}; the dialog said {confirmed!r}')
    page.shot('running-overview-held')

    window.keys(Keys.CONTROL, '2')
    window.expect_page('cleanup', lang)
    window.wait(DIALOG, 'the busy dialog')
    if window.text('.confirm-message') != confirmed:
        raise JourneyFailed(f'the busy dialog now reads {window.text(".confirm-message")!r}, it read {confirmed!r}')
    fixture.hold_deletion(False)
    window.wait("document.querySelector('.result-summary') && !document.querySelector('.modal-backdrop')",
                'the summary', timeout=120)
    caches = os.path.join(fixture.home, 'Library/Caches')
    left = sorted(name for name in os.listdir(caches) if name.startswith('com.example.app'))
    if left != ['com.example.app0']:
        raise JourneyFailed(f'after the cleanup the caches hold {left}; only the unticked one should stay')
    window.keys(Keys.CONTROL, '1')
    window.expect_page('overview', lang)
    if overview_state(page)[0] is not None:
        raise JourneyFailed('Computer overview still shows the cleanup running after its end')


def journey_history_long(window, fixture, lang):
    page = Page(window, lang)
    start_held(page, fixture, 'trash')
    window.keys(Keys.CONTROL, '7')
    window.expect_page('history', lang)
    window.wait("!document.querySelector('.history-loading')", 'the history')
    fixture.hold_deletion(False)
    running = page.text('Still running', '仍在进行')
    window.wait(f"{CHIP}.indexOf({running!r}) >= 0", 'the run shown as still running', timeout=120)
    click(window, "document.querySelector('.history-card-head')", 'the card')
    going = window.driver.execute_script(f"return [{CHIP}, Boolean({RESTORE_ALL})];")
    window.snapshot(os.path.join(window.artefacts, f'running-history-going-{lang}.png'))
    if going != [[running], False]:
        raise JourneyFailed(f'the run going reads {going}: its chips, and whether it offers Restore all')
    window.wait(f"document.querySelector('.history-card') && {CHIP}.indexOf({running!r}) < 0", 'the run ended', timeout=300)
    window.wait(RESTORE_ALL, 'Restore all of the ended run')
    page.shot('running-history-ended')


def journey_restore_count(window, fixture, lang):
    page = Page(window, lang)
    cleanup_scan(page)
    page.clean('trash')
    window.keys(Keys.CONTROL, '7')
    window.expect_page('history', lang)
    window.wait("document.querySelector('.history-card') && !document.querySelector('.history-loading')", 'the run')
    click(window, "document.querySelector('.history-card-head')", 'the card')
    window.wait(RESTORE_ALL, 'Restore all')
    # In the task of the click: the count cannot have come yet.
    before = window.driver.execute_script(
        f"{RESTORE_ALL}.click();"
        " var b = document.querySelector('.modal-footer button:last-child');"
        " return [b ? b.disabled : null, document.querySelector('.confirm-message').textContent];")
    if before != [True, page.text('Counting what is still in the Trash…', '正在统计仍在废纸篓中的项目…')]:
        raise JourneyFailed(f'before its count the dialog reads {before}')
    window.wait("!document.querySelector('.modal-footer button:last-child').disabled", 'the count')
    counted = window.text('.confirm-message')
    if not counted.startswith(page.text('4 items · ', '4 项 · ')):
        raise JourneyFailed(f'the dialog counts {counted!r}')
    page.shot('running-restore-counted')


def journey_reload_end(window, fixture, lang):
    page = Page(window, lang)
    start_held(page, fixture, 'trash')
    cleaned = page.text(' cleaned', '已清理 ')
    # The run ends while the page loads anew.
    fixture.hold_deletion(False)
    window.reload_page()
    window.expect_page('cleanup', lang)
    window.wait_toast(cleaned, 'success', timeout=120)
    seen = 0
    deadline = time.time() + 3
    while time.time() < deadline:
        seen = max(seen, sum(1 for _, body in window.toasts() if cleaned in body))
        time.sleep(0.1)
    if seen != 1:
        raise JourneyFailed(f'{seen} toasts of the cleanup showed')
    page.shot('running-reload-end')
    # Once it has been shown its time, it is not raised again.
    window.wait(f"!Array.from(document.querySelectorAll('.toast')).some(function (t) {{"
                f" return t.textContent.indexOf({cleaned!r}) >= 0; }})", 'the toast to go', timeout=30)
    window.reload_page()
    window.expect_page('cleanup', lang)
    window.wait("document.querySelector('.result-summary')", 'the summary after the second reload')
    time.sleep(1.5)
    if any(cleaned in body for _, body in window.toasts()):
        raise JourneyFailed(f'the toast came back: {window.toasts()}')


def journey_reload_undo(window, fixture, lang):
    page = Page(window, lang)
    cleanup_scan(page)
    page.clean('trash')
    window.keys(Keys.CONTROL, '7')
    window.expect_page('history', lang)
    window.wait("document.querySelector('.history-card') && !document.querySelector('.history-loading')", 'the run')
    click(window, "document.querySelector('.history-card-head')", 'the card')
    click(window, RESTORE_ALL, 'Restore all')
    click(window, "document.querySelector('.modal-footer button:last-child:not([disabled])')", 'Restore files', timeout=120)
    window.reload_page()
    window.expect_page('history', lang)
    restoring = page.text('Restoring…', '正在还原…')
    window.wait(f"{CHIP}.indexOf({restoring!r}) >= 0", 'the run shown as restoring', timeout=30)
    click(window, "document.querySelector('.history-card-head')", 'the card')
    if window.driver.execute_script(f"return Boolean({RESTORE_ALL});"):
        raise JourneyFailed('a run being restored offers Restore all')
    page.shot('running-undo-restoring')
    window.wait("document.querySelector('.history-card.is-restored')", 'the run restored', timeout=300)
    window.wait_toast(page.text(' items restored', '已还原 '), 'success', timeout=30)
    page.shot('running-undo-restored')


# An application whose name is its cache folder's, which holds a browser cache the cleanup lists apart.
CLAIM_APP = 'Applications/Chromium.app'
CLAIM_FOLDER = 'Library/Caches/Chromium'
CLAIM_INNER = 'Library/Caches/Chromium/Default/Profile/Cache/data_1'


def prepare_claim(fixture):
    fixture.write(f'{CLAIM_APP}/Contents/MacOS/Chromium', 20 * BLOCK)
    fixture.write(CLAIM_INNER, 30 * BLOCK)
    fixture.write(f'{CLAIM_FOLDER}/Updater/state.db', 4 * BLOCK)
    fixture.write('Library/Caches/com.example.app0/index.db', 10 * BLOCK)
    with open(fixture.fixture) as f:
        described = json.load(f)
    described['apps'] = [{'name': 'Chromium', 'bundle_id': 'org.chromium.Chromium', 'path': '~/' + CLAIM_APP,
                          'size': 20 * BLOCK, 'running': False}]
    described['leftover_roots'] = [{'path': '~/Library/Caches', 'match_by': 'bundle-id-or-name', 'tag': 'app-caches'}]
    with open(fixture.fixture, 'w') as out:
        json.dump(described, out)


def claim_row(page):
    """[checked, locked, the row's text] of the plan's row of the cache folder."""
    folder = '~/' + CLAIM_FOLDER
    for path, on, locked in plan_rows(page):
        if path == folder:
            text = page.driver.execute_script(
                "var folder = arguments[0]; return Array.from(document.querySelectorAll('.plan-item')).filter(function (r) {"
                " return r.querySelector('.plan-item-copy > span[title]').title === folder; })[0].textContent;", folder)
            return [on, locked, text]
    raise JourneyFailed(f'the plan does not list {folder}: {plan_rows(page)}')


def plan_texts(page):
    """The text of each plan row but the cache folder's."""
    return page.driver.execute_script(
        "var folder = arguments[0]; return Array.from(document.querySelectorAll('.plan-item')).filter(function (r) {"
        " return r.querySelector('.plan-item-copy > span[title]').title !== folder; }).map(function (r) { return r.textContent; });",
        '~/' + CLAIM_FOLDER)


def journey_claim_ends(window, fixture, lang):
    page = Page(window, lang)
    cleanup_scan(page)
    # The folder unticked: the cleanup removes the browser cache inside it, and the folder stays.
    page.press(page.row('~/' + CLAIM_FOLDER), 'the Chromium cache folder row')
    clean_held(page, fixture)

    window.keys(Keys.CONTROL, '3')
    window.expect_page('applications', lang)
    page.press("document.querySelector('.apps-page .page-header-actions button')", 'Find applications')
    page.press("document.querySelector('.app-row')", 'the Chromium row', timeout=60)
    window.wait("document.querySelector('.plan-item')", 'the removal plan', timeout=120)
    on, locked, text = claim_row(page)
    removing = page.text('Another cleanup is removing it', '另一项清理正在移除它')
    if on or not locked or removing not in text:
        raise JourneyFailed(f'while the cleanup runs the folder row is {on=}, {locked=}: {text!r}')
    page.shot('running-claim-locked')
    others = plan_texts(page)

    # The cleanup ends; the plan on the screen follows without a new one.
    fixture.hold_deletion(False)
    folder = '~/' + CLAIM_FOLDER
    window.wait("Array.from(document.querySelectorAll('.plan-item')).some(function (r) {"
                f" return r.querySelector('.plan-item-copy > span[title]').title === {folder!r}"
                " && !r.classList.contains('is-locked') && r.querySelector('.checkbox').getAttribute('aria-checked') === 'true'; })",
                'the folder offered again', timeout=120)
    locked_text = text
    on, locked, text = claim_row(page)
    # Its label, place and category as before; its own notes in place of the claim's.
    if removing in text or not text.startswith(locked_text.split(' · ')[0]):
        raise JourneyFailed(f'the folder row read {locked_text!r} while claimed; now {text!r}')
    # Measured anew: what the cleanup took from the folder is no longer counted.
    sizes = [re.findall(r'[\d.,]+\s*(?:B|KB|MB|GB)', t) for t in (locked_text, text)]
    if not sizes[0] or not sizes[1] or sizes[0][-1] == sizes[1][-1]:
        raise JourneyFailed(f'the folder row read {locked_text!r} while claimed; now {text!r}: not measured anew')
    # Every other row reads as it did.
    if plan_texts(page) != others:
        raise JourneyFailed(f'the other rows read {others}; now {plan_texts(page)}')
    if os.path.exists(os.path.join(fixture.home, CLAIM_INNER)) or not os.path.isdir(os.path.join(fixture.home, CLAIM_FOLDER)):
        raise JourneyFailed('the cleanup did not remove the browser cache alone')
    page.shot('running-claim-offered')


JOURNEYS = {
    'overview-held': (journey_overview_held, prepare_small, True),
    'history-long': (journey_history_long, prepare_long, True),
    'restore-count': (journey_restore_count, prepare_small, True),
    'reload-end': (journey_reload_end, prepare_small, True),
    'reload-undo': (journey_reload_undo, prepare_many, True),
    'claim-ends': (journey_claim_ends, prepare_claim, True),
}

if __name__ == '__main__':
    sys.exit(main(JOURNEYS, SIZE))
