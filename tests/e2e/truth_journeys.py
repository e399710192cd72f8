#!/usr/bin/env python3
"""Journeys that hold the window to its figures and promises, in the real
window at 1220 x 800, once in English and once in Chinese, over a fixture home
whose items nest across categories (a Google folder in ~/Library/Caches holding
Chrome's Cache_Data, pip's cache holding http-v2) and with two items in
~/.Trash:

- figures: Computer overview's total, the Daily cleanup hero, the category
  cards' sum, the selection bar, the dialog and the summary agree to the byte
  as the page writes them; a deselected inner row takes its holder out of the
  selection with a note, survives on disk, and the deletion itself refuses the
  holder when it is asked to remove it; Trash-mode removal announces the
  Trash items as removed permanently and the summary restores only the rest.
- chinese-walk (Chinese only): smart scan, Daily cleanup and its removal, Deep
  Clean and a forced removal, an uninstall plan and the uninstall, then History
  with each of the three runs opened, show no English word outside paths,
  names, ids, units and versions.

  truth_journeys.py PALVO_E2E ARTEFACTS [--only JOURNEY] [--lang en|zh]

Needs an X display (xvfb-run) and git.
"""
import os
import re
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import JourneyFailed, main  # noqa: E402
from cleanup_journeys import (BLOCK, MODULES, SIZE, Page, deep_scan, format_bytes, prepare_app,  # noqa: E402
                              prepare_project, smart_scan)

GOOGLE = 'Library/Caches/Google'
CACHE_DATA = f'{GOOGLE}/Chrome/Default/Cache/Cache_Data'
PIP = 'Library/Caches/pip'
HTTP = f'{PIP}/http-v2'

FILES = {
    f'{CACHE_DATA}/data_0': 40 * BLOCK,
    f'{GOOGLE}/other.bin': 10 * BLOCK,
    f'{HTTP}/a.bin': 20 * BLOCK,
    f'{PIP}/selfcheck.json': 2 * BLOCK,
    'Library/Caches/com.example.editor/index.db': 15 * BLOCK,
    'Library/Logs/Editor/editor.log': 30 * BLOCK,
    '.Trash/old.bin': 8 * BLOCK,
    '.Trash/older/notes.txt': 5 * BLOCK,
}


def prepare_nested(fixture):
    for relative, size in FILES.items():
        fixture.write(relative, size)


def key(path):
    parts = [part.lower() for part in path.split('/') if part not in ('', '.')]
    return tuple(parts)


def outermost(items):
    """The chosen items that lie inside no other chosen item (the core's rule, folded case)."""
    keys = [key(item['path']) for item in items]
    taken = set(keys)
    return [item for item, k in zip(items, keys) if not any(k[:n] in taken for n in range(1, len(k)))]


def scan_items(window):
    """The items of a fresh cleanup scan, as the page gets them."""
    # A fresh id each time: an id that still names a kept scan is refused.
    status, view = window.invoke('cleanup_scan', {'jobId': f'truth-probe-{uuid.uuid4()}', 'categories': [],
                                                  'minAgeDays': None, 'orphans': False})
    if status != 'ok':
        raise JourneyFailed(f'the probing scan failed: {view}')
    return view


def hero_size(page):
    return page.driver.execute_script("var h = document.querySelector('.scan-result-hero h2');"
                                      " return h.firstChild.textContent;").strip()


def bar_size(page):
    return page.window.text('.floating-action strong')


def card_sizes(page, scope):
    return page.driver.execute_script(
        "return Array.from(document.querySelectorAll(arguments[0] + ' .category-card')).map(function (c) {"
        " return c.querySelector('.category-size').textContent; });", scope)


def dialog(page):
    """Opens the confirmation and answers its message and note."""
    page.press_text('.floating-actions button', 'Clean now', '立即清理')
    page.window.wait("document.querySelector('.mode-picker .is-active')", 'the confirmation')
    return page.window.text('.confirm-message'), page.window.text('.confirm-note')


def journey_figures(window, fixture, lang):
    page = Page(window, lang)
    smart_scan(page)
    view = scan_items(window)
    items = view['items']
    chosen = [item for item in items if item['selected'] and item['lock'] is None]
    kept = outermost(chosen)
    total = sum(item['onDisk'] for item in kept)
    written = format_bytes(total)
    if view['totalSelected'] != total:
        raise JourneyFailed(f'the core counts {view["totalSelected"]} selected, the rule {total}')
    # Overview: the found total and the cards.
    found = page.window.text('.overview-hero h2')
    if found != page.text(f'{written} found safely.', f'安全发现 {written} 可清理空间。'):
        raise JourneyFailed(f'Overview reads {found!r}, expected {written}')
    # A category whose items all lie inside another category's item adds 0 B.
    by_category = {item['category']: 0 for item in chosen}
    for item in kept:
        by_category[item['category']] = by_category.get(item['category'], 0) + item['onDisk']
    overview_cards = card_sizes(page, '.overview-page')
    if sorted(overview_cards) != sorted(format_bytes(n) for n in by_category.values()):
        raise JourneyFailed(f'the Overview cards read {overview_cards}, expected {by_category}')
    page.shot('truth-overview')

    # Daily cleanup: hero, cards, bar and the inner rows marked as inside.
    page.press("document.querySelector('.overview-hero .hero-actions .is-primary')", 'Choose what to clean')
    window.expect_page('cleanup', lang)
    window.wait("document.querySelector('.cleanup-row')", 'the rows')
    if hero_size(page) != written or bar_size(page) != written:
        raise JourneyFailed(f'hero {hero_size(page)!r} and bar {bar_size(page)!r}, expected {written}')
    cards = card_sizes(page, '.page')
    if sorted(cards) != sorted(overview_cards):
        raise JourneyFailed(f'the Daily cleanup cards read {cards}, Overview {overview_cards}')
    inside = page.driver.execute_script(
        "return Array.from(document.querySelectorAll('.cleanup-row')).filter(function (r) {"
        " return r.querySelector('[data-nesting=\"inside\"]'); }).map(function (r) {"
        " return r.querySelector('.cleanup-row-path').title; });")
    held = sorted('~/' + item['path'][len(fixture.home) + 1:] for item in items if item not in outermost(items))
    if sorted(inside) != held or '~/' + CACHE_DATA not in held or '~/' + HTTP not in held:
        raise JourneyFailed(f'rows marked inside another: {inside}')
    count = len(chosen)
    message, _ = dialog(page)
    if message != page.text(f'{count} items · {written}', f'{count} 项 · {written}'):
        raise JourneyFailed(f'the dialog reads {message!r}, expected {count} items · {written}')
    page.shot('truth-dialog-all')
    page.press_text('.modal-footer button', 'Keep files', '保留文件')
    window.wait("!document.querySelector('.modal-backdrop')", 'the dialog to close')

    # Deselecting Chrome's Cache_Data takes the Google folder out, with a note.
    page.press(page.row('~/' + CACHE_DATA), 'the Cache_Data row')
    window.wait(f"!{page.row('~/' + GOOGLE)}.classList.contains('is-selected')", 'the Google folder to leave')
    note = page.driver.execute_script(f"return {page.row('~/' + GOOGLE)}.querySelector('[data-nesting=\"holds-kept\"]').textContent;")
    if '~/' + CACHE_DATA not in note:
        raise JourneyFailed(f'the Google row notes {note!r}')
    left = [item for item in chosen if not item['path'].endswith(GOOGLE) and not item['path'].endswith(CACHE_DATA)]
    left_total = sum(item['onDisk'] for item in outermost(left))
    left_written = format_bytes(left_total)
    if hero_size(page) != left_written or bar_size(page) != left_written:
        raise JourneyFailed(f'after the deselection: hero {hero_size(page)!r}, bar {bar_size(page)!r}, expected {left_written}')
    page.shot('truth-holder-left-out', top='.cleanup-list-panel')

    # Trash mode: the Trash's own items are announced as removed for good.
    in_trash = [item for item in left if item['category'] == 'trash' or '/.Trash/' in item['path']]
    with_holder = len(left) - len(outermost(left))
    message, note = dialog(page)
    if message != page.text(f'{len(left)} items · {left_written}', f'{len(left)} 项 · {left_written}'):
        raise JourneyFailed(f'the dialog reads {message!r}')
    permanent = page.text(f'{len(in_trash)} items already in the Trash will be removed permanently.',
                          f'{len(in_trash)} 项已在废纸篓中，将被永久删除。')
    one = with_holder == 1
    going = page.text(f'{with_holder} of the chosen items {"lies" if one else "lie"} inside another chosen folder and {"goes" if one else "go"} with it.',
                      f'所选项目中有 {with_holder} 项位于另一个已选文件夹内，将随之移除。')
    if permanent not in note or going not in note:
        raise JourneyFailed(f'the dialog notes {note!r}')
    page.shot('truth-dialog-trash')
    page.press_text('.modal-footer button', 'Move to Trash', '移入废纸篓')
    window.wait("document.querySelector('.result-summary') && !document.querySelector('.modal-backdrop')",
                'the summary', timeout=120)
    heading = page.window.text('.result-summary h2')
    if heading != page.text(f'{left_written} reclaimed', f'已释放 {left_written}'):
        raise JourneyFailed(f'the summary reads {heading!r}, expected {left_written}')
    removed = len(left) - with_holder
    restorable = removed - len(in_trash)
    sentence = page.window.text('.result-summary p')
    wanted = page.text(
        f'{removed} items removed · {with_holder} removed with the folder that held {"it" if one else "them"}. {restorable} items are in the Trash'
        f' and can still be restored from History. {len(in_trash)} items already in the Trash were removed permanently.',
        f'已处理 {removed} 项 · {with_holder} 项随所在文件夹一起移除。{restorable} 项在废纸篓中，仍可在历史记录中还原。'
        f'{len(in_trash)} 项原已在废纸篓中，已被永久删除。')
    if sentence != wanted:
        raise JourneyFailed(f'the summary says {sentence!r}, expected {wanted!r}')
    page.shot('truth-summary')
    for relative in (f'{CACHE_DATA}/data_0', f'{GOOGLE}/other.bin'):
        if not os.path.isfile(os.path.join(fixture.home, relative)):
            raise JourneyFailed(f'~/{relative} was not chosen and is gone')
    if os.listdir(os.path.join(fixture.home, '.Trash')) and any(
            name in ('old.bin', 'older') for name in os.listdir(os.path.join(fixture.home, '.Trash'))):
        raise JourneyFailed('the Trash items are still in the Trash')

    # The deletion itself refuses the Google folder while Cache_Data inside it is not chosen.
    view = scan_items(window)
    indices = {item['path']: n for n, item in enumerate(view['items'])}
    google = next(n for path, n in indices.items() if path.endswith(GOOGLE))
    status, answer = window.invoke('cleanup_delete', {'jobId': 'truth-refusal', 'scanId': view['scanId'],
                                                      'selected': [google], 'mode': 'trash'})
    if status != 'ok' or answer['removed'] != 0 or answer['refused'] != 1:
        raise JourneyFailed(f'the deletion of the Google folder alone answered {status} {answer}')
    skip = answer['skipped'][0]
    if skip['code'] != 'holds-kept' or not skip['subject'].endswith('Cache_Data'):
        raise JourneyFailed(f'the Google folder was skipped as {skip}')
    if not os.path.isfile(os.path.join(fixture.home, f'{CACHE_DATA}/data_0')):
        raise JourneyFailed('Cache_Data went although the deletion refused its folder')


# ---------------------------------------------------------------- no English in the Chinese window

# Words that stay in the Chinese window. Paths, file names and versions are
# told apart by their form (a slash, a dot ...) and item and application names
# by where the page shows them (see english_words); one-letter words such as
# the "s" of a run's duration are never counted.
NAMES = {
    # Product, system and tool names.
    'Palvo', 'macOS', 'Mac', 'Macintosh', 'Apple', 'Linux', 'Debian', 'GNU', 'git',
    # Processor makers and models, as the machine running the journey reports them.
    'Intel', 'AMD', 'EPYC', 'Ryzen',
    # Units.
    'KB', 'MB', 'GB', 'TB', 'GHz', 'CPU', 'RAM', 'SSD', 'HD',
    # Folder names a project rebuilds (Deep Clean's note names them as they are on disk).
    'target', 'dist',
    # The identifier the uninstall plan matches leftovers by ("bundle id").
    'bundle', 'id',
}
NAMES_FOLDED = {name.lower() for name in NAMES}


def processor_name():
    """The model name of this machine's first processor, as the system monitor reads it; empty when unknown."""
    try:
        with open('/proc/cpuinfo') as f:
            for line in f:
                key, _, value = line.partition(':')
                if key.strip() == 'model name':
                    return value.strip()
    except OSError:
        pass
    return ''


def english_words(page):
    """Words of Latin letters on the page outside paths, names, ids, units and versions."""
    # What is read aloud or shown on hover is on the page too.
    text = page.driver.execute_script(
        "return [document.body.innerText].concat(Array.from(document.querySelectorAll('[title], [aria-label],"
        " [placeholder], [alt]')).map(function (e) { return ['title', 'aria-label', 'placeholder', 'alt'].map("
        "function (a) { return e.getAttribute(a) || ''; }).join(' \\n '); })).join(' \\n ');")
    # Item and application names as the rows show them are names too.
    shown_names = page.driver.execute_script(
        "return Array.from(document.querySelectorAll('.cleanup-row-title strong, .plan-item-copy strong,"
        " .app-row-title strong, .plan-head h2, .plan-head h3')).map(function (e) { return e.textContent; }).join(' ');")
    # The processor's own name, as this machine's system gives it ("Intel(R) Xeon(R) Processor").
    shown_names += ' ' + processor_name()
    allowed = NAMES_FOLDED | {word.lower() for word in re.findall(r'[A-Za-z]{2,}', shown_names)}
    words = []
    for token in re.split(r'[\s·，。：；（）“”、,()"]+', text):
        # A sentence's full stop does not make its last word a file name.
        token = token.rstrip('.!?…')
        if not token or '/' in token or '~' in token or '.' in token or '_' in token or '@' in token:
            continue
        words.extend(word for word in re.findall(r'[A-Za-z]{2,}', token) if word.lower() not in allowed)
    return sorted(set(words))


def expect_chinese(page, where):
    found = english_words(page)
    if found:
        raise JourneyFailed(f'{where} shows English words: {found}')


def prepare_walk(fixture):
    prepare_nested(fixture)
    prepare_project(fixture)
    prepare_app(fixture)


def journey_chinese_walk(window, fixture, lang):
    if lang != 'zh':
        return
    page = Page(window, lang)
    smart_scan(page)
    expect_chinese(page, 'Computer overview after a scan')
    window.open_page('cleanup', lang)
    window.wait("document.querySelector('.cleanup-row')", 'the rows')
    expect_chinese(page, 'Daily cleanup')
    page.press(page.row('~/' + CACHE_DATA), 'the Cache_Data row')
    window.wait(f"!{page.row('~/' + GOOGLE)}.classList.contains('is-selected')", 'the Google folder to leave')
    expect_chinese(page, 'Daily cleanup with a holder left out')
    dialog(page)
    expect_chinese(page, 'the confirmation')
    page.press_text('.modal-footer button', 'Move to Trash', '移入废纸篓')
    window.wait("document.querySelector('.result-summary') && !document.querySelector('.modal-backdrop')",
                'the summary', timeout=120)
    expect_chinese(page, 'the summary')
    window.open_page('purge', lang)
    deep_scan(page, fixture)
    expect_chinese(page, 'Deep Clean')
    page.shot('truth-walk-purge', top='.scan-result-hero')
    # Force mode frees the tracked node_modules, so a Deep Clean run is recorded too.
    page.press("document.querySelector('.option-toggle-row button')", 'Force mode')
    window.wait("document.querySelector('.option-toggle-row button').getAttribute('aria-checked') === 'true'", 'force on')
    deep_scan(page, fixture)
    window.wait(f"{page.row('~/' + MODULES)} && !{page.row('~/' + MODULES)}.classList.contains('is-locked')",
                'the unlocked node_modules')
    if not page.driver.execute_script(f"return {page.row('~/' + MODULES)}.classList.contains('is-selected');"):
        page.press(page.row('~/' + MODULES), 'the node_modules row')
    expect_chinese(page, 'Deep Clean in force mode')
    page.press_text('.floating-actions button', 'Clean now', '立即清理')
    window.wait("document.querySelector('.mode-picker .is-active')", 'the Deep Clean confirmation')
    expect_chinese(page, 'the Deep Clean confirmation')
    page.press_text('.modal-footer button', 'Move to Trash', '移入废纸篓')
    window.wait("document.querySelector('.result-summary') && !document.querySelector('.modal-backdrop')",
                'the Deep Clean summary', timeout=120)
    expect_chinese(page, 'the Deep Clean summary')
    window.open_page('applications', lang)
    page.press("document.querySelector('.apps-page .page-header-actions button')", '查找应用')
    page.press("document.querySelector('.app-row')", 'the Editor row', timeout=60)
    window.wait("document.querySelector('.plan-item')", 'the removal plan', timeout=120)
    expect_chinese(page, 'the uninstall plan')
    page.shot('truth-walk-plan')
    chosen = page.driver.execute_script("return document.querySelectorAll('.plan-item .checkbox[aria-checked=\"true\"]').length;")
    page.press_text('.plan-actions button', 'Uninstall', '卸载')
    window.wait("document.querySelector('.mode-picker .is-active')", 'the uninstall confirmation')
    expect_chinese(page, 'the uninstall confirmation')
    page.press_text('.modal-footer button', 'Move app to Trash', '将应用移入废纸篓')
    window.wait_toast(f'已移除 {chosen} 个项目', 'success', timeout=120)
    expect_chinese(page, 'Applications after the uninstall')

    # History holds a run of each kind; each card and its entries read in Chinese.
    window.open_page('history', lang)
    window.wait("document.querySelectorAll('.history-card').length === 3 && !document.querySelector('.history-loading')",
                'the three runs')
    expect_chinese(page, 'History')
    for n in range(3):
        card = f"document.querySelectorAll('.history-card')[{n}]"
        page.press(f"{card}.querySelector('.history-card-head')", f'run card #{n + 1}')
        window.wait(f"{card}.querySelector('.history-entry')", f'the entries of run #{n + 1}')
        expect_chinese(page, f'History with run #{n + 1} open')
        page.shot(f'truth-walk-history-{n + 1}', top='.history-list')
        page.press(f"{card}.querySelector('.history-card-head')", f'run card #{n + 1}')
        window.wait(f"!{card}.querySelector('.history-entry')", f'run #{n + 1} to close')
    # The Daily cleanup's run, put back: the dialog, the toast and the restored card.
    cleanup = "document.querySelectorAll('.history-card')[2]"
    page.press(f"{cleanup}.querySelector('.history-card-head')", 'the cleanup run')
    page.press_text('.history-detail-head button', 'Restore all', '全部还原')
    window.wait("document.querySelector('.confirm-message')", 'the restore dialog')
    expect_chinese(page, 'the restore dialog')
    page.press("document.querySelector('.modal-footer button:last-child:not([disabled])')", 'Restore files')
    window.wait("document.querySelectorAll('.history-card.is-restored').length === 1 && !document.querySelector('.history-loading')"
                " && !document.querySelector('.modal-backdrop')", 'the restored run')
    expect_chinese(page, 'History after a restore')
    page.shot('truth-walk-history-restored', top='.history-list')


JOURNEYS = {
    'figures': (journey_figures, prepare_nested, True),
    'chinese-walk': (journey_chinese_walk, prepare_walk, True),
}

if __name__ == '__main__':
    sys.exit(main(JOURNEYS, SIZE))
