"""What every journey file shares: the fixture home, the running window and
the runner that gives each journey a fresh home and window per language.
The window is driven with selenium (Debian's python3-selenium) through
WebKitWebDriver.

  <journeys>.py PALVO_E2E ARTEFACTS [--only JOURNEY] [--lang en|zh]
"""
import argparse
import contextlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

try:
    import selenium  # noqa: F401
except ImportError:
    # Debian's python3-selenium is installed for Debian's own interpreter:
    # another python3 first on PATH runs the journeys again with that one.
    SYSTEM_PYTHON = '/usr/bin/python3'
    if os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON) and os.path.exists(SYSTEM_PYTHON):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON] + sys.argv)
    raise
from selenium.common.exceptions import (ElementClickInterceptedException, ElementNotInteractableException,  # noqa: E402
                                        SessionNotCreatedException, WebDriverException)
from selenium.webdriver import ActionChains, Keys  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.remote.remote_connection import RemoteConnection  # noqa: E402
from selenium.webdriver.remote.webdriver import WebDriver  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402
from selenium.webdriver.webkitgtk.options import Options  # noqa: E402
from selenium.webdriver.webkitgtk.service import Service  # noqa: E402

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


def format_bytes(n):
    """The interface's byte format: decimal units, one digit after the point below 100."""
    if n < 1000:
        return f'{n} B'
    for unit in ('KB', 'MB', 'GB', 'TB', 'PB'):
        n /= 1000
        if n < 1000 or unit == 'PB':
            return f'{n:.1f} {unit}' if n < 100 else f'{n:.0f} {unit}'


def pick(lang, en, zh):
    """The text of the journey's language."""
    return en if lang == 'en' else zh


def element(window, js, what, timeout=60):
    """Waits until the script `js` (an expression) gives an element, and answers it."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = window.driver.execute_script(f'return {js};')
        if found:
            return found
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
                window.driver.execute_script(f'var e = {js}; if (e) e.scrollIntoView({{block: "center"}});')
            element(window, js, what).click()
            return
        except (ElementNotInteractableException, ElementClickInterceptedException):
            if time.time() > deadline:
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

    @property
    def hold_file(self):
        return os.path.join(self.root, 'hold-deletion')

    def hold_deletion(self, held):
        """While held, a removal job the window starts waits before its work
        (palvo-e2e's PALVO_E2E_HOLD_DELETION): the window's busy state can be
        looked at however fast this machine deletes."""
        if held:
            open(self.hold_file, 'w').close()
        elif os.path.exists(self.hold_file):
            os.remove(self.hold_file)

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
                   # A removal job waits while this file exists (see hold_deletion).
                   PALVO_E2E_HOLD_DELETION=self.hold_file,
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
    """The running palvo-e2e and its WebDriver session (`driver`, a selenium
    WebDriver). `command_timeout` bounds each command's answer, in seconds."""

    def __init__(self, app, fixture, log_path, size=(1280, 860), command_timeout=180):
        self.app = app
        self.fixture = fixture
        self.log_path = log_path
        self.size = size
        self.command_timeout = command_timeout
        self.artefacts = None
        # Set by a journey whose WebDriver session ended with the page's
        # process (the driver drops a session whose page crashed): pictures
        # are then taken of the X window.
        self.session_lost = False
        self._open()

    def _open(self):
        options = Options()
        options.binary_location = self.app
        # WebKitWebDriver matches the browser name against the program it
        # launches; selenium's default names its sample browser instead.
        options.set_capability('browserName', os.path.basename(self.app))
        options.add_argument('--fixture')
        options.add_argument(self.fixture.fixture)
        RemoteConnection.set_timeout(self.command_timeout)
        # On a busy machine the driver sometimes gives up on the first window
        # before the program has shown it; a fresh attempt then succeeds.
        for attempt in range(3):
            # The browser that WebKitWebDriver launches inherits its environment.
            self.service = Service(env=self.fixture.env())
            self.service.log_file = open(self.log_path, 'ab')
            self.service.start()
            try:
                self.driver = WebDriver(self.service.service_url, options=options)
                break
            except SessionNotCreatedException:
                self.service.stop()
                if attempt == 2:
                    raise
                self.end_programs()
            except BaseException:
                self.service.stop()
                raise
        self.driver.set_window_size(*self.size)

    def _quit(self):
        try:
            self.driver.quit()
        except Exception:
            pass
        self.service.stop()

    def restart(self):
        """Quits the program and starts it again on the same home, once the
        first one has ended (it holds the single-instance socket until then)."""
        self._quit()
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

    def wait(self, js, what=None, timeout=60):
        """Waits until the script expression `js` holds."""
        def holds(driver):
            try:
                return driver.execute_script(f'return Boolean({js});')
            except WebDriverException as error:
                # A page busy with a long task answers a script with an unknown error: ask again.
                if type(error) is not WebDriverException:
                    raise
                return False
        WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(holds, f'timed out waiting for {what or js}')

    def text(self, css):
        """The text content of the first element matching `css`, or None."""
        return self.driver.execute_script(
            'var e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css)

    def keys(self, *chord):
        """Presses the keys of `chord` together (Keys.CONTROL, '3'), then lets go."""
        actions = ActionChains(self.driver)
        for key in chord:
            actions.key_down(key)
        for key in reversed(chord):
            actions.key_up(key)
        actions.perform()
        actions.reset_actions()

    def type(self, css, text):
        """Clicks the first element matching `css` and types `text` on the
        keyboard, one key after another (Keys.ENTER presses Return)."""
        self.driver.find_element(By.CSS_SELECTOR, css).click()
        actions = ActionChains(self.driver).send_keys(text)
        actions.perform()
        actions.reset_actions()

    def clear(self, css):
        """Empties a text field the way a user does: select all, then delete."""
        self.driver.find_element(By.CSS_SELECTOR, css).click()
        self.keys(Keys.CONTROL, 'a')
        self.keys(Keys.BACKSPACE)

    def page(self):
        return self.driver.execute_script("var a = document.querySelector('.app'); return a && a.getAttribute('data-page');")

    def title(self):
        return self.text('.topbar-title > span')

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
        entries = self.driver.find_elements(By.CSS_SELECTOR, f'[data-page-id="{page}"]')
        if entries:
            entries[0].click()
        else:
            self.keys(Keys.CONTROL, str(list(TITLES).index(page) + 1))
        self.expect_page(page, lang)

    def invoke(self, command, args):
        """Calls a native command the way the page does; answers ('ok', value) or ('error', text)."""
        return self.driver.execute_async_script(
            "var done = arguments[arguments.length - 1];"
            " window.__WEBVIEW__.invoke(arguments[0], arguments[1]).then("
            "  function (v) { done(['ok', v]); }, function (e) { done(['error', String(e && e.message || e)]); });",
            command, args)

    def reload_page(self, timeout=60):
        """Loads the page anew (as the shell does after the page's process
        ended) and waits until the new one shows its shell."""
        self.driver.execute_script('window.__palvoBeforeReload = true; location.reload();')
        deadline = time.time() + timeout
        while True:
            try:
                if self.driver.execute_script("return !window.__palvoBeforeReload && Boolean(document.querySelector('.app'));"):
                    return
            except WebDriverException:
                # The old document is unloading: its script has no frame to answer from.
                pass
            if time.time() > deadline:
                raise JourneyFailed('the page did not come back after the reload')
            time.sleep(0.05)

    def toasts(self):
        """The toasts on screen: [tone class, text]."""
        return self.driver.execute_script(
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
        path = os.path.join(self.artefacts, f'{name}.png')
        if self.session_lost:
            self.x_picture(path)
        else:
            self.shoot(path)

    def x_picture(self, path):
        """A picture of the program's X window as the display shows it now,
        taken without WebDriver (ImageMagick's import)."""
        tree = subprocess.run(['xwininfo', '-root', '-tree'], capture_output=True, text=True, check=True).stdout
        ids = [line.split()[0] for line in tree.splitlines() if '"Palvo": ("palvo-e2e"' in line]
        if not ids:
            raise JourneyFailed('no window of palvo-e2e on the display')
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # Now and then the display hands over the window blank while the
        # engine draws it anew: take it again.
        for _ in range(20):
            subprocess.run(['import', '-window', ids[0], path], check=True, capture_output=True)
            colours = subprocess.run(['identify', '-format', '%k', path], capture_output=True, text=True).stdout
            if colours.strip() not in ('', '1'):
                return
            time.sleep(0.5)

    def shoot(self, path):
        """A picture of the window in `path`, once what the page shows now is drawn."""
        settle(self)
        # The engine takes its picture with the next frame it draws, and a page
        # that is still draws none: a pixel that changes for a few seconds
        # keeps frames coming while the picture is taken.
        self.driver.execute_script(
            "var dot = document.createElement('div'), until = Date.now() + 6000, odd = false;"
            " dot.setAttribute('aria-hidden', 'true');"
            " dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;"
            "pointer-events:none;z-index:2147483647';"
            " document.body.appendChild(dot);"
            " (function beat() { odd = !odd; dot.style.background = odd ? '#000' : '#fff';"
            "  if (Date.now() < until) setTimeout(beat, 16); else dot.remove(); })();")
        self.snapshot(path)

    def snapshot(self, path):
        """A picture of the window in `path`, as the engine draws it next."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # WebKit now and then fails a snapshot taken mid-animation: try again.
        for attempt in range(5):
            try:
                picture = self.driver.get_screenshot_as_png()
                break
            except WebDriverException:
                if attempt == 4:
                    raise
                time.sleep(0.5)
        with open(path, 'wb') as out:
            out.write(picture)

    def close(self):
        self._quit()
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
        window = Window(os.path.abspath(app), fixture, os.path.join(root, 'driver.log'), size, command_timeout=3_600)
        window.driver.set_script_timeout(3_600)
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


def settle(window):
    """Waits (a few seconds at most) until the page's finite animations have
    ended and two frames have been drawn since."""
    try:
        window.wait("document.getAnimations().filter(function (a) {"
                    " return a.playState === 'running' && isFinite(a.effect.getTiming().iterations); }).length === 0",
                    timeout=5)
        window.driver.execute_async_script(
            "var done = arguments[0], timer = setTimeout(done, 1500);"
            " requestAnimationFrame(function () { requestAnimationFrame(function () { clearTimeout(timer); done(); }); });")
    except Exception:
        pass  # a window too busy to answer is still pictured as it is


def axe_violations(window, impacts=AXE_FAILING_IMPACTS):
    """What axe-core finds on the window's page as it is now, once its
    animations have ended: [{id, impact, help, nodes: [[target, summary]]}]
    for the violations of the given impacts. Injects axe-core on first use."""
    driver = window.driver
    if not driver.execute_script('return Boolean(window.axe);'):
        with open(AXE_SCRIPT) as source:
            driver.execute_script(source.read() + '\n;return true;')
    settle(window)
    found = driver.execute_async_script(
        "var done = arguments[arguments.length - 1];"
        " window.axe.run(document, {resultTypes: ['violations']}).then(function (result) {"
        "  done(result.violations.map(function (v) { return {id: v.id, impact: v.impact, help: v.help,"
        "   nodes: v.nodes.map(function (n) { return [n.target.join(' '), n.failureSummary]; })}; }));"
        " }, function (error) { done({error: String(error)}); });")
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
        open(log_path, 'w').close()
        window = Window(app, fixture, log_path, size)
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
