#!/usr/bin/env python3
"""Journeys through the History page at scale, through the restore of a run
that removed items already in the Trash, and through a run whose record or
whose Trash went while History shows it, in the real window (palvo-e2e over a
fixture home, driven by WebKitWebDriver), at 1220 x 800, once in English and
once in Chinese.

  history_journeys.py PALVO_E2E ARTEFACTS [--only JOURNEY] [--lang en|zh]

Besides each journey's last screen (<journey>-<lang>.png) it keeps a picture
of the states looked at on the way. Needs an X display (xvfb-run).
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import JourneyFailed, by_text, click, format_bytes, main, pick  # noqa: E402

SIZE = (1220, 800)
KB = 4096

# ---------------------------------------------------------------- a run of 100,000 entries

BULK_ENTRIES = 100_000
BULK_ID = '20261214-094107-b1a5'
# The longest the window's thread may be busy at once while History reads,
# shows and scrolls the run, in milliseconds. Reading the whole run on the
# window's thread held it for seconds; this bound catches that on a busy
# machine too. The figure itself is printed: speed is measured by the benches.
STALL_LIMIT_MS = 2000

# Watches the page's thread from now on: the longest delay of a 16 ms timer
# (no task starts while another runs), which is what is held against the
# limit, and the longest gap between two frames, for the record (the view
# draws no frame while the page is still, so an idle page has long gaps too).
PROBE = """
var probe = window.__stallProbe = {frameGap: 0, timerGap: 0};
var lastFrame = performance.now(), lastTick = performance.now();
function frame(now) {
  probe.frameGap = Math.max(probe.frameGap, now - lastFrame);
  lastFrame = now;
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
setInterval(function () {
  var now = performance.now();
  probe.timerGap = Math.max(probe.timerGap, now - lastTick - 16);
  lastTick = now;
}, 16);
"""


def prepare_bulk(fixture):
    """A recorded cleanup of 100,000 cache files, as the program writes one."""
    folder = os.path.join(fixture.state, 'history')
    os.makedirs(folder, exist_ok=True)
    caches = os.path.join(fixture.home, 'Library', 'Caches', 'com.example.bulk')
    trash = os.path.join(fixture.home, '.Trash')
    entries = [{
        'path': f'{caches}/shard-{i // 1000:03d}/item-{i:06d}.cache',
        'kind': 'file',
        'logical': 4000 + i % 97,
        'allocated': 4096,
        'trash_path': f'{trash}/item-{i:06d}.cache',
        'category': 'caches',
        'identity': {'device': 2049, 'inode': 1_000_000 + i, 'type': 'file', 'size': 4000 + i % 97,
                     'modified_ns': 1_765_000_000_000_000_000 + i},
    } for i in range(BULK_ENTRIES)]
    session = {
        'id': BULK_ID, 'started': '2026-12-14T09:41:07+01:00', 'command': 'Palvo · Cleanup', 'mode': 'trash',
        'logical_freed': sum(e['logical'] for e in entries), 'allocated_freed': 4096 * BULK_ENTRIES,
        'removed': BULK_ENTRIES, 'failed': 0, 'entries': entries, 'duration_ms': 48_210, 'restored': False,
    }
    with open(os.path.join(folder, BULK_ID + '.json'), 'w') as out:
        json.dump(session, out, indent=2, ensure_ascii=False)


def stall(window):
    return window.driver.execute_script('return window.__stallProbe;')


def journey_history_bulk(window, fixture, lang):
    window.expect_page('overview', lang)
    window.driver.execute_script(PROBE)
    window.open_page('history', lang)
    # The native side reads the run while the page shows that it is reading.
    window.wait("document.querySelector('.history-card')", 'the run of 100,000 entries', timeout=300)
    # Digits grouped as the window's locale has it.
    count = ''.join(c for c in window.text('.history-count small') if c.isdigit())
    if count != str(BULK_ENTRIES):
        raise JourneyFailed(f'the card counts {window.text(".history-count small")!r}')
    click(window, "document.querySelector('.history-card-head')", 'the card')
    # The list carries the first entries of each run and counts them all.
    head = pick(lang, f'{BULK_ENTRIES} items recorded · the first ', f'{BULK_ENTRIES} 条记录 · 显示前 ')
    window.wait(f"document.querySelector('.history-detail-head') && "
                f"document.querySelector('.history-detail-head').textContent.indexOf({head!r}) === 0",
                'the details head', timeout=120)
    drawn = window.driver.execute_script("return document.querySelectorAll('.history-entry').length;")
    if not 0 < drawn <= 60:
        raise JourneyFailed(f'{drawn} entry rows are in the document')
    window.screenshot(f'history-bulk-open-{lang}')
    # Down the whole list in a few steps, then to its end: every entry can be reached.
    for step in range(1, 5):
        window.driver.execute_script(
            "var box = document.querySelector('.history-entries');"
            f" box.scrollTop = box.scrollHeight * {step} / 4;")
        window.driver.execute_async_script(
            "var done = arguments[0]; requestAnimationFrame(function () { requestAnimationFrame(done); });")
    last = 'item-000039.cache'
    window.wait("Array.from(document.querySelectorAll('.history-entry strong')).some(function (e) {"
                f" return e.title.endsWith({last!r}); }})", 'the last entry listed')
    window.screenshot(f'history-bulk-end-{lang}')
    probe = stall(window)
    print(f'  (longest stall of the page: {probe["timerGap"]:.0f} ms;'
          f' longest gap between frames {probe["frameGap"]:.0f} ms)', flush=True)
    if probe['timerGap'] > STALL_LIMIT_MS:
        raise JourneyFailed(f'the window stalled for {probe["timerGap"]:.0f} ms')


# ---------------------------------------------------------------- items that were already in the Trash

# Files for a real deletion: (path below home, bytes). Whole blocks each.
CACHE_FILES = [
    ('Library/Caches/com.example.editor/index.db', 75 * KB),
    ('Library/Logs/Editor/editor.log', 30 * KB),
]
TRASH_FILES = [
    ('.Trash/old-download.zip', 40 * KB),
    ('.Trash/Screenshot.png', 20 * KB),
]


def prepare_trash_run(fixture):
    for relative, size in CACHE_FILES + TRASH_FILES:
        fixture.write(relative, size)


def journey_history_trash_restore(window, fixture, lang):
    window.expect_page('overview', lang)
    state, view = window.invoke('cleanup_scan', {'jobId': 'trash-run-scan', 'categories': [], 'minAgeDays': None,
                                                 'orphans': False})
    if state != 'ok':
        raise JourneyFailed(f'the scan failed: {view}')
    chosen = [i for i, item in enumerate(view['items'])
              if item['lock'] is None and item['path'].startswith(fixture.home + '/')]
    paths = [view['items'][i]['path'] for i in chosen]
    if not any('/.Trash' in p for p in paths) or not any('/Library/' in p for p in paths):
        raise JourneyFailed(f'the scan offered {paths}')
    # A Trash-mode cleanup of the caches and of what lay in the Trash already.
    state, result = window.invoke('cleanup_delete', {'jobId': 'trash-run-delete', 'scanId': view['scanId'],
                                                     'selected': chosen, 'mode': 'trash'})
    if state != 'ok' or not result['sessionId'] or result['failed']:
        raise JourneyFailed(f'the deletion answered {state} {result}')
    for relative, _ in TRASH_FILES:
        if os.path.exists(os.path.join(fixture.home, relative)):
            raise JourneyFailed(f'{relative} is still in the Trash')
    with open(os.path.join(fixture.state, 'history', result['sessionId'] + '.json')) as f:
        session = json.load(f)
    gone = sum(1 for entry in session['entries'] if entry['trash_path'] is None)
    back = len(session['entries']) - gone
    if gone == 0 or back == 0:
        raise JourneyFailed(f'the run recorded {session["entries"]}')

    window.open_page('history', lang)
    window.wait("document.querySelector('.history-card')", 'the cleanup card')
    click(window, "document.querySelector('.history-card-head')", 'the card')
    window.wait("document.querySelector('.history-entry')", 'the entries')
    labels = window.driver.execute_script(
        "return Array.from(document.querySelectorAll('.history-entry small')).map(function (e) { return e.textContent; });")
    permanent_label = pick(lang, 'removed permanently', '已永久删除')
    if sum(1 for label in labels if label.endswith(permanent_label)) != gone:
        raise JourneyFailed(f'the entries read {labels}')
    window.screenshot(f'history-trash-run-{lang}')

    click(window, by_text('.history-detail-head button', pick(lang, 'Restore all', '全部还原')), 'Restore all')
    window.wait("document.querySelector('.confirm-message')", 'the restore dialog')
    note = pick(lang, f'{gone} item{"s were" if gone != 1 else " was"} already in the Trash and',
                f'其中 {gone} 项原本已在废纸篓中，已被永久删除，无法还原。')
    dialog = window.text('.confirm-note')
    if note not in dialog:
        raise JourneyFailed(f'the dialog reads {dialog!r}')
    window.screenshot(f'history-trash-dialog-{lang}')
    click(window, "document.querySelector('.modal-footer button:last-child:not([disabled])')", 'Restore files')

    were = 'were' if gone != 1 else 'was'
    toast = pick(lang, f'{back} item{"s" if back != 1 else ""} restored · {gone} {were} already in the Trash and {were} removed permanently',
                 f'已还原 {back} 项 · {gone} 项原本已在废纸篓中，已被永久删除')
    window.wait_toast(toast, 'success')
    shown = ' '.join(body for _, body in window.toasts())
    if pick(lang, 'skipped', '跳过') in shown:
        raise JourneyFailed(f'the restore reports a skip: {shown!r}')
    for relative, _ in CACHE_FILES:
        if not os.path.isfile(os.path.join(fixture.home, relative)):
            raise JourneyFailed(f'{relative} was not put back')
    window.wait("document.querySelector('.history-card.is-restored') && !document.querySelector('.history-loading')",
                'the reload')
    # What went for good stays freed after the undo; what came back does not.
    kept = format_bytes(sum(entry['allocated'] for entry in session['entries'] if entry['trash_path'] is None))
    figure = window.text('.history-summary strong')
    if figure != kept:
        raise JourneyFailed(f'the space kept clean reads {figure!r}, expected {kept!r}')
    window.screenshot(f'history-trash-restored-{lang}')


# ---------------------------------------------------------------- a record or a Trash that is gone

def trash_cleanup(window, fixture):
    """A real Trash-mode cleanup of the cache files: the recorded run's id."""
    state, view = window.invoke('cleanup_scan', {'jobId': 'gone-scan', 'categories': [], 'minAgeDays': None,
                                                 'orphans': False})
    if state != 'ok':
        raise JourneyFailed(f'the scan failed: {view}')
    chosen = [i for i, item in enumerate(view['items'])
              if item['lock'] is None and item['path'].startswith(fixture.home + '/Library/')]
    state, result = window.invoke('cleanup_delete', {'jobId': 'gone-delete', 'scanId': view['scanId'],
                                                     'selected': chosen, 'mode': 'trash'})
    if state != 'ok' or not result['sessionId'] or result['failed'] or not result['removed']:
        raise JourneyFailed(f'the deletion answered {state} {result}')
    return result['sessionId']


def prepare_caches(fixture):
    for relative, size in CACHE_FILES:
        fixture.write(relative, size)


def open_restore_dialog(window, lang, opened=False):
    if not opened:
        click(window, "document.querySelector('.history-card-head[aria-expanded=\"false\"]')", 'the card')
    click(window, by_text('.history-detail-head button', pick(lang, 'Restore all', '全部还原')), 'Restore all')
    window.wait("document.querySelector('.confirm-message') && document.querySelector('.confirm-message').textContent"
                ".indexOf(" + repr(pick(lang, 'Counting', '正在统计')) + ") < 0", 'the restore dialog with its count')
    return window.text('.confirm-message')


def restore_is_off(window, lang):
    return window.driver.execute_script(
        "var b = Array.from(document.querySelectorAll('.modal-footer button')).find(function (e) {"
        f" return e.textContent.trim() === {pick(lang, 'Restore files', '还原文件')!r}; }});"
        " return Boolean(b && b.disabled);")


def journey_history_record_gone(window, fixture, lang):
    window.expect_page('overview', lang)
    run_id = trash_cleanup(window, fixture)
    window.open_page('history', lang)
    window.wait("document.querySelector('.history-card')", 'the cleanup card')
    click(window, "document.querySelector('.history-card-head[aria-expanded=\"false\"]')", 'the card')
    window.wait("document.querySelector('.history-entry')", 'the card\'s entries')
    # The run's record goes while History shows its card (another window's pruning, the user).
    for name in os.listdir(os.path.join(fixture.state, 'history')):
        if name.startswith(run_id):
            os.remove(os.path.join(fixture.state, 'history', name))
    message = open_restore_dialog(window, lang, opened=True)
    said = pick(lang, 'The record of this cleanup is gone, so nothing can be restored from it.',
                '这次清理的记录已不存在，无法从中还原任何项目。')
    if message != said:
        raise JourneyFailed(f'the dialog reads {message!r}')
    if not restore_is_off(window, lang):
        raise JourneyFailed('"Restore files" can be pressed for a run whose record is gone')
    # The list is read again: the card of the run whose record went goes too.
    window.wait("!document.querySelector('.history-card')", 'the card of the gone record to go')
    window.screenshot(f'history-record-gone-{lang}')
    # Nothing was put back.
    for relative, _ in CACHE_FILES:
        if os.path.exists(os.path.join(fixture.home, relative)):
            raise JourneyFailed(f'{relative} came back')


def journey_history_record_gone_open(window, fixture, lang):
    window.expect_page('overview', lang)
    run_id = trash_cleanup(window, fixture)
    window.open_page('history', lang)
    window.wait("document.querySelector('.history-card')", 'the cleanup card')
    message = open_restore_dialog(window, lang)
    if not message or pick(lang, 'item', '项') not in message or restore_is_off(window, lang):
        raise JourneyFailed(f'the dialog reads {message!r} with "Restore files" off')
    window.screenshot(f'history-record-gone-open-before-{lang}')
    # The run's record goes while its dialog is open, counted and ready.
    for name in os.listdir(os.path.join(fixture.state, 'history')):
        if name.startswith(run_id):
            os.remove(os.path.join(fixture.state, 'history', name))
    click(window, "document.querySelector('.modal-footer button:last-child:not([disabled])')", 'Restore files')
    said = pick(lang, 'The record of this cleanup is gone, so nothing can be restored from it.',
                '这次清理的记录已不存在，无法从中还原任何项目。')
    window.wait("document.querySelector('.confirm-message') && document.querySelector('.confirm-message').textContent"
                f" === {said!r}", 'the dialog to say the record is gone')
    if not restore_is_off(window, lang):
        raise JourneyFailed('"Restore files" can still be pressed for a run whose record is gone')
    # The list is read again: the card goes.
    window.wait("!document.querySelector('.history-card')", 'the card of the gone record to go')
    shown = window.driver.execute_script('return document.body.textContent;')
    if run_id in shown or 'session named' in shown:
        raise JourneyFailed('the window shows the run\'s internal id')
    if window.toasts():
        raise JourneyFailed(f'a toast came too: {window.toasts()}')
    window.screenshot(f'history-record-gone-open-{lang}')
    for relative, _ in CACHE_FILES:
        if os.path.exists(os.path.join(fixture.home, relative)):
            raise JourneyFailed(f'{relative} came back')


def unknown_trash_journey(window, fixture, lang, spoil, label, counted, said, name):
    """A real Trash-mode cleanup whose Trash `spoil` (given its folder) leaves
    impossible to look at: the card, its rows and the counts say `label`
    (the summary `counted`), none is restorable, and the restore dialog says
    `said(n)` for the run's n Trash entries with "Restore files" off."""
    window.expect_page('overview', lang)
    run_id = trash_cleanup(window, fixture)
    with open(os.path.join(fixture.state, 'history', run_id + '.json')) as f:
        n = sum(1 for entry in json.load(f)['entries'] if entry['trash_path'])
    spoil(os.path.join(fixture.home, '.Trash'))
    window.open_page('history', lang)
    window.wait("document.querySelector('.history-card')", 'the cleanup card')
    figures = window.driver.execute_script(
        "return Array.from(document.querySelectorAll('.history-summary strong')).map(function (e) { return e.textContent; });")
    if figures[1:] != ['1', '0']:
        raise JourneyFailed(f'the summary reads {figures}')
    if window.text('.history-summary-away') != counted:
        raise JourneyFailed(f'the summary says {window.text(".history-summary-away")!r}')
    if window.text('.history-card .status-chip.is-warning') != label:
        raise JourneyFailed(f'the card says {window.text(".history-card .status-chip.is-warning")!r}')
    click(window, "document.querySelector('.history-card-head')", 'the card')
    window.wait("document.querySelector('.history-entry')", 'the entries')
    labels = window.driver.execute_script(
        "return Array.from(document.querySelectorAll('.history-entry small')).map(function (e) { return e.textContent; });")
    if not labels or not all(one.endswith(' · ' + label) for one in labels):
        raise JourneyFailed(f'the entries read {labels}')
    window.screenshot(f'{name}-card-{lang}')
    # The card closes and opens again through open_restore_dialog.
    click(window, "document.querySelector('.history-card-head')", 'the card')
    message = open_restore_dialog(window, lang)
    if message != said(n):
        raise JourneyFailed(f'the dialog reads {message!r}')
    if not restore_is_off(window, lang):
        raise JourneyFailed(f'"Restore files" can be pressed while the Trash cannot be looked at ({name})')
    window.screenshot(f'{name}-dialog-{lang}')


def journey_history_trash_away(window, fixture, lang):
    def spoil(trash):
        # The Trash folder cannot be looked at: it is not there.
        os.rename(trash, trash + '.away')
    unknown_trash_journey(
        window, fixture, lang, spoil, pick(lang, 'Trash away', '废纸篓无法查看'),
        pick(lang, '1 Trash away', '1 条废纸篓无法查看'),
        lambda n: pick(lang, f'The Trash of {n} items cannot be looked at now (is its volume connected?): '
                             'nothing can be restored until it can.',
                       f'现在无法查看 {n} 个项目所在的废纸篓（其所在的卷是否已连接？），在此之前无法还原。'),
        'history-trash-away')


def journey_history_trash_not_folder(window, fixture, lang):
    def spoil(trash):
        # Something other than a folder stands where the Trash was.
        os.rename(trash, trash + '.away')
        with open(trash, 'w') as f:
            f.write('not a folder')
    unknown_trash_journey(
        window, fixture, lang, spoil, pick(lang, 'Trash not a folder', '废纸篓不是文件夹'),
        pick(lang, '1 Trash not a folder', '1 条废纸篓不是文件夹'),
        lambda n: pick(lang, f'The Trash of {n} {"item" if n == 1 else "items"} is not a folder now: '
                             f'{"it stays where it is" if n == 1 else "they stay where they are"}.',
                       f'{n} 个项目所在的废纸篓现在不是文件夹，相应项目会留在原处。'),
        'history-trash-not-folder')


JOURNEYS = {
    'history-bulk': (journey_history_bulk, prepare_bulk, True),
    'history-trash-restore': (journey_history_trash_restore, prepare_trash_run, True),
    'history-record-gone': (journey_history_record_gone, prepare_caches, True),
    'history-trash-away': (journey_history_trash_away, prepare_caches, True),
    'history-record-gone-open': (journey_history_record_gone_open, prepare_caches, True),
    'history-trash-not-folder': (journey_history_trash_not_folder, prepare_caches, True),
}

if __name__ == '__main__':
    sys.exit(main(JOURNEYS, SIZE))
