#!/usr/bin/env python3
"""Journeys through the interface in the real window: palvo-e2e (the
program's own assembly over a fixture platform) driven by WebKitWebDriver.

Each journey runs on a fixture home of its own (HOME, PALVO_CONFIG_DIR,
PALVO_STATE_DIR, TMPDIR and the Trash in a temporary folder), with fake
system programs first on PATH, once in English and once in Chinese, and keeps
a screenshot of its last screen in ARTEFACTS/<journey>-<lang>.png.

  ui_journeys.py PALVO_E2E ARTEFACTS [--only JOURNEY] [--lang en|zh]

Journeys: start, navigate, setup, cleanup. Needs an X display (xvfb-run).
"""
import argparse
import json
import os
import shutil
import signal
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver_client import Driver, WebDriverError  # noqa: E402

TITLES = {
    'overview': ('Computer overview', '电脑概览'),
    'cleanup': ('Daily cleanup', '日常清理'),
    'applications': ('Uninstall apps', '应用卸载'),
    'purge': ('Deep Clean', '深度清理'),
}

# Files of the cleanup fixture: (path below home, bytes, category). The sizes
# are whole 4 KiB blocks, so what the scan measures is known in advance.
CLEANUP_FILES = [
    ('Library/Caches/com.example.editor/index.db', 307200, 'app-caches'),
    ('Library/Logs/Editor/editor.log', 122880, 'logs'),
    ('.npm/_cacache/index-v5/pack', 204800, 'developer'),
    ('.Trash/old-installer.zip', 503808, 'trash'),
]
# formatBytes writes no decimals from 100 of a unit up.
CLEANUP_TOTALS = {'app-caches': '307 KB', 'logs': '123 KB', 'developer': '205 KB', 'trash': '504 KB'}

FAKE_PROGRAMS = ['open', 'osascript', 'killall', 'launchctl', 'sw_vers', 'system_profiler', 'tmutil', 'diskutil']


class JourneyFailed(AssertionError):
    pass


class FixtureHome:
    """A temporary home with the program's folders, a settings file, a fixture
    platform description and fake system programs that only log their calls."""

    def __init__(self, root, lang, setup_reviewed=True):
        self.root = root
        self.home = os.path.join(root, 'home')
        self.config = os.path.join(root, 'config')
        self.state = os.path.join(root, 'state')
        self.tmp = os.path.join(root, 'tmp')
        self.bin = os.path.join(root, 'bin')
        for folder in (self.home, self.config, self.state, self.tmp, self.bin, os.path.join(self.home, '.Trash')):
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(self.config, 'config.toml'), 'w') as out:
            out.write(f'language = "{lang}"\n')
            out.write(f'desktop_setup_reviewed = {"true" if setup_reviewed else "false"}\n')
        self.calls = os.path.join(root, 'system-programs.log')
        for name in FAKE_PROGRAMS:
            path = os.path.join(self.bin, name)
            with open(path, 'w') as out:
                out.write(f'#!/bin/sh\necho "{name} $*" >> "{self.calls}"\nexit 0\n')
            os.chmod(path, 0o755)
        self.fixture = os.path.join(root, 'fixture.json')
        with open(self.fixture, 'w') as out:
            json.dump({
                'apps': [{'name': 'Editor', 'bundle_id': 'com.example.editor', 'path': '~/Applications/Editor.app',
                          'size': 48_000_000, 'running': False}],
                'running': [],
                'volumes': [{'name': 'Macintosh HD', 'mount_point': '/', 'total': 500_000_000_000,
                             'free': 180_000_000_000, 'is_root': True}],
                # An ordinary user, so that the user policy applies even when the tests run as root.
                'user_ids': {'euid': 1000, 'uid': os.getuid()},
                'opener_log': os.path.join(root, 'opened.log'),
            }, out)

    def write(self, relative, size):
        path = os.path.join(self.home, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as out:
            out.write(os.urandom(size))

    def env(self):
        env = dict(os.environ)
        for key in ('PALVO_UPDATE_URL', 'PALVO_LANG', 'LANGUAGE', 'LC_ALL'):
            env.pop(key, None)
        # The start-up update check reaches a closed local port, never a real feed.
        env.update(HOME=self.home, PALVO_CONFIG_DIR=self.config, PALVO_STATE_DIR=self.state, TMPDIR=self.tmp,
                   PALVO_UPDATE_URL='http://127.0.0.1:9/palvo-update.json',
                   XDG_CONFIG_HOME=os.path.join(self.home, '.config'), XDG_DATA_HOME=os.path.join(self.home, '.local/share'),
                   XDG_CACHE_HOME=os.path.join(self.home, '.cache-xdg'), PATH=f'{self.bin}:{env.get("PATH", "")}',
                   # No accessibility bus: one started by an earlier journey would outlive its fixture.
                   NO_AT_BRIDGE='1', GTK_A11Y='none')
        return env


class Window:
    """The running palvo-e2e and its WebDriver session."""

    def __init__(self, app, fixture, log):
        self.fixture_path = fixture.fixture
        capabilities = {'webkitgtk:browserOptions': {'binary': app, 'args': ['--fixture', fixture.fixture]}}
        # On a busy machine the driver sometimes gives up on the first window
        # before the program has shown it; a fresh attempt then succeeds.
        for attempt in range(3):
            try:
                self.driver = Driver(capabilities, env=fixture.env(), log=log)
                break
            except WebDriverError as error:
                if 'session not created' not in str(error) or attempt == 2:
                    raise
                self.end_programs()
        self.driver.set_size(1280, 860)

    def wait(self, js, what, timeout=60):
        self.driver.wait(js, timeout=timeout, what=what)

    def shoot(self, path):
        """A screenshot once the window has painted what the page shows now."""
        self.driver.async_script(
            "var done = arguments[0], finish = function () { setTimeout(done, 400); };"
            " var timer = setTimeout(finish, 1500);"
            " requestAnimationFrame(function () { requestAnimationFrame(function () {"
            " clearTimeout(timer); finish(); }); });")
        # The engine's snapshot can time out while the machine is very busy.
        for attempt in range(3):
            try:
                self.driver.screenshot(path)
                return
            except WebDriverError:
                if attempt == 2:
                    raise
                time.sleep(3)

    def page(self):
        return self.driver.script("var a = document.querySelector('.app'); return a && a.getAttribute('data-page');")

    def title(self):
        return self.driver.text('.topbar-title > span')

    def expect_page(self, page, lang):
        self.wait(f"document.querySelector('.app[data-page=\"{page}\"]')", f'the {page} page')
        want = TITLES[page][0 if lang == 'en' else 1]
        if self.title() != want:
            raise JourneyFailed(f'top bar reads {self.title()!r}, expected {want!r}')

    def close(self):
        self.driver.quit()
        self.end_programs()

    def end_programs(self):
        """Waits for this journey's program (found by its own fixture path) to
        end with its session, so the next journey starts clean."""
        mine = [pid for pid in programs_using(self.fixture_path)]
        deadline = time.time() + 15
        while mine and time.time() < deadline:
            time.sleep(0.2)
            mine = [pid for pid in mine if os.path.exists(f'/proc/{pid}')]
        for pid in mine:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def programs_using(path):
    """Ids of the processes whose command line names `path`."""
    found = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/cmdline', 'rb') as cmdline:
                if path.encode() in cmdline.read():
                    found.append(int(entry))
        except OSError:
            pass
    return found


def journey_start(window, fixture, lang):
    window.expect_page('overview', lang)
    want_lang = 'zh-CN' if lang == 'zh' else 'en'
    if window.driver.script('return document.documentElement.lang') != want_lang:
        raise JourneyFailed('the document language does not follow the settings')
    if window.driver.find('.setup-scrim'):
        raise JourneyFailed('the first-run dialog opened although it was reviewed')


def journey_navigate(window, fixture, lang):
    window.expect_page('overview', lang)
    window.driver.click('[data-page-id="cleanup"]')
    window.expect_page('cleanup', lang)
    window.driver.keys(Driver.CONTROL + '3')
    window.expect_page('applications', lang)
    # The native side's navigation event, through the framework's own emit.
    window.driver.async_script(
        "var done = arguments[0]; window.__WEBVIEW__.invoke('webview:event.emit',"
        " {event: 'palvo://navigate', payload: 'purge'}).then(function () { done(true); }, function (e) { done(String(e)); });")
    window.expect_page('purge', lang)
    if not window.driver.find('[data-page-id="cleanup"] .nav-dot'):
        raise JourneyFailed('the Daily cleanup entry shows no dot on another page')


def journey_setup(window, fixture, lang):
    window.wait("document.querySelector('.setup-check.is-ok, .setup-check.is-problem')", 'the permission check')
    window.shoot(os.path.join(window.artefacts, f'setup-dialog-{lang}.png'))
    window.driver.click('.setup-actions-primary .is-primary')
    window.wait("!document.querySelector('.setup-scrim')", 'the dialog to close')
    config = os.path.join(fixture.config, 'config.toml')
    deadline = time.time() + 30
    while 'desktop_setup_reviewed = true' not in open(config).read():
        if time.time() > deadline:
            raise JourneyFailed('the dismissal was not saved: ' + open(config).read())
        time.sleep(0.1)
    window.expect_page('overview', lang)


def prepare_cleanup(fixture):
    for relative, size, _ in CLEANUP_FILES:
        fixture.write(relative, size)


def journey_cleanup(window, fixture, lang):
    window.expect_page('overview', lang)
    window.driver.click('.overview-page .page-header-actions .is-primary')
    review = 'Review scan' if lang == 'en' else '查看扫描结果'
    window.wait(f"(document.querySelector('.overview-page .page-header-actions .is-primary') || {{}}).textContent === '{review}'",
                'the scan to answer', timeout=120)
    window.driver.click('.overview-page .page-header-actions .is-primary')
    window.expect_page('cleanup', lang)
    window.wait("document.querySelectorAll('.category-card').length > 0", 'the category cards')
    shown = window.driver.script(
        "return Array.from(document.querySelectorAll('.category-card')).map(function (card) {"
        " var tone = Array.from(card.classList).filter(function (c) { return c.indexOf('tone-') === 0; })[0];"
        " return [tone, card.querySelector('.category-size').textContent]; });")
    tones = {'app-caches': 'tone-cyan', 'logs': 'tone-orange', 'developer': 'tone-indigo', 'trash': 'tone-slate'}
    want = sorted([tones[category], size] for category, size in CLEANUP_TOTALS.items())
    if sorted(shown) != want:
        raise JourneyFailed(f'category totals {sorted(shown)}, expected {want}')
    # Nothing was deleted: the scan only looked.
    for relative, size, _ in CLEANUP_FILES:
        if os.path.getsize(os.path.join(fixture.home, relative)) != size:
            raise JourneyFailed(f'{relative} changed during a scan')


JOURNEYS = {
    'start': (journey_start, None, True),
    'navigate': (journey_navigate, None, True),
    'setup': (journey_setup, None, False),
    'cleanup': (journey_cleanup, prepare_cleanup, True),
}


def run(app, artefacts, name, lang):
    journey, prepare, reviewed = JOURNEYS[name]
    root = tempfile.mkdtemp(prefix=f'palvo-journey-{name}-{lang}-')
    log_path = os.path.join(artefacts, f'{name}-{lang}.log')
    window = None
    try:
        fixture = FixtureHome(root, lang, setup_reviewed=reviewed)
        if prepare:
            prepare(fixture)
        with open(log_path, 'w') as log:
            window = Window(app, fixture, log)
            window.artefacts = artefacts
            try:
                journey(window, fixture, lang)
            finally:
                window.shoot(os.path.join(artefacts, f'{name}-{lang}.png'))
        return None
    except Exception as error:  # one journey's failure must not stop the others
        return f'{error}\n{traceback.format_exc()}'
    finally:
        if window:
            window.close()
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('app')
    parser.add_argument('artefacts')
    parser.add_argument('--only', choices=sorted(JOURNEYS))
    parser.add_argument('--lang', choices=['en', 'zh'])
    args = parser.parse_args()
    os.makedirs(args.artefacts, exist_ok=True)
    failed = 0
    for name in [args.only] if args.only else list(JOURNEYS):
        for lang in [args.lang] if args.lang else ['en', 'zh']:
            started = time.time()
            problem = run(os.path.abspath(args.app), args.artefacts, name, lang)
            status = 'ok' if problem is None else 'FAILED'
            print(f'journey {name} [{lang}]: {status} ({time.time() - started:.1f} s)', flush=True)
            if problem:
                failed += 1
                print(problem, file=sys.stderr)
    print(f'{failed} journeys failed' if failed else 'all journeys passed')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
