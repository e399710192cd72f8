#!/usr/bin/env python3
"""Journeys through Computer overview, Daily cleanup, Deep Clean and
Uninstall apps in the real window (palvo-e2e over a fixture home, driven by
WebKitWebDriver), at 1220 x 800, once in English and once in Chinese. Every
removal is checked on disk: what was chosen is gone (and in the fixture's
Trash when it went there), what was not is untouched.

  cleanup_journeys.py PALVO_E2E ARTEFACTS [--only JOURNEY] [--lang en|zh]

Besides each journey's last screen it keeps one picture of each of the four
pages, page-<page>-<lang>.png, taken while the page shows its results.
Needs an X display (xvfb-run) and git.
"""
import hashlib
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import JourneyFailed, by_text, click, element, format_bytes, main, pick  # noqa: E402

SIZE = (1220, 800)
BLOCK = 4096  # files of whole blocks take exactly their length on disk

# The junk of a fixture home: category -> (path below home, bytes).
JUNK = {
    'app-caches': ('Library/Caches/com.example.editor/index.db', 75 * BLOCK),
    'logs': ('Library/Logs/Editor/editor.log', 30 * BLOCK),
    'developer': ('.npm/_cacache/index-v5/pack', 50 * BLOCK),
}
TONES = {'app-caches': 'tone-cyan', 'logs': 'tone-orange', 'developer': 'tone-indigo'}


def digest(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def digests_below(folder):
    """The digests of every file below `folder`."""
    found = set()
    for top, _, files in os.walk(folder):
        found.update(digest(os.path.join(top, name)) for name in files)
    return found


class Page:
    """What the journeys do to the page: wait for, read and press its parts."""

    def __init__(self, window, lang):
        self.window = window
        self.driver = window.driver
        self.lang = lang

    def text(self, en, zh):
        return pick(self.lang, en, zh)

    def ref(self, js, what, timeout=60):
        """The element that the expression `js` gives, once it gives one."""
        return element(self.window, js, what, timeout)

    def press(self, js, what, timeout=15):
        """Clicks the element once it takes clicks, scrolled clear of the floating bars."""
        click(self.window, js, what, timeout, center=True)

    with_text = staticmethod(by_text)

    def press_text(self, css, en, zh):
        self.press(self.with_text(css, self.text(en, zh)), repr(self.text(en, zh)))

    def cards(self, scope):
        """The category cards below `scope`: tone -> [size, selected, disabled]."""
        return {tone: rest for tone, *rest in self.driver.execute_script(
            "return Array.from(document.querySelectorAll(arguments[0] + ' .category-card')).map(function (c) {"
            " var tone = Array.from(c.classList).filter(function (k) { return k.indexOf('tone-') === 0; })[0];"
            " return [tone, c.querySelector('.category-size').textContent,"
            "  c.classList.contains('is-selected'), c.classList.contains('is-disabled')]; });", scope)}

    def rows(self):
        """The result rows: [path as shown, checked, locked, note]."""
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('.cleanup-row')).map(function (r) {"
            " var note = r.querySelector('.cleanup-row-note');"
            " return [r.querySelector('.cleanup-row-path').title, r.classList.contains('is-selected'),"
            "  r.classList.contains('is-locked'), note ? note.textContent : '']; });")

    def row(self, shown_path):
        return f"Array.from(document.querySelectorAll('.cleanup-row')).filter(function (r) {{" \
               f" return r.querySelector('.cleanup-row-path').title === {shown_path!r}; }})[0]"

    def clean(self, mode):
        """"Clean now", the dialog in `mode` (the mode it must offer first), and its confirmation."""
        self.press_text('.floating-actions button', 'Clean now', '立即清理')
        self.window.wait("document.querySelector('.mode-picker .is-active')", 'the confirmation')
        active = self.driver.execute_script("return Array.from(document.querySelectorAll('.mode-picker button'))"
                                            ".indexOf(document.querySelector('.mode-picker .is-active'));")
        if active != ['trash', 'permanent'].index(mode):
            raise JourneyFailed(f'the dialog offers mode #{active} first, expected {mode}')
        confirm = pick(self.lang, 'Move to Trash', '移入废纸篓') if mode == 'trash' else self.text('Remove permanently', '永久删除')
        self.press_text('.modal-footer button', confirm, confirm)
        self.window.wait("document.querySelector('.result-summary') && !document.querySelector('.modal-backdrop')",
                         'the summary', timeout=120)

    def shot(self, name, top=None):
        """A picture of the page as it is now, scrolled to the element `top` (a selector) when given. Two
        frames and a short pause first: the engine's snapshot can otherwise give an earlier frame."""
        if top:
            self.driver.execute_script(f'document.querySelector({top!r}).scrollIntoView({{block: "start"}});')
        self.driver.execute_async_script(
            "var done = arguments[0]; requestAnimationFrame(function () { requestAnimationFrame(function () {"
            " setTimeout(done, 400); }); });")
        self.window.screenshot(f'{name}-{self.lang}')


def shown(fixture, relative):
    """A path below the fixture home as the interface shows it."""
    return '~/' + relative


def write_junk(fixture):
    for relative, size in JUNK.values():
        fixture.write(relative, size)


def smart_scan(page):
    """The smart scan from Computer overview, until it offers "Review scan"."""
    page.window.expect_page('overview', page.lang)
    button = "document.querySelector('.overview-page .page-header-actions .is-primary')"
    page.press(button, 'Smart scan')
    review = page.text('Review scan', '查看扫描结果')
    page.window.wait(f"({button} || {{}}).textContent === {review!r}", 'the scan to answer', timeout=120)


def cleanup_scan(page):
    """A scan from the Daily cleanup page's empty state."""
    page.window.open_page('cleanup', page.lang)
    page.press_text('.empty-state button', 'Scan for junk', '扫描系统垃圾')
    page.window.wait("document.querySelector('.cleanup-row')", 'the results', timeout=120)


def expect_summary(page, removed, freed):
    """The summary and the toast after a cleanup name what was removed and freed."""
    heading = page.window.text('.result-summary h2')
    if heading != page.text(f'{freed} reclaimed', f'已释放 {freed}'):
        raise JourneyFailed(f'the summary reads {heading!r}, expected {freed} freed')
    sentence = page.window.text('.result-summary p')
    noun = page.text(f'{removed} item removed' if removed == 1 else f'{removed} items removed', f'已处理 {removed} 项')
    if not sentence.startswith(noun):
        raise JourneyFailed(f'the summary says {sentence!r}, expected {noun!r} first')
    page.window.wait_toast(page.text(f'{freed} cleaned', f'已清理 {freed}'), 'success')


# ---------------------------------------------------------------- the smart scan to the Trash

def journey_smart_trash(window, fixture, lang):
    page = Page(window, lang)
    before = {category: digest(os.path.join(fixture.home, relative)) for category, (relative, _) in JUNK.items()}
    smart_scan(page)
    # The totals per category are the fixture's sizes.
    cards = page.cards('.overview-found')
    want = {TONES[c]: [format_bytes(size), True, False] for c, (_, size) in JUNK.items()}
    if cards != want:
        raise JourneyFailed(f'the overview cards are {cards}, expected {want}')
    page.shot('page-overview')
    # Keep the logs: unchecked on Overview, unchecked on Daily cleanup.
    page.press(f"document.querySelector('.overview-found .category-card.{TONES['logs']} .checkbox')", 'the logs card')
    window.wait(f"!document.querySelector('.overview-found .category-card.{TONES['logs']}').classList.contains('is-selected')",
                'the logs card to be unchecked')
    page.press("document.querySelector('.overview-page .page-header-actions .is-primary')", 'Review scan')
    window.expect_page('cleanup', lang)
    window.wait("document.querySelector('.cleanup-row')", 'the rows')
    want[TONES['logs']][1] = False
    if page.cards('.page') != want:
        raise JourneyFailed(f'Daily cleanup shows the cards {page.cards(".page")}, expected {want}')
    checked = {path for path, on, _, _ in page.rows() if on}
    kept = shown(fixture, JUNK['logs'][0])
    if kept in checked or not checked:
        raise JourneyFailed(f'the checked rows are {sorted(checked)}; the log should be unchecked')
    page.shot('page-cleanup')

    chosen = [c for c in JUNK if c != 'logs']
    freed = format_bytes(sum(JUNK[c][1] for c in chosen))
    page.clean('trash')
    expect_summary(page, len(checked), freed)
    # Exactly the chosen files left their places, and they are in the Trash as they were.
    in_trash = digests_below(os.path.join(fixture.home, '.Trash'))
    for category, (relative, _) in JUNK.items():
        here = os.path.exists(os.path.join(fixture.home, relative))
        if category in chosen and (here or before[category] not in in_trash):
            raise JourneyFailed(f'{relative}: still in place {here}, in the Trash {before[category] in in_trash}')
        if category not in chosen and (not here or digest(os.path.join(fixture.home, relative)) != before[category]):
            raise JourneyFailed(f'{relative} was not kept as it was')
    # History lists the run with the same figures.
    window.open_page('history', lang)
    window.wait("document.querySelector('.history-card')", 'the run in History')
    cards = page.driver.execute_script("return Array.from(document.querySelectorAll('.history-card')).map(function (c) {"
                               " return [c.querySelector('.history-count strong').textContent,"
                               "  c.querySelector('.history-count small').textContent]; });")
    if cards != [[freed, f'{len(checked)} {page.text("items", "项")}']]:
        raise JourneyFailed(f'History lists {cards}, expected one run of {freed}, {len(checked)} items')


# ---------------------------------------------------------------- permanent removal

def prepare_permanent(fixture):
    write_junk(fixture)
    with open(os.path.join(fixture.config, 'config.toml'), 'a') as out:
        out.write('delete_mode = "permanent"\n')


def journey_permanent(window, fixture, lang):
    page = Page(window, lang)
    cleanup_scan(page)
    count = sum(1 for _, on, _, _ in page.rows() if on)
    page.clean('permanent')
    expect_summary(page, count, format_bytes(sum(size for _, size in JUNK.values())))
    for relative, _ in JUNK.values():
        if os.path.exists(os.path.join(fixture.home, relative)):
            raise JourneyFailed(f'{relative} was not removed')
    trash = os.listdir(os.path.join(fixture.home, '.Trash'))
    if trash:
        raise JourneyFailed(f'a permanent removal put {trash} in the Trash')


# ---------------------------------------------------------------- a folder protected by the user

PROTECTED = 'Library/Caches/com.example.editor'


def prepare_protected(fixture):
    write_junk(fixture)
    with open(os.path.join(fixture.config, 'config.toml'), 'a') as out:
        out.write(f'whitelist = ["~/{PROTECTED}"]\n')


def journey_protected(window, fixture, lang):
    page = Page(window, lang)
    cleanup_scan(page)
    mine = [row for row in page.rows() if row[0].startswith('~/' + PROTECTED)]
    reason = page.text('Protected by you', '已加入保护名单')
    if not mine or any(on or not locked or note != reason for _, on, locked, note in mine):
        raise JourneyFailed(f'the protected rows read {mine}, expected unchecked, locked, {reason!r}')
    # A click on the locked row changes nothing.
    page.press(page.row(mine[0][0]), 'the protected row')
    time.sleep(0.5)
    if page.driver.execute_script(f'return {page.row(mine[0][0])}.classList.contains("is-selected");'):
        raise JourneyFailed('a click selected the protected row')
    protected_file = os.path.join(fixture.home, JUNK['app-caches'][0])
    before = digest(protected_file)
    others = [relative for category, (relative, _) in JUNK.items() if category != 'app-caches']
    page.clean('trash')
    if not os.path.exists(protected_file) or digest(protected_file) != before:
        raise JourneyFailed('the protected file did not survive the cleanup')
    for relative in others:
        if os.path.exists(os.path.join(fixture.home, relative)):
            raise JourneyFailed(f'{relative} was not removed')


# ---------------------------------------------------------------- deep clean of a git project

PROJECT = 'Projects/web'
MODULES = f'{PROJECT}/node_modules'


def git(fixture, *args):
    subprocess.run(['git', '-c', 'user.name=Fixture', '-c', 'user.email=fixture@example.com',
                    '-c', 'init.defaultBranch=main', *args],
                   cwd=os.path.join(fixture.home, PROJECT), env=fixture.env(), check=True, capture_output=True)


def prepare_project(fixture):
    """A git project whose node_modules is committed, so git tracks it."""
    fixture.write(f'{PROJECT}/package.json', 2 * BLOCK)
    fixture.write(f'{MODULES}/left-pad/index.js', 12 * BLOCK)
    git(fixture, 'init', '-q')
    git(fixture, 'add', '-A')
    git(fixture, 'commit', '-q', '-m', 'fixture')


def deep_scan(page, fixture):
    page.window.wait("document.querySelector('#purge-roots')", 'the options')
    page.window.clear('#purge-roots')
    page.window.type('#purge-roots', os.path.join(fixture.home, 'Projects'))
    page.press_text('.deep-page .page-header-actions button', 'Start deep scan', '开始深度扫描')
    page.window.wait("document.querySelector('.cleanup-row') && !document.querySelector('.deep-page .progress-card')",
                     'the deep scan', timeout=120)


def modules_row(page):
    rows = [row for row in page.rows() if row[0] == '~/' + MODULES]
    if len(rows) != 1:
        raise JourneyFailed(f'the deep scan lists {page.rows()}, expected one ~/{MODULES}')
    return rows[0]


def journey_deep_force(window, fixture, lang):
    page = Page(window, lang)
    window.open_page('purge', lang)
    deep_scan(page, fixture)
    _, on, locked, note = modules_row(page)
    if on or not locked or note != page.text('Protected by the safety policy', '受安全策略保护'):
        raise JourneyFailed(f'the tracked node_modules reads checked {on}, locked {locked}, {note!r}')
    page.press(page.row('~/' + MODULES), 'the locked row')
    if modules_row(page)[1]:
        raise JourneyFailed('a click selected the tracked node_modules')
    # Force mode: the same folder, no longer locked, can be chosen and removed.
    page.press("document.querySelector('.option-toggle-row button')", 'Force mode')
    window.wait("document.querySelector('.option-toggle-row button').getAttribute('aria-checked') === 'true'", 'force on')
    deep_scan(page, fixture)
    window.wait(f"{page.row('~/' + MODULES)} && !{page.row('~/' + MODULES)}.classList.contains('is-locked')",
                'the unlocked node_modules')
    if not modules_row(page)[1]:
        page.press(page.row('~/' + MODULES), 'the node_modules row')
    window.wait(f"{page.row('~/' + MODULES)}.classList.contains('is-selected')", 'node_modules to be chosen')
    page.shot('page-purge', top='.scan-result-hero')
    kept = digest(os.path.join(fixture.home, PROJECT, 'package.json'))
    page.clean('trash')
    if os.path.exists(os.path.join(fixture.home, MODULES)):
        raise JourneyFailed('node_modules is still there')
    if digest(os.path.join(fixture.home, PROJECT, 'package.json')) != kept:
        raise JourneyFailed('the project beside node_modules changed')


# ---------------------------------------------------------------- deep clean of a mistyped folder

BESIDE = 'Documents/node_modules/keep.txt'


def prepare_mistyped(fixture):
    """An old artefact folder in the default places, which a search of the
    whole home would find, and a project in the folder the user meant."""
    fixture.write(BESIDE, 2 * BLOCK)
    fixture.write(f'{PROJECT}/package.json', 2 * BLOCK)
    fixture.write(f'{MODULES}/left-pad/index.js', 12 * BLOCK)
    old = time.time() - 400 * 86400
    for folder in ('Documents/node_modules', MODULES):
        os.utime(os.path.join(fixture.home, folder), (old, old))


def journey_deep_mistyped(window, fixture, lang):
    """A mistyped folder with Force on: the page says the folder was not
    searched and that there is nothing to do, and lists nothing."""
    page = Page(window, lang)
    window.open_page('purge', lang)
    page.window.wait("document.querySelector('#purge-roots')", 'the options')
    page.window.clear('#purge-roots')
    page.window.type('#purge-roots', '~/Projcts')
    page.press("document.querySelector('.option-toggle-row button')", 'Force mode')
    window.wait("document.querySelector('.option-toggle-row button').getAttribute('aria-checked') === 'true'", 'force on')
    page.press_text('.deep-page .page-header-actions button', 'Start deep scan', '开始深度扫描')
    window.wait("document.querySelector('.deep-scan-warnings') && document.querySelector('.deep-page .inline-error')"
                " && !document.querySelector('.deep-page .progress-card')", 'the warning', timeout=120)
    warnings = page.driver.execute_script(
        "return Array.from(document.querySelectorAll('.deep-scan-warnings li')).map(function (li) { return li.textContent; });")
    expected = [page.text('~/Projcts is not a folder that exists — not searched', '~/Projcts 不是存在的文件夹，未搜索'),
                page.text('none of the folders to search exists — choose folders that exist',
                          '要搜索的文件夹都不存在，请选择存在的文件夹')]
    if warnings != expected:
        raise JourneyFailed(f'the page warns {warnings}, expected {expected}')
    failure = window.text('.deep-page .inline-error span')
    if failure != page.text('nothing to do', '没有可执行的操作'):
        raise JourneyFailed(f'the failure reads {failure!r}')
    if page.rows():
        raise JourneyFailed(f'the scan of a mistyped folder lists {page.rows()}')
    page.shot('deep-mistyped')
    for relative in (BESIDE, f'{MODULES}/left-pad/index.js'):
        if not os.path.isfile(os.path.join(fixture.home, relative)):
            raise JourneyFailed(f'{relative} is gone')


# ---------------------------------------------------------------- uninstall with a leftover kept

BUNDLE = 'Applications/Editor.app'
LEFTOVERS = ['Library/Caches/com.example.editor/cache.db', 'Library/Preferences/com.example.editor.plist',
             'Library/Application Support/com.example.editor/state.json']
KEPT_LEFTOVER = 'Library/Preferences/com.example.editor.plist'


def prepare_app(fixture):
    fixture.write(f'{BUNDLE}/Contents/MacOS/Editor', 40 * BLOCK)
    fixture.write(f'{BUNDLE}/Contents/Info.plist', 1 * BLOCK)
    for relative in LEFTOVERS:
        fixture.write(relative, 3 * BLOCK)
    with open(fixture.fixture) as f:
        described = json.load(f)
    described['apps'][0].update(size=41 * BLOCK, version='2.4.1')
    described['leftover_roots'] = [
        {'path': '~/Library/Caches', 'match_by': 'bundle-id', 'tag': 'app-caches'},
        {'path': '~/Library/Preferences', 'match_by': 'bundle-id', 'tag': 'leftovers'},
        {'path': '~/Library/Application Support', 'match_by': 'bundle-id-or-name', 'tag': 'leftovers'},
    ]
    with open(fixture.fixture, 'w') as out:
        json.dump(described, out)


def plan_rows(page):
    return page.driver.execute_script(
        "return Array.from(document.querySelectorAll('.plan-item')).map(function (r) {"
        " return [r.querySelector('.plan-item-copy > span[title]').title, r.querySelector('.checkbox').getAttribute('aria-checked') === 'true',"
        "  r.classList.contains('is-locked')]; });")


def journey_uninstall(window, fixture, lang):
    page = Page(window, lang)
    window.open_page('applications', lang)
    page.press("document.querySelector('.apps-page .page-header-actions button')", 'Find applications')
    page.press("document.querySelector('.app-row')", 'the Editor row', timeout=60)
    window.wait("document.querySelector('.plan-item')", 'the removal plan', timeout=120)
    rows = plan_rows(page)
    listed = {path for path, _, _ in rows}
    wanted = {'~/' + BUNDLE} | {'~/' + os.path.dirname(p) if 'Support' in p or 'Caches' in p else '~/' + p for p in LEFTOVERS}
    if not wanted <= listed:
        raise JourneyFailed(f'the plan lists {sorted(listed)}, expected at least {sorted(wanted)}')
    if not all(on for _, on, locked in rows if not locked):
        raise JourneyFailed(f'the plan does not start with every unlocked item chosen: {rows}')
    kept = '~/' + KEPT_LEFTOVER
    page.press(f"Array.from(document.querySelectorAll('.plan-item')).filter(function (r) {{"
               f" return r.querySelector('.plan-item-copy > span[title]').title === {kept!r}; }})[0]", 'the preferences row')
    window.wait(f"document.querySelector('.plan-summary') && {len([r for r in rows if r[1]]) - 1} ==="
                " document.querySelectorAll('.plan-item .checkbox[aria-checked=\"true\"]').length", 'one item fewer')
    page.shot('page-applications')
    chosen = [path for path, on, _ in plan_rows(page) if on]
    page.press_text('.plan-actions button', 'Uninstall', '卸载')
    window.wait("document.querySelector('.mode-picker .is-active')", 'the confirmation')
    if page.driver.execute_script("return document.querySelectorAll('.mode-picker button')[0].classList.contains('is-active');") is not True:
        raise JourneyFailed('the uninstall dialog does not start in the Trash mode')
    page.press_text('.modal-footer button', 'Move app to Trash', '将应用移入废纸篓')
    removed = len(chosen)
    page.window.wait_toast(page.text(f'{removed} item removed' if removed == 1 else f'{removed} items removed',
                                     f'已移除 {removed} 个项目'), 'success', timeout=120)
    for path in chosen:
        if os.path.exists(os.path.join(fixture.home, path[2:])):
            raise JourneyFailed(f'{path} was chosen and is still there')
    if not os.path.isfile(os.path.join(fixture.home, KEPT_LEFTOVER)):
        raise JourneyFailed('the deselected preferences file was removed')


JOURNEYS = {
    'smart-trash': (journey_smart_trash, write_junk, True),
    'permanent': (journey_permanent, prepare_permanent, True),
    'protected': (journey_protected, prepare_protected, True),
    'deep-force': (journey_deep_force, prepare_project, True),
    'deep-mistyped': (journey_deep_mistyped, prepare_mistyped, True),
    'uninstall': (journey_uninstall, prepare_app, True),
}

if __name__ == '__main__':
    sys.exit(main(JOURNEYS, SIZE))
