"""What every journey file shares: the fixture home, the running window and
the runner that gives each journey a fresh home and window per language.

  <journeys>.py PALVO_E2E ARTEFACTS [--only JOURNEY] [--lang en|zh]
"""
import argparse
import contextlib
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
    'storage': ('Storage', '存储空间'),
    'system': ('System', '系统状态'),
    'history': ('History', '历史记录'),
    'settings': ('Settings', '设置'),
}

# axe-core, installed with this folder's packages (npm ci); run inside the real window.
AXE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'node_modules', 'axe-core', 'axe.min.js')
AXE_FAILING_IMPACTS = ('serious', 'critical')

FAKE_PROGRAMS = ['open', 'osascript', 'killall', 'launchctl', 'sw_vers', 'system_profiler', 'tmutil', 'diskutil']


# Journeys that run only when asked for by name (--only): none at present.
OPT_IN = set()


class JourneyFailed(AssertionError):
    pass


def pick(lang, en, zh):
    """The text of the journey's language."""
    return en if lang == 'en' else zh


def element(window, js, what, timeout=60):
    """Waits until the script `js` (an expression) gives an element, and answers its reference."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = window.driver.script(f'return {js};')
        if found:
            return next(iter(found.values()))
        time.sleep(0.1)
    raise JourneyFailed(f'timed out waiting for {what}')


def click(window, js, what, timeout=10, center=False):
    """Clicks the element once it can take a click (entering rows fade and slide in
    first). With `center`, the element is first scrolled into the middle of the
    view, clear of floating bars and toasts."""
    deadline = time.time() + timeout
    while True:
        try:
            if center:
                window.driver.script(f'var e = {js}; if (e) e.scrollIntoView({{block: "center"}});')
            window.driver.cmd('POST', f'/element/{element(window, js, what)}/click', {})
            return
        except WebDriverError as error:
            if not ('not interactable' in str(error) or 'intercepted' in str(error)) or time.time() > deadline:
                raise
            time.sleep(0.2)


def by_text(css, text):
    """A script expression: the first element matching `css` whose text is `text`."""
    return (f"Array.from(document.querySelectorAll({css!r}))"
            f".filter(function (e) {{ return e.textContent.trim() === {text!r}; }})[0]")


class FixtureHome:
    """A temporary home with the program's folders, a settings file, a fixture
    platform description and fake system programs that only log their calls.
    `cleanups` run when the journey ends, before the folder is removed."""

    def __init__(self, root, lang, setup_reviewed=True):
        self.root = root
        self.lang = lang
        self.cleanups = []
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
        return path

    def config_text(self):
        with open(os.path.join(self.config, 'config.toml')) as f:
            return f.read()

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
                   NO_AT_BRIDGE='1', GTK_A11Y='none',
                   # No GPU compositing (a virtual display has no GPU): composited on the CPU, the
                   # view stops drawing once the page is still, so frames, animations and pictures
                   # stay at an earlier state (a page's first, transparent frame).
                   WEBKIT_DISABLE_COMPOSITING_MODE='1')
        return env


class Window:
    """The running palvo-e2e and its WebDriver session."""

    def __init__(self, app, fixture, log, size=(1280, 860)):
        self.app = app
        self.fixture = fixture
        self.log = log
        self.size = size
        self.artefacts = None
        self._open()

    def _open(self):
        capabilities = {'webkitgtk:browserOptions': {'binary': self.app, 'args': ['--fixture', self.fixture.fixture]}}
        # On a busy machine the driver sometimes gives up on the first window
        # before the program has shown it; a fresh attempt then succeeds.
        for attempt in range(3):
            try:
                self.driver = Driver(capabilities, env=self.fixture.env(), log=self.log)
                break
            except WebDriverError as error:
                if 'session not created' not in str(error) or attempt == 2:
                    raise
                self.end_programs()
        self.driver.set_size(*self.size)

    def restart(self):
        """Quits the program and starts it again on the same home, once the
        first one has ended (it holds the single-instance socket until then)."""
        self.driver.quit()
        self.end_programs()
        self._open()

    def end_programs(self, timeout=20):
        """Waits for this journey's program (found by its own fixture path) to
        end with its session, so that the next one starts clean; stops it when
        it outlives the wait."""
        mine = programs_using(self.fixture.fixture)
        for stop in (None, signal.SIGTERM, signal.SIGKILL):
            for pid in mine if stop else []:
                try:
                    os.kill(pid, stop)
                except ProcessLookupError:
                    pass
            deadline = time.time() + timeout
            while mine and time.time() < deadline:
                time.sleep(0.1)
                mine = [pid for pid in mine if os.path.exists(f'/proc/{pid}')]
            if not mine:
                return

    def wait(self, js, what, timeout=60):
        self.driver.wait(js, timeout=timeout, what=what)

    def page(self):
        return self.driver.script("var a = document.querySelector('.app'); return a && a.getAttribute('data-page');")

    def title(self):
        return self.driver.text('.topbar-title > span')

    def expect_page(self, page, lang):
        self.wait(f"document.querySelector('.app[data-page=\"{page}\"]')", f'the {page} page')
        want = TITLES[page][0 if lang == 'en' else 1]
        if self.title() != want:
            raise JourneyFailed(f'top bar reads {self.title()!r}, expected {want!r}')

    def open_page(self, page, lang):
        """Opens a page through its sidebar entry, or through its keyboard
        shortcut (Control with its place in the page order) where the sidebar
        has none."""
        self.wait("document.querySelector('.app')", 'the shell')
        if self.driver.find(f'[data-page-id="{page}"]'):
            self.driver.click(f'[data-page-id="{page}"]')
        else:
            self.driver.keys(Driver.CONTROL + str(list(TITLES).index(page) + 1))
        self.expect_page(page, lang)

    def invoke(self, command, args):
        """Calls a native command the way the page does; answers ('ok', value) or ('error', text)."""
        return self.driver.async_script(
            "var done = arguments[arguments.length - 1];"
            " window.__WEBVIEW__.invoke(arguments[0], arguments[1]).then("
            "  function (v) { done(['ok', v]); }, function (e) { done(['error', String(e && e.message || e)]); });",
            command, args)

    def toasts(self):
        """The toasts on screen: [tone class, text]."""
        return self.driver.script(
            "return Array.from(document.querySelectorAll('.toast')).map(function (t) {"
            " return [t.className.replace('toast ', ''), t.textContent]; });")

    def wait_toast(self, text, tone, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            shown = self.toasts()
            if any(text in body for _, body in shown):
                for classes, body in shown:
                    if text in body and f'is-{tone}' not in classes:
                        raise JourneyFailed(f'toast {body!r} is {classes}, expected {tone}')
                return
            time.sleep(0.1)
        raise JourneyFailed(f'no toast reading {text!r}; shown: {self.toasts()}')

    def screenshot(self, name):
        """A picture of the window as ARTEFACTS/<name>.png, once the page's
        entry animations have ended and the window has drawn its last change."""
        self.shoot(os.path.join(self.artefacts, f'{name}.png'))

    def shoot(self, path):
        """A picture of the window in `path`, once what the page shows now is drawn."""
        settle(self.driver)
        # The engine takes its picture with the next frame it draws, and a page
        # that is still draws none: a pixel that changes for a few seconds
        # keeps frames coming while the picture is taken.
        self.driver.script(
            "var dot = document.createElement('div'), until = Date.now() + 6000, odd = false;"
            " dot.setAttribute('aria-hidden', 'true');"
            " dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;"
            "pointer-events:none;z-index:2147483647';"
            " document.body.appendChild(dot);"
            " (function beat() { odd = !odd; dot.style.background = odd ? '#000' : '#fff';"
            "  if (Date.now() < until) setTimeout(beat, 16); else dot.remove(); })();")
        self.driver.screenshot(path)

    def close(self):
        self.driver.quit()
        self.end_programs()


@contextlib.contextmanager
def cache_folders_window(app, items, size=(1280, 860)):
    """A window over a fresh fixture home (English) holding `items` cache
    folders of one small file each, for the benchmarks; gone afterwards."""
    root = tempfile.mkdtemp(prefix='palvo-bench-')
    window = None
    try:
        fixture = FixtureHome(root, 'en')
        for i in range(items):
            fixture.write(f'Library/Caches/com.example.app{i:05d}/cache.db', 100)
        with open(os.path.join(root, 'driver.log'), 'w') as log:
            window = Window(os.path.abspath(app), fixture, log, size)
            window.driver.cmd('POST', '/timeouts', {'script': 3_600_000})
            yield window
    finally:
        if window:
            window.close()
        shutil.rmtree(root, ignore_errors=True)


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


def settle(driver):
    """Waits (a few seconds at most) until the page's finite animations have
    ended and two frames have been drawn since."""
    try:
        driver.wait("document.getAnimations().filter(function (a) {"
                    " return a.playState === 'running' && isFinite(a.effect.getTiming().iterations); }).length === 0",
                    timeout=5)
        driver.async_script(
            "var done = arguments[0], timer = setTimeout(done, 1500);"
            " requestAnimationFrame(function () { requestAnimationFrame(function () { clearTimeout(timer); done(); }); });",
            timeout=10)
    except Exception:
        pass  # a window too busy to answer is still pictured as it is


def axe_violations(window, impacts=AXE_FAILING_IMPACTS):
    """What axe-core finds on the window's page as it is now, once its
    animations have ended: [{id, impact, help, nodes: [[target, summary]]}]
    for the violations of the given impacts. Injects axe-core on first use."""
    driver = window.driver
    if not driver.script('return Boolean(window.axe);'):
        with open(AXE_SCRIPT) as source:
            driver.script(source.read() + '\n;return true;')
    settle(driver)
    found = driver.async_script(
        "var done = arguments[arguments.length - 1];"
        " window.axe.run(document, {resultTypes: ['violations']}).then(function (result) {"
        "  done(result.violations.map(function (v) { return {id: v.id, impact: v.impact, help: v.help,"
        "   nodes: v.nodes.map(function (n) { return [n.target.join(' '), n.failureSummary]; })}; }));"
        " }, function (error) { done({error: String(error)}); });", timeout=180)
    if isinstance(found, dict):
        raise JourneyFailed(f'axe-core did not run: {found["error"]}')
    return [v for v in found if v['impact'] in impacts]


def check_axe(window, label, impacts=AXE_FAILING_IMPACTS):
    """Fails when axe-core finds a violation of the given impacts on the page
    as it is now; `label` names the screen in the failure (and in
    ARTEFACTS/axe-<label>.json, where the findings are kept)."""
    found = axe_violations(window, impacts)
    if not found:
        return
    if window.artefacts:
        with open(os.path.join(window.artefacts, f'axe-{label}.json'), 'w') as out:
            json.dump(found, out, indent=1, ensure_ascii=False)
    lines = [f'{v["impact"]} {v["id"]} ({v["help"]}): ' + '; '.join(
        f'{target} [{summary.splitlines()[-1].strip() if summary else ""}]' for target, summary in v['nodes'][:6])
        + (f' and {len(v["nodes"]) - 6} more' if len(v['nodes']) > 6 else '') for v in found]
    raise JourneyFailed(f'axe-core on {label}:\n  ' + '\n  '.join(lines))


def run(app, artefacts, journeys, name, lang, size):
    journey, prepare, reviewed = journeys[name]
    root = tempfile.mkdtemp(prefix=f'palvo-journey-{name}-{lang}-')
    log_path = os.path.join(artefacts, f'{name}-{lang}.log')
    window = None
    fixture = None
    try:
        fixture = FixtureHome(root, lang, setup_reviewed=reviewed)
        if prepare:
            prepare(fixture)
        with open(log_path, 'w') as log:
            window = Window(app, fixture, log, size)
            window.artefacts = artefacts
            try:
                journey(window, fixture, lang)
            except Exception:
                try:  # the last screen, when the window still answers; the journey's own error counts
                    window.screenshot(f'{name}-{lang}')
                except Exception:
                    pass
                raise
            window.screenshot(f'{name}-{lang}')
        return None
    except Exception as error:  # one journey's failure must not stop the others
        return f'{error}\n{traceback.format_exc()}'
    finally:
        if window:
            window.close()
        for cleanup in reversed(fixture.cleanups if fixture else []):
            try:
                cleanup()
            except Exception:
                traceback.print_exc()
        shutil.rmtree(root, ignore_errors=True)


def main(journeys, size=(1280, 860)):
    """Runs the journeys of `journeys` (name: (journey, prepare or None,
    setup reviewed)) as the command line asks; the exit status of the run."""
    parser = argparse.ArgumentParser()
    parser.add_argument('app')
    parser.add_argument('artefacts')
    parser.add_argument('--only', choices=sorted(journeys))
    parser.add_argument('--lang', choices=['en', 'zh'])
    args = parser.parse_args()
    os.makedirs(args.artefacts, exist_ok=True)
    failed = 0
    for name in [args.only] if args.only else [n for n in journeys if n not in OPT_IN]:
        for lang in [args.lang] if args.lang else ['en', 'zh']:
            started = time.time()
            problem = run(os.path.abspath(args.app), args.artefacts, journeys, name, lang, size)
            status = 'ok' if problem is None else 'FAILED'
            print(f'journey {name} [{lang}]: {status} ({time.time() - started:.1f} s)', flush=True)
            if problem:
                failed += 1
                print(problem, file=sys.stderr)
    print(f'{failed} journeys failed' if failed else 'all journeys passed')
    return 1 if failed else 0
