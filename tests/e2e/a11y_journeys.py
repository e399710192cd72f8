#!/usr/bin/env python3
"""Accessibility journeys in the real window (palvo-e2e over a fixture home,
driven by WebKitWebDriver), once in English and once in Chinese: axe-core on
all eight pages, after a scan and with each dialog open, failing on any
violation of impact serious or critical; and the dialogs' keyboard contract:
the dim layer covers the sidebar and the top bar, 30 Tab presses stay inside
the dialog, Escape gives the focus back to the control that opened it.

The "locked" journey holds a result with a locked row of every reason the
daily cleanup gives (protected by the user, an app running, refused by the
safety policy, holding a locked item): axe-core's contrast rule then
measures the reasons' texts.

  a11y_journeys.py PALVO_E2E ARTEFACTS [--only JOURNEY] [--lang en|zh]

Keeps a picture of every page and dialog at 1220 x 800 and at the smallest
window, 1000 x 680: a11y-<screen>-<width>-<lang>.png.
Needs an X display (xvfb-run), git, and axe-core (npm ci in this folder).
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import JourneyFailed, by_text, check_axe, click, main, pick  # noqa: E402
from selenium.webdriver import Keys  # noqa: E402

SIZE = (1220, 800)
SMALLEST = (1000, 680)
BLOCK = 4096
TAB_PRESSES = 30

JUNK = ['Library/Caches/com.example.editor/index.db', 'Library/Logs/Editor/editor.log', '.npm/_cacache/index-v5/pack']
APP = 'Applications/Editor.app'
PROJECT = 'Projects/site'
DIALOG = "document.querySelector('.modal-backdrop [role=\"dialog\"], .setup-scrim[role=\"dialog\"]')"


class Audit:
    """Runs axe-core and takes the pictures of each screen; collects the
    failures so that one run names every screen that fails."""

    def __init__(self, window, lang):
        self.window = window
        self.driver = window.driver
        self.lang = lang
        self.failures = []

    def screen(self, label, both_sizes=True, scroll_to=None):
        """axe-core, the tooltips of cut texts and a picture, at 1220 x 800 and (unless told) at the smallest
        size; the picture shows the element `scroll_to` (a selector) when given."""
        for width, height in [SIZE, SMALLEST] if both_sizes else [SIZE]:
            self.driver.set_window_size(width, height)
            if scroll_to:
                self.driver.execute_script(f"document.querySelector({scroll_to!r}).scrollIntoView({{block: 'start'}});")
            try:
                check_axe(self.window, f'{label}-{width}-{self.lang}')
            except JourneyFailed as failure:
                self.failures.append(str(failure))
            self.cut_texts_have_titles(f'{label}-{width}')
            cut = self.driver.execute_script(
                "return Array.from(document.querySelectorAll('.nav-item > span:not(.nav-dot)')).filter(function (e) {"
                " return e.scrollWidth > e.clientWidth || e.getClientRects().length > 1; })"
                ".map(function (e) { return e.textContent; });")
            if cut:
                self.failures.append(f'{label}-{width}: sidebar entries cut or wrapped: {cut}')
            self.window.screenshot(f'a11y-{label}-{width}-{self.lang}')
        self.driver.set_window_size(*SIZE)

    def finish(self):
        if self.failures:
            raise JourneyFailed('\n'.join(self.failures))

    def text(self, en, zh):
        return pick(self.lang, en, zh)

    def press(self, js, what, timeout=60):
        click(self.window, js, what, timeout, center=True)

    def dialog(self, label, opener_js, what):
        """Opens a dialog from `opener_js` with the keyboard, checks it, and closes it with Escape."""
        self.window.wait(opener_js, what, timeout=60)
        self.driver.execute_script(f"var e = {opener_js}; e.scrollIntoView({{block: 'center'}});"
                                   " e.setAttribute('data-a11y-opener', ''); e.focus();")
        before = self.driver.execute_script("return document.querySelector('.page-scroll').scrollTop;")
        self.window.keys(Keys.ENTER)
        self.window.wait(f"{DIALOG} && {DIALOG}.contains(document.activeElement)", f'focus inside the {label} dialog')
        after = self.driver.execute_script("return document.querySelector('.page-scroll').scrollTop;")
        if after != before:
            raise JourneyFailed(f'the page jumped from {before} to {after} px when the {label} dialog opened')
        self.check_open_dialog(label)
        self.window.keys(Keys.ESCAPE)
        self.window.wait(f"!{DIALOG}", f'the {label} dialog to close')
        self.window.wait("document.activeElement && document.activeElement.hasAttribute('data-a11y-opener')",
                         f'the focus back on {what}', timeout=5)
        self.driver.execute_script("document.querySelector('[data-a11y-opener]').removeAttribute('data-a11y-opener');")

    def toasts_clear_of_actions(self, label):
        """With a toast on screen, every primary or danger button in view still takes the pointer."""
        self.window.wait("document.querySelector('.toast')", f'a toast on {label}')
        covered = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('.button.is-primary, .button.is-danger')).filter(function (b) {"
            " var r = b.getBoundingClientRect(); if (!r.width || r.bottom > innerHeight || r.top < 0) return false;"
            " var hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
            " return !b.contains(hit); }).map(function (b) { return b.textContent; });")
        if covered:
            raise JourneyFailed(f'on {label} a toast covers {covered}')

    def cut_texts_have_titles(self, label):
        """Every text cut short with an ellipsis shows its whole text as a tooltip once the pointer is over it."""
        missing = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('body *')).filter(function (e) {"
            " return getComputedStyle(e).textOverflow === 'ellipsis' && e.scrollWidth > e.clientWidth + 1; })"
            ".filter(function (e) { e.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));"
            "  var shown = e.closest('[title]'); return !shown || !shown.title; })"
            ".map(function (e) { return e.className + ': ' + e.textContent.slice(0, 60); });")
        if missing:
            self.failures.append(f'{label}: texts cut short without a tooltip: {missing}')

    def check_open_dialog(self, label):
        ring = self.driver.execute_script("var s = getComputedStyle(document.activeElement);"
                                          " return [s.outlineStyle, s.outlineWidth];")
        if ring[0] == 'none' or ring[1] == '0px':
            raise JourneyFailed(f'the {label} dialog focuses its first control without a visible ring: {ring}')
        hits = self.driver.execute_script(
            "var layer = document.querySelector('.modal-backdrop, .setup-scrim');"
            " return ['.sidebar-nav .nav-item', '.sidebar-meta', '.topbar-title', '.topbar-actions'].map(function (css) {"
            "  var r = document.querySelector(css).getBoundingClientRect();"
            "  var hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
            "  return [css, hit === layer, hit ? hit.className : null]; });")
        missed = [hit for hit in hits if not hit[1]]
        if missed:
            raise JourneyFailed(f'with the {label} dialog open, these hit the page, not the dim layer: {missed}')
        self.screen(f'dialog-{label}')
        for step in range(TAB_PRESSES):
            self.window.keys(*((Keys.SHIFT, Keys.TAB) if step % 10 == 9 else (Keys.TAB,)))
            inside = self.driver.execute_script(f"return {DIALOG}.contains(document.activeElement);")
            if not inside:
                where = self.driver.execute_script("var e = document.activeElement; return e ? e.outerHTML.slice(0, 120) : null;")
                raise JourneyFailed(f'Tab press {step + 1} left the {label} dialog for {where}')


def prepare(fixture):
    for relative in JUNK:
        fixture.write(relative, 20 * BLOCK)
    fixture.write(f'{APP}/Contents/MacOS/Editor', 40 * BLOCK)
    fixture.write(f'{PROJECT}/package.json', 2 * BLOCK)
    fixture.write(f'{PROJECT}/node_modules/left-pad/index.js', 12 * BLOCK)
    for name, size in (('video.mov', 300), ('photos/a.jpg', 90), ('notes.txt', 2)):
        fixture.write(f'Documents/{name}', size * BLOCK)


def journey_pages(window, fixture, lang):
    """Every page after its scan, and every dialog the pages open, in one window."""
    audit = Audit(window, lang)
    window.expect_page('overview', lang)
    if window.driver.execute_script("return document.documentElement.lang;") != pick(lang, 'en', 'zh-CN'):
        raise JourneyFailed('the page language does not follow the interface language')
    if window.driver.execute_script("var m = document.querySelector('meta[name=\"theme-color\"]'); return m && m.content;") != '#f5eee7':
        raise JourneyFailed('the page has no theme colour #f5eee7')
    audit.screen('overview')
    smart = "document.querySelector('.overview-page .page-header-actions .is-primary')"
    audit.press(smart, 'Smart scan')
    review = audit.text('Review scan', '查看扫描结果')
    window.wait(f"({smart} || {{}}).textContent === {review!r}", 'the smart scan', timeout=120)
    audit.screen('overview-scanned')

    window.open_page('cleanup', lang)
    window.wait("document.querySelector('.cleanup-row')", 'the scan results', timeout=60)
    audit.screen('cleanup')
    # The selection bar in the flow under the list: nothing of the list can sit under it.
    placed = window.driver.execute_script(
        "var bar = document.querySelector('.floating-action'), list = document.querySelector('.cleanup-list-panel');"
        " return [getComputedStyle(bar).position, bar.getBoundingClientRect().top >= list.getBoundingClientRect().bottom];")
    if placed != ['static', True]:
        raise JourneyFailed(f'the selection bar is not in the flow under the list: {placed}')
    clean_now = by_text('.floating-actions button', audit.text('Clean now', '立即清理'))
    audit.dialog('cleanup-confirm', clean_now, 'Clean now')
    audit.press(clean_now, 'Clean now')
    window.wait("document.querySelector('.mode-picker .is-active')", 'the confirmation')
    confirm = audit.text('Move to Trash', '移入废纸篓')
    audit.press(by_text('.modal-footer button', confirm), confirm)
    window.wait("document.querySelector('.result-summary') && !document.querySelector('.modal-backdrop')",
                'the summary', timeout=120)
    audit.toasts_clear_of_actions('cleanup-done')
    audit.screen('cleanup-done')

    window.open_page('applications', lang)
    audit.press("document.querySelector('.apps-page .page-header-actions button')", 'Find applications')
    audit.press("document.querySelector('.app-row')", 'the Editor row')
    window.wait("document.querySelector('.plan-item')", 'the removal plan', timeout=120)
    audit.screen('applications')
    audit.dialog('uninstall-confirm', by_text('.plan-actions button', audit.text('Uninstall', '卸载')), 'Uninstall')

    window.open_page('purge', lang)
    window.wait("document.querySelector('#purge-roots')", 'the options')
    window.clear('#purge-roots')
    window.type('#purge-roots', os.path.join(fixture.home, 'Projects'))
    audit.press(by_text('.deep-page .page-header-actions button', audit.text('Start deep scan', '开始深度扫描')), 'Start deep scan')
    window.wait("document.querySelector('.cleanup-row') && !document.querySelector('.deep-page .progress-card')",
                'the deep scan', timeout=120)
    audit.screen('purge')

    window.open_page('storage', lang)
    audit.screen('storage-start', both_sizes=False)
    window.clear('.storage-pathbar input')
    window.type('.storage-pathbar input', os.path.join(fixture.home, 'Documents') + Keys.ENTER)
    window.wait("document.querySelector('.storage-child') && !document.querySelector('.storage-page .progress-card')",
                'the Documents tree', timeout=120)
    audit.screen('storage')

    window.open_page('system', lang)
    window.wait("document.querySelector('.gauge-number')", 'the first sample', timeout=60)
    audit.screen('system')

    window.open_page('history', lang)
    window.wait("document.querySelector('.history-card')", 'the cleanup card', timeout=60)
    click(window, "document.querySelector('.history-card-head')", 'the card')
    window.wait("document.querySelector('.history-detail')", 'the details')
    audit.screen('history')
    audit.dialog('restore-confirm', by_text('.history-detail-head button', audit.text('Restore all', '全部还原')), 'Restore all')

    window.open_page('settings', lang)
    audit.screen('settings')
    window.wait("document.querySelector('.update-system-panel')", 'the update section')
    audit.screen('settings-update', scroll_to='.update-section')
    audit.finish()


def journey_setup(window, fixture, lang):
    """The first-run dialog over the start page: the same contract, with focus inside from the start."""
    audit = Audit(window, lang)
    window.wait(f"{DIALOG} && {DIALOG}.contains(document.activeElement)", 'focus inside the first-run dialog')
    window.wait("!document.querySelector('.setup-check.is-checking')", 'the permission check')
    audit.check_open_dialog('setup')
    window.keys(Keys.ESCAPE)
    window.wait(f"!{DIALOG}", 'the first-run dialog to close')
    if window.driver.execute_script("return document.documentElement.lang;") != pick(lang, 'en', 'zh-CN'):
        raise JourneyFailed('the page language does not follow the interface language')
    audit.finish()


def git_project(fixture):
    """The deep-clean project as a git repository, as real projects are."""
    folder = os.path.join(fixture.home, PROJECT)
    for args in (['init', '-q'], ['add', 'package.json'], ['commit', '-q', '-m', 'fixture']):
        subprocess.run(['git', '-c', 'user.name=Fixture', '-c', 'user.email=fixture@example.com',
                        '-c', 'init.defaultBranch=main', *args], cwd=folder, env=fixture.env(), check=True,
                       capture_output=True)


def prepare_pages(fixture):
    prepare(fixture)
    git_project(fixture)


LOCKED = {
    'whitelisted': 'Library/Caches/com.example.keep/cache.db',
    'app-running': 'Library/Caches/Google/Chrome/Default/Service Worker/Cache/data',
    'open': 'Library/Caches/com.example.free/cache.db',
}
LINKED = 'Library/Caches/com.example.linked'


def prepare_locked(fixture):
    for relative in LOCKED.values():
        fixture.write(relative, 8 * BLOCK)
    os.symlink(os.path.join(fixture.home, os.path.dirname(LOCKED['open'])), os.path.join(fixture.home, LINKED))
    with open(os.path.join(fixture.config, 'config.toml'), 'a') as out:
        out.write(f'whitelist = ["~/{os.path.dirname(LOCKED["whitelisted"])}"]\n')
    with open(fixture.fixture) as f:
        described = json.load(f)
    described['running'] = ['/Applications/Google Chrome.app/Contents/MacOS/Google Chrome']
    with open(fixture.fixture, 'w') as out:
        json.dump(described, out)


def journey_locked(window, fixture, lang):
    """Locked rows of every reason, readable: axe-core (contrast included) over them in both widths."""
    audit = Audit(window, lang)
    window.open_page('cleanup', lang)
    audit.press(by_text('.empty-state button', audit.text('Scan for junk', '扫描系统垃圾')), 'Scan for junk')
    window.wait("document.querySelector('.cleanup-row')", 'the scan results', timeout=120)
    reasons = window.driver.execute_script(
        "return Array.from(document.querySelectorAll('.cleanup-row.is-locked .cleanup-row-note')).map(function (n) {"
        " return n.textContent; });")
    expected = [audit.text('Protected by you', '已加入保护名单'), audit.text('App is running', '应用正在运行'),
                audit.text('Protected by the safety policy', '受安全策略保护')]
    missing = [reason for reason in expected if not any(reason in shown for shown in reasons)]
    if missing or len(reasons) < 5:
        raise JourneyFailed(f'the locked rows read {reasons}; missing {missing}')
    faded = window.driver.execute_script(
        "return Array.from(document.querySelectorAll('.cleanup-row.is-locked')).filter(function (r) {"
        " return parseFloat(getComputedStyle(r).opacity) < 1; }).length;")
    if faded:
        raise JourneyFailed(f'{faded} locked rows fade their texts')
    audit.screen('cleanup-locked', scroll_to='.cleanup-list-panel')
    audit.finish()


JOURNEYS = {
    'pages': (journey_pages, prepare_pages, True),
    'locked': (journey_locked, prepare_locked, True),
    'setup': (journey_setup, prepare, False),
}

if __name__ == '__main__':
    sys.exit(main(JOURNEYS, SIZE))
