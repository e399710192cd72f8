#!/usr/bin/env python3
"""Journeys that hold the window to its language, in the real window
(palvo-e2e over a fixture home, driven by WebKitWebDriver), at 1220 x 800,
once in English and once in Chinese. In Chinese, every state of each journey
shows no English word outside the fixture's paths, its names, ids and
versions, size units and the few names the Chinese texts themselves use; in
English, no row and no list of warnings says the same sentence twice.

- deep-clean-name-only: Deep Clean over the project folders of the settings
  file finds a build folder known by its name alone (a "dist" beside a
  package.json): unchecked, unlocked and noted so; chosen by hand it goes to
  the Trash.
- uninstall-plan: the removal plan of an application that is running while
  the settings file cannot be read: every item is locked, each for one reason.
- update-closed-port: "Check now" in Settings against a port where nothing
  listens, until its failure is shown.
- deletion-permission: a cleanup, to the Trash and then permanently, of a
  cache folder that cannot be removed (no write permission; for root, which
  permissions do not stop, the immutable flag) beside one that can: the
  summary shows the failure and the folder stays.

  language_journeys.py PALVO_E2E ARTEFACTS [--only JOURNEY] [--lang en|zh]

Keeps a picture of each state: language-<journey>-<state>-<lang>.png.
Needs an X display (xvfb-run) and, run as root, chattr.
"""
import json
import os
import re
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # the imported journey files leave no __pycache__ in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import JourneyFailed, main  # noqa: E402
from cleanup_journeys import LEFTOVERS, Page, prepare_app  # noqa: E402

SIZE = (1220, 800)
BLOCK = 4096
DAY = 86400

# Names the Chinese texts themselves keep in Latin letters (the zh strings of
# ui/src/catalogue and of the pages' own texts): products, formats, and the
# folder names Deep Clean's note gives as they are on disk.
CHINESE_KEEPS = ['Palvo', 'Git', 'git', 'macOS', 'TOML', 'UTF', 'App', 'TCC', 'node_modules', 'target', 'dist']

# What a row or a list of warnings says, line by line and part by part.
ROWS = ('.cleanup-row', '.plan-item', '.plan-warnings', '.deep-scan-warnings', '.settings-warning',
        '.result-skipped')


def shot(window, journey, state, lang):
    window.driver.execute_async_script(
        "var done = arguments[0]; requestAnimationFrame(function () { requestAnimationFrame(function () {"
        " setTimeout(done, 400); }); });")
    window.screenshot(f'language-{journey}-{state}-{lang}')


# ---------------------------------------------------------------- what the page says

def shown_texts(window):
    """What the page shows now: [where, text] for the visible text of the page
    and of any open dialog, and the title, aria-label and placeholder of
    every visible element (not the title of a detail, data-detail: a
    program's own words, like the content of a closed disclosure; not the
    language picker, which names each language in its own words)."""
    return window.driver.execute_script(
        "function visible(e) { if (!e.getClientRects().length) return false;"
        "  var s = getComputedStyle(e); return s.visibility !== 'hidden' && s.display !== 'none'; }"
        "function name(e) { var row = e.closest('.cleanup-row, .plan-item, .app-row');"
        "  return e.tagName.toLowerCase() + (e.className && typeof e.className === 'string'"
        "  ? '.' + e.className.trim().split(/\\s+/).join('.') : '')"
        "  + (row && row.querySelector('strong') ? ' on the row of ' + row.querySelector('strong').textContent : ''); }"
        # The language picker names each language as its speakers do, the same in both windows.
        "var page = document.body.innerText, picker = document.querySelector('.language-picker');"
        "if (picker) page = page.replace(picker.innerText, '');"
        "var out = [['the page', page]];"
        "document.querySelectorAll('[role=\"dialog\"], [role=\"alertdialog\"], dialog[open]').forEach(function (d) {"
        "  if (visible(d)) out.push(['the dialog ' + name(d), d.innerText]); });"
        "document.querySelectorAll('[title], [aria-label], [placeholder]').forEach(function (e) {"
        "  if (!visible(e)) return;"
        "  ['title', 'aria-label', 'placeholder'].forEach(function (a) {"
        # A tooltip marked as a detail holds a program's own words, as a disclosure would.
        "   if (a === 'title' && e.hasAttribute('data-detail')) return;"
        "   var v = e.getAttribute(a); if (v) out.push([a + ' of ' + name(e), v]); }); });"
        "return out;")


def ellipsized(text, limit):
    """The page's middle ellipsis of `text` for `limit` characters (format.ts ellipsizeMiddle)."""
    if len(text) <= limit:
        return text
    head = max(8, limit * 35 // 100)
    tail = max(10, limit - head - 1)
    if head + 1 + tail >= len(text):
        return text
    return f'{text[:head]}…{text[len(text) - tail:]}'


class Words:
    """The fixture's own words, which the Chinese window shows as they are:
    its paths (absolute, from "~" and their last two or more parts, whole and
    as the page shortens them),
    the names and ids given here, versions and size units."""

    MARK = '◆'

    def __init__(self, fixture, names=()):
        paths = set()
        for top, folders, files in os.walk(fixture.root):
            for entry in folders + files:
                full = os.path.join(top, entry)
                paths.add(full)
                # Its last folders and name, as a plan row names a leftover ("Caches/com.example.editor").
                parts = full.split('/')
                paths.update('/'.join(parts[-n:]) for n in range(2, len(parts)))
                if full.startswith(fixture.home + '/'):
                    paths.add('~' + full[len(fixture.home):])
        paths.update({fixture.root, fixture.home})
        forms = set(paths)
        for path in paths:
            forms.update(ellipsized(path, limit) for limit in range(20, 121))
        self.literals = sorted(forms | set(names), key=len, reverse=True)

    def strip(self, text):
        # Sizes first: their figures would otherwise read as versions.
        text = re.sub(r'\d+(?:\.\d+)?\s?(?:KB|MB|GB|TB|B)\b', self.MARK, text)
        for literal in self.literals:
            if literal in text:
                text = text.replace(literal, self.MARK)
        # A path below one of the fixture's folders made after this list was taken.
        text = re.sub(self.MARK + r'/[^\s，。：；、“”（）()]*', self.MARK, text)
        text = re.sub(r'\bv?\d+(?:\.\d+)+\b', self.MARK, text)  # versions
        for name in CHINESE_KEEPS:
            text = re.sub(r'(?<![A-Za-z0-9_])' + re.escape(name) + r'(?![A-Za-z0-9_])', self.MARK, text)
        return text


def english_words(window, words):
    """Every word of Latin letters the page shows now outside the fixture's
    own words: [word, where, the text around it]."""
    found = []
    seen = set()
    for where, text in shown_texts(window):
        stripped = words.strip(text)
        for match in re.finditer(r'[A-Za-z]{2,}', stripped):
            around = stripped[max(0, match.start() - 40):match.end() + 40].replace('\n', ' ⏎ ')
            if (match.group(), where, around) in seen:
                continue
            seen.add((match.group(), where, around))
            found.append([match.group(), where, around])
    return found


def repeated_sentences(window):
    """Each row or list of warnings that says a sentence twice: [row, sentence, count]."""
    return window.driver.execute_script(
        "var out = [];"
        "arguments[0].forEach(function (css) {"
        " document.querySelectorAll(css).forEach(function (row, n) {"
        "  if (!row.getClientRects().length) return;"
        "  var parts = row.innerText.split(/\\n| · | — /).map(function (p) { return p.trim().replace(/[.。]$/, ''); })"
        "   .filter(function (p) { return /[A-Za-z\\u4e00-\\u9fff]{2,}/.test(p); });"
        "  var count = {};"
        "  parts.forEach(function (p) { count[p] = (count[p] || 0) + 1; });"
        "  Object.keys(count).forEach(function (p) {"
        "   if (count[p] > 1) out.push([css + ' #' + (n + 1) + ': ' + row.innerText.replace(/\\n/g, ' ⏎ '), p, count[p]]); });"
        " }); });"
        "return out;", list(ROWS))


class Language:
    """The checks of each state of a journey, kept until the journey ends so
    that one failing state does not hide the next: in Chinese, no English
    word; in English, no sentence twice on one row."""

    def __init__(self, window, fixture, lang, journey, names=()):
        self.window = window
        self.fixture = fixture
        self.lang = lang
        self.journey = journey
        self.names = list(names)
        self.problems = []

    def system_names(self):
        """The names and ids of the system the window runs on, as its platform reports them."""
        status, boot = self.window.invoke('bootstrap', {})
        if status != 'ok':
            raise JourneyFailed(f'bootstrap answered {boot}')
        names = [boot['osName'], boot['osVersion'], boot['arch'], boot['hardware']]
        return [name for name in names + boot['hardware'].split(' · ') if name]

    def state(self, name, show=None):
        """Checks the page as it is now and keeps its picture, scrolled to the
        element the expression `show` gives when there is one."""
        if show:
            self.window.driver.execute_script(f'{show}.scrollIntoView({{block: "center"}});')
        if self.lang == 'zh':
            found = english_words(self.window, Words(self.fixture, self.names + self.system_names()))
            if found:
                self.problems.append(f'{name}: English words in the Chinese window:\n' + '\n'.join(
                    f'    {word!r} in {where}: …{around}…' for word, where, around in found))
        else:
            twice = repeated_sentences(self.window)
            if twice:
                self.problems.append(f'{name}: a sentence said more than once on one row:\n' + '\n'.join(
                    f'    {sentence!r} {count} times on {row}' for row, sentence, count in twice))
        shot(self.window, self.journey, name, self.lang)

    def picture(self, name):
        """Keeps the picture of the page as it is now, unchecked."""
        shot(self.window, self.journey, name, self.lang)

    def done(self):
        if self.problems:
            raise JourneyFailed('\n'.join(self.problems))


def speak(fixture):
    """The window's language from the environment: a settings file that cannot
    be read cannot name it."""
    env = fixture.env
    fixture.env = lambda: {**env(), 'PALVO_LANG': fixture.lang}


def unreadable_settings(fixture):
    speak(fixture)
    with open(os.path.join(fixture.config, 'config.toml'), 'a') as out:
        out.write('whitelist = [\n')  # never closed


def wait_summary(window):
    window.wait("document.querySelector('.result-summary') && !document.querySelector('.modal-backdrop')",
                'the summary', timeout=120)


# ---------------------------------------------------------------- Deep Clean: a folder known by its name alone

PROJECT = 'Projects/site'
DIST = f'{PROJECT}/dist'


def prepare_name_only(fixture):
    """A project without git whose "dist" (a name kept only inside a project,
    and only on its name's word) is a month old."""
    fixture.write(f'{PROJECT}/package.json', 1 * BLOCK)
    fixture.write(f'{DIST}/bundle.js', 30 * BLOCK)
    old = time.time() - 30 * DAY
    for relative in (f'{DIST}/bundle.js', DIST):
        os.utime(os.path.join(fixture.home, relative), (old, old))
    with open(os.path.join(fixture.config, 'config.toml'), 'a') as out:
        out.write('purge_roots = ["~/Projects"]\npurge_min_age_days = 7\n')


def journey_name_only(window, fixture, lang):
    page = Page(window, lang)
    check = Language(window, fixture, lang, 'deep-clean-name-only', names=['dist/'])
    window.open_page('purge', lang)
    roots = window.driver.execute_script("return document.querySelector('#purge-roots').value;")
    if roots != '~/Projects':
        raise JourneyFailed(f'the folders to search read {roots!r}, expected the settings file\'s ~/Projects')
    check.state('options')
    page.press_text('.deep-page .page-header-actions button', 'Start deep scan', '开始深度扫描')
    window.wait("document.querySelector('.cleanup-row') && !document.querySelector('.deep-page .progress-card')",
                'the deep scan', timeout=120)
    rows = page.rows()
    mine = [row for row in rows if row[0] == '~/' + DIST]
    said = page.text('name only, review before deleting', '仅凭名称识别，删除前请检查')
    if len(mine) != 1 or mine[0][1] or mine[0][2] or said not in mine[0][3]:
        raise JourneyFailed(f'the deep scan lists {rows}, expected ~/{DIST} unchecked, unlocked, noted {said!r}')
    check.state('results', show=page.row('~/' + DIST))
    page.press(page.row('~/' + DIST), 'the dist row')
    window.wait(f"{page.row('~/' + DIST)}.classList.contains('is-selected')", 'the dist row chosen')
    page.press_text('.floating-actions button', 'Clean now', '立即清理')
    window.wait("document.querySelector('.mode-picker .is-active')", 'the confirmation')
    check.state('dialog')
    page.press_text('.modal-footer button', 'Move to Trash', '移入废纸篓')
    wait_summary(window)
    check.state('summary')
    if os.path.exists(os.path.join(fixture.home, DIST)):
        raise JourneyFailed(f'~/{DIST} is still there')
    if not os.path.isfile(os.path.join(fixture.home, PROJECT, 'package.json')):
        raise JourneyFailed('the project\'s package.json is gone')
    check.done()


# ---------------------------------------------------------------- the plan of a running app, settings unread

APP_NAME = 'Editor'
BUNDLE_ID = 'com.example.editor'
VERSION = '2.4.1'


def prepare_running_plan(fixture):
    prepare_app(fixture)
    with open(fixture.fixture) as f:
        described = json.load(f)
    described['apps'][0]['running'] = True
    described['running'] = [os.path.join(fixture.home, 'Applications/Editor.app/Contents/MacOS/Editor')]
    with open(fixture.fixture, 'w') as out:
        json.dump(described, out)
    unreadable_settings(fixture)


def journey_running_plan(window, fixture, lang):
    page = Page(window, lang)
    check = Language(window, fixture, lang, 'uninstall-plan', names=[APP_NAME, BUNDLE_ID])
    window.open_page('applications', lang)
    banner = page.text('Palvo could not read your settings file.', 'Palvo 无法读取您的设置文件。')
    window.wait(f"document.querySelector('.apps-page .settings-warning') &&"
                f" document.querySelector('.apps-page .settings-warning').textContent.indexOf({banner!r}) >= 0",
                'the settings banner on Uninstall apps')
    page.press("document.querySelector('.apps-page .page-header-actions button')", 'Find applications')
    window.wait("document.querySelector('.app-row')", 'the applications', timeout=60)
    check.state('apps')
    page.press("document.querySelector('.app-row')", 'the Editor row')
    window.wait("document.querySelector('.plan-item') && !document.querySelector('.apps-page .progress-card')",
                'the removal plan', timeout=120)
    rows = window.driver.execute_script(
        "return Array.from(document.querySelectorAll('.plan-item')).map(function (r) {"
        " return [r.querySelector('.plan-item-copy > span[title]').title, r.classList.contains('is-locked'),"
        "  r.querySelector('.plan-item-copy small').textContent]; });")
    listed = {path for path, _, _ in rows}
    if '~/Applications/Editor.app' not in listed or len(rows) < 1 + len(LEFTOVERS):
        raise JourneyFailed(f'the plan lists {rows}')
    free = [row for row in rows if not row[1]]
    if free:
        raise JourneyFailed(f'with the app running and the settings unread, the plan leaves {free} unlocked')
    warnings = window.driver.execute_script(
        "return Array.from(document.querySelectorAll('.plan-warnings p')).map(function (p) { return p.textContent; });")
    running = page.text(f'{APP_NAME} is running — quit it before uninstalling', f'{APP_NAME} 正在运行')
    if not any(running in warning for warning in warnings):
        raise JourneyFailed(f'the plan warns {warnings}, expected {running!r}')
    if window.driver.execute_script(
            "var b = Array.from(document.querySelectorAll('.plan-actions button')).pop(); return b && !b.disabled;"):
        raise JourneyFailed('"Uninstall" is offered with every item locked')
    check.state('plan', show="document.querySelector('.plan-actions')")
    check.done()


# ---------------------------------------------------------------- an update check against a closed port

def journey_closed_port(window, fixture, lang):
    page = Page(window, lang)
    check = Language(window, fixture, lang, 'update-closed-port')
    if not fixture.env()['PALVO_UPDATE_URL'].startswith('http://127.0.0.1:9/'):
        raise JourneyFailed(f'the update feed is {fixture.env()["PALVO_UPDATE_URL"]}, not the closed port')
    window.open_page('settings', lang)
    button = page.text('Check now', '立即检查')
    find = (f"Array.from(document.querySelectorAll('.update-section .settings-section-head button'))"
            f".filter(function (b) {{ return b.textContent === {button!r}; }})[0]")
    # The start-up check may still run: its end first, then the check asked for by hand.
    window.wait(f"{find} && !{find}.disabled", 'the check button', timeout=60)
    # A check this quick may be over between two looks: the button is watched for its busy state.
    window.driver.execute_script(
        "window.__checked = false; var b = arguments[0];"
        " new MutationObserver(function () { if (b.disabled) window.__checked = true; })"
        ".observe(b, {attributes: true, childList: true, subtree: true, characterData: true});",
        window.driver.execute_script(f'return {find};'))
    page.press(find, 'Check now')
    window.wait(f"window.__checked && document.querySelector('.update-section .update-message.is-error')"
                f" && {find} && !{find}.disabled", 'the check to fail', timeout=90)
    sentence = window.driver.execute_script(
        "return document.querySelector('.update-section .update-message.is-error').firstChild.textContent;")
    if sentence != page.text('Could not reach the update server.', '无法连接更新服务器。'):
        raise JourneyFailed(f'the failure reads {sentence!r}')
    window.driver.execute_script("document.querySelector('.update-section').scrollIntoView({block: 'center'});")
    check.state('failure')
    # The program's own words are under the sentence, for whoever opens them.
    details = "document.querySelector('.update-section .update-message.is-error details')"
    if window.driver.execute_script(f"return Boolean({details});"):
        page.press(f"{details}.querySelector('summary')", 'Details')
        window.wait(f"{details}.open", 'the details open')
        # curl's own words, in the disclosure made for them: pictured, not checked.
        check.picture('failure-details')
    check.done()


# ---------------------------------------------------------------- a cache folder that cannot be removed

STUCK = 'Library/Caches/com.example.stuck'
FREE = 'Library/Caches/com.example.viewer'


def hold_folder(fixture, folder):
    """Makes `folder` impossible to remove or move for this user: no write
    permission, or for root the immutable flag. Answers why it cannot, or None."""
    if os.geteuid() != 0:
        os.chmod(folder, 0o555)
        fixture.cleanups.append(lambda: os.chmod(folder, 0o755))
        return None
    try:
        subprocess.run(['chattr', '+i', folder], check=True, capture_output=True, text=True)
    except (OSError, subprocess.CalledProcessError) as error:
        return f'run as root, and the immutable flag cannot be set on {folder}: {getattr(error, "stderr", "") or error}'
    fixture.cleanups.append(lambda: subprocess.run(['chattr', '-i', folder], check=False, capture_output=True))
    return None


def prepare_permission(fixture):
    fixture.write(f'{STUCK}/data/blob.bin', 20 * BLOCK)
    fixture.write(f'{STUCK}/index.db', 5 * BLOCK)
    fixture.write(f'{FREE}/a.bin', 8 * BLOCK)
    fixture.write(f'{FREE}/b.bin', 8 * BLOCK)
    fixture.unremovable = hold_folder(fixture, os.path.join(fixture.home, STUCK))


def scan_cleanup(page, fixture):
    page.window.wait("document.querySelector('.cleanup-row') && !document.querySelector('.cleanup-page .progress-card')",
                     'the results', timeout=120)
    rows = {path: (on, locked) for path, on, locked, _ in page.rows()}
    for relative in (STUCK, FREE):
        if rows.get('~/' + relative) != (True, False):
            raise JourneyFailed(f'the scan lists {page.rows()}, expected ~/{relative} chosen and free')


def expect_failure(page, fixture, mode):
    summary = page.driver.execute_script(
        "var s = document.querySelector('.result-summary');"
        " return [s.className, s.innerText, Array.from(s.querySelectorAll('.result-failures li, .result-skipped li'))"
        "  .map(function (li) { return li.textContent; })];")
    classes, text, failures = summary
    if 'is-warning' not in classes or not failures:
        raise JourneyFailed(f'after the {mode} cleanup the summary reads {text!r}, without the failure')
    said = page.text('could not be removed', '项未能删除')
    if said not in text:
        raise JourneyFailed(f'after the {mode} cleanup the summary reads {text!r}, not {said!r}')
    # What lies directly in the held folder stays (below it, a folder of its own may go).
    if not os.path.isfile(os.path.join(fixture.home, STUCK, 'index.db')):
        raise JourneyFailed(f'~/{STUCK}/index.db was removed although its folder cannot change')
    if os.path.exists(os.path.join(fixture.home, FREE)):
        raise JourneyFailed(f'~/{FREE} is still there after the {mode} cleanup')


def journey_permission(window, fixture, lang):
    if fixture.unremovable:
        print(f'journey deletion-permission [{lang}]: skipped: {fixture.unremovable}', file=sys.stderr)
        return
    page = Page(window, lang)
    check = Language(window, fixture, lang, 'deletion-permission', names=['com.example.stuck', 'com.example.viewer'])
    window.open_page('cleanup', lang)
    page.press_text('.empty-state button', 'Scan for junk', '扫描系统垃圾')
    scan_cleanup(page, fixture)
    check.state('results', show=page.row('~/' + STUCK))
    page.clean('trash')
    expect_failure(page, fixture, 'Trash')
    check.state('trash-summary', show="document.querySelector('.result-summary')")

    # The other folder, back from the Trash, and both removed for good.
    fixture.write(f'{FREE}/a.bin', 8 * BLOCK)
    page.press_text('.result-actions button', 'Scan again', '再次扫描')
    scan_cleanup(page, fixture)
    page.press_text('.floating-actions button', 'Clean now', '立即清理')
    window.wait("document.querySelector('.mode-picker .is-active')", 'the confirmation')
    page.press("document.querySelectorAll('.mode-picker button')[1]", 'Permanent')
    window.wait("document.querySelectorAll('.mode-picker button')[1].classList.contains('is-active')", 'Permanent chosen')
    check.state('permanent-dialog')
    page.press_text('.modal-footer button', 'Remove permanently', '永久删除')
    wait_summary(window)
    expect_failure(page, fixture, 'permanent')
    check.state('permanent-summary')
    check.done()


JOURNEYS = {
    'deep-clean-name-only': (journey_name_only, prepare_name_only, True),
    'uninstall-plan': (journey_running_plan, prepare_running_plan, True),
    'update-closed-port': (journey_closed_port, None, True),
    'deletion-permission': (journey_permission, prepare_permission, True),
}

if __name__ == '__main__':
    sys.exit(main(JOURNEYS, SIZE))
