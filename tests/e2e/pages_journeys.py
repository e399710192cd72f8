#!/usr/bin/env python3
"""Journeys through the Storage, System, History and Settings pages in the
real window (palvo-e2e over a fixture home, driven by WebKitWebDriver), at
1220 x 800, once in English and once in Chinese.

  pages_journeys.py PALVO_E2E ARTEFACTS [--only JOURNEY] [--lang en|zh]

Besides each journey's last screen (<journey>-<lang>.png) it keeps one
picture of every page, page-<page>-<lang>.png. Needs an X display (xvfb-run).
The System journeys stop processes this script started itself, and only those;
system-own kills the page process of its own palvo-e2e to see the window come back.
"""
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import JourneyFailed, by_text, click, element, format_bytes, main, pick, programs_using  # noqa: E402
from selenium.common.exceptions import TimeoutException  # noqa: E402
from selenium.webdriver import Keys  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

SIZE = (1220, 800)
KB = 4096  # one block: files of whole blocks take exactly their length on disk


def write_sized(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as out:
        out.write(os.urandom(size))


def confirm_dialog(window):
    click(window, "document.querySelector('.modal-footer button:last-child:not([disabled])')", 'the confirm button')


# ---------------------------------------------------------------- Storage

def storage_root(fixture):
    return os.path.join(fixture.home, 'Projects', 'tree')


# The explored tree: (name, bytes of the files below it, is a folder).
TREE = [('big', 733 * KB, True), ('mid.bin', 489 * KB, False), ('small', 242 * KB, True), ('tiny.txt', 1 * KB, False)]


def prepare_tree(fixture):
    root = storage_root(fixture)
    write_sized(os.path.join(root, 'big', 'disk.img'), 733 * KB)
    write_sized(os.path.join(root, 'mid.bin'), 489 * KB)
    write_sized(os.path.join(root, 'small', 'a.dat'), 121 * KB)
    write_sized(os.path.join(root, 'small', 'b.dat'), 121 * KB)
    write_sized(os.path.join(root, 'tiny.txt'), 1 * KB)


def analyse(window, path):
    """Types `path` into the path field and presses Return."""
    window.clear('.storage-pathbar input')
    window.type('.storage-pathbar input', path + Keys.ENTER)


def wait_node(window, path, timeout=120):
    window.wait("document.querySelector('.storage-overview h2') && !document.querySelector('.storage-page .progress-card')"
                f" && document.querySelector('.storage-overview h2').title === {path!r}", f'the tree of {path}', timeout)


def open_tree(window, fixture, lang):
    """Opens the Storage page on the fixture tree; answers its path."""
    window.open_page('storage', lang)
    root = storage_root(fixture)
    analyse(window, root)
    wait_node(window, root)
    return root


def children(window):
    return window.driver.execute_script(
        "return Array.from(document.querySelectorAll('.storage-children .storage-child:not(.is-muted)')).map(function (r) {"
        " return [r.querySelector('.storage-child-copy strong').textContent,"
        "  r.querySelector('.storage-child-size strong').textContent,"
        "  r.querySelector('.storage-child-size small').textContent,"
        "  r.classList.contains('is-navigable')]; });")


def journey_storage_explore(window, fixture, lang):
    root = open_tree(window, fixture, lang)
    shown = children(window)
    if [row[0] for row in shown] != [name for name, _, _ in TREE]:
        raise JourneyFailed(f'children {shown}, expected the order {[name for name, _, _ in TREE]}')
    whole = sum(size for _, size, _ in TREE)
    for (name, size, is_dir), (_, size_text, share_text, navigable) in zip(TREE, shown):
        share = float(share_text.rstrip('%'))
        # The folders' own entries add a few blocks to the whole.
        if abs(share - 100.0 * size / whole) > 0.5:
            raise JourneyFailed(f'{name} has the share {share_text}, expected about {100.0 * size / whole:.1f}%')
        if not is_dir and size_text != format_bytes(size):
            raise JourneyFailed(f'{name} reads {size_text}, expected {format_bytes(size)}')
        if navigable != is_dir:
            raise JourneyFailed(f'{name}: navigable {navigable}, expected {is_dir}')
    window.screenshot(f'page-storage-{lang}')
    # Into a child, then back up.
    click(window, by_text('.storage-child.is-navigable .storage-child-copy strong', 'big'), 'the big row')
    wait_node(window, os.path.join(root, 'big'))
    if window.driver.execute_script("return document.querySelector('.storage-pathbar input').value") != os.path.join(root, 'big'):
        raise JourneyFailed('the path field does not follow the opened child')
    if [row[0] for row in children(window)] != ['disk.img']:
        raise JourneyFailed(f'the child folder lists {children(window)}')
    click(window, by_text('.storage-page .page-header-actions button', pick(lang, 'Up', '上一级')), 'the Up button')
    wait_node(window, root)


def journey_storage_missing(window, fixture, lang):
    window.open_page('storage', lang)
    missing = os.path.join(fixture.home, 'no such folder')
    analyse(window, missing)
    window.wait("document.querySelector('.storage-page .inline-error')", 'the error')
    text = window.text('.storage-page .inline-error')
    # A folder that is not there says so, written from the home as every page writes paths.
    if pick(lang, '~/no such folder no longer exists.', '~/no such folder 已不存在。') not in text:
        raise JourneyFailed(f'the error reads {text!r}')
    if window.driver.find_elements(By.CSS_SELECTOR, '.storage-overview'):
        raise JourneyFailed('a tree is shown for a missing folder')


LARGE = [('deep/er/video.mov', 3_000_000), ('archive.zip', 2_500_000), ('exactly-1mb.bin', 1_000_000),
         ('just-under.bin', 999_999), ('notes.txt', 20_000)]


def prepare_large(fixture):
    for relative, size in LARGE:
        write_sized(os.path.join(storage_root(fixture), relative), size)


def journey_storage_large(window, fixture, lang):
    root = open_tree(window, fixture, lang)
    click(window, by_text('.storage-large button', pick(lang, 'Find large files', '查找大文件')), 'Find large files')
    window.wait("document.querySelectorAll('.large-file-row').length > 0", 'the largest files', 120)
    rows = window.driver.execute_script(
        "return Array.from(document.querySelectorAll('.large-file-row')).map(function (r) {"
        " return [r.querySelector('.large-file-rank').textContent, r.querySelector('.large-file-copy strong').textContent,"
        "  r.querySelector('.large-file-size').textContent]; });")
    want = [[f'{i + 1:02d}', os.path.basename(relative), format_bytes(-(-size // KB) * KB)]
            for i, (relative, size) in enumerate(LARGE[:3])]
    if rows != want:
        raise JourneyFailed(f'largest files {rows}, expected {want}')
    window.screenshot(f'page-storage-files-{lang}')
    click(window, by_text('.storage-large button', pick(lang, 'Hide', '隐藏')), 'Hide')
    window.wait("document.querySelectorAll('.large-file-row').length === 0", 'the list to be hidden')


FOLDED_COUNT = 20  # 16 listed, 4 folded


def prepare_folded(fixture):
    for i in range(FOLDED_COUNT):
        write_sized(os.path.join(storage_root(fixture), f'part-{i + 1:02d}.dat'), (i + 1) * 10 * KB)


def journey_storage_folded(window, fixture, lang):
    root = open_tree(window, fixture, lang)
    shown = children(window)
    if [row[0] for row in shown] != [f'part-{i:02d}.dat' for i in range(FOLDED_COUNT, 4, -1)]:
        raise JourneyFailed(f'listed {[row[0] for row in shown]}')
    folded = sum((i + 1) * 10 * KB for i in range(4))
    want = pick(lang, f'4 smaller folders ({format_bytes(folded)}) are folded into the remainder.',
                f'4 个较小文件夹（{format_bytes(folded)}）已合并显示。')
    if window.text('.storage-folded') != want:
        raise JourneyFailed(f'the folded line reads {window.text(".storage-folded")!r}, expected {want!r}')
    rest = window.driver.execute_script(
        "var r = document.querySelector('.storage-child.is-muted'); return r && [r.querySelector('strong').textContent,"
        " r.querySelector('.storage-child-size strong').textContent, r.querySelector('.storage-child-size small').textContent];")
    if not rest or rest[0] != pick(lang, 'Other folders', '其他文件夹'):
        raise JourneyFailed(f'no remainder row: {rest}')
    whole = sum((i + 1) * 10 * KB for i in range(FOLDED_COUNT))
    if abs(float(rest[2].rstrip('%')) - 100.0 * folded / whole) > 0.3:
        raise JourneyFailed(f'the remainder holds {rest[2]}, expected about {100.0 * folded / whole:.1f}%')


CANCEL_DIRS, CANCEL_FILES = 300, 150


def prepare_cancel(fixture):
    prepare_tree(fixture)
    big = os.path.join(fixture.home, 'Huge')
    for d in range(CANCEL_DIRS):
        folder = os.path.join(big, f'd{d:03d}')
        os.makedirs(folder)
        for f in range(CANCEL_FILES):
            open(os.path.join(folder, f'f{f:03d}'), 'wb').close()


def journey_storage_cancel(window, fixture, lang):
    root = open_tree(window, fixture, lang)
    before = children(window)
    window.clear('.storage-pathbar input')
    window.type('.storage-pathbar input', os.path.join(fixture.home, 'Huge'))
    # Cancel as soon as the progress card is there, while progress floods in.
    # Whether the walk ends before the cancellation reaches it or not, the
    # page keeps the folder it showed.
    outcome = window.driver.execute_async_script(
        "var done = arguments[arguments.length - 1];"
        "document.querySelector('.storage-pathbar button').click();"
        "var started = Date.now();"
        "(function poll() {"
        "  var b = document.querySelector('.storage-page .progress-card button');"
        "  if (b) { b.click(); done('cancelled'); return; }"
        "  if (Date.now() - started > 20000) { done('no progress card'); return; }"
        "  setTimeout(poll, 5); })();")
    if outcome != 'cancelled':
        raise JourneyFailed(outcome)
    wait_node(window, root)
    if window.driver.find_elements(By.CSS_SELECTOR, '.storage-page .inline-error'):
        raise JourneyFailed(f'a cancellation shows an error: {window.text(".storage-page .inline-error")}')
    if children(window) != before:
        raise JourneyFailed(f'the view changed after a cancel: {children(window)}')


# ---------------------------------------------------------------- System

def busy_process(fixture, name):
    """Starts a busy child of this script named `name` (the script's own file
    name becomes the process name), raised in priority so that it ranks among
    the busiest processes even on a loaded machine."""
    path = os.path.join(fixture.root, name)
    with open(path, 'w') as out:
        out.write('#!/bin/sh\nwhile :; do :; done\n')
    os.chmod(path, 0o755)
    nice = ['nice', '-n', '-15'] if os.geteuid() == 0 else []
    proc = subprocess.Popen(nice + [path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop():
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
    fixture.cleanups.append(stop)
    return proc


def process_row_stop(window, name, pid, timeout=90):
    """The stop button of the row of `name` with `pid`, once the sampler lists it."""
    js = ("(function () { var more = document.querySelector('.process-list .list-more');"
          " if (more) more.scrollIntoView();"
          " var row = Array.from(document.querySelectorAll('.process-row')).filter(function (r) {"
          f"  return r.querySelector('.process-name strong').textContent === {name!r}"
          f"   && r.querySelector('.process-name small').textContent === {f'PID {pid}'!r}; }})[0];"
          " return row ? row.querySelector('.process-stop') : null; })()")
    return js, element(window, js, f'the process {name} ({pid}) in the list', timeout)


def ask_to_stop(window, name, pid, attempts=5, at_once=False):
    """Presses the stop button of the row of `name` and `pid` until the
    confirmation names that process. The list re-sorts with every sample: a
    click can land on the row that has just moved under the pointer, and that
    confirmation is dismissed, never confirmed, so no other process is ever
    stopped. A click that lands between rows opens nothing: the next attempt
    looks again. With `at_once` the button is found and pressed in one
    script, for a page too busy to keep a row under the pointer."""
    want = f'{name} · PID {pid}'
    shown = None
    for _ in range(attempts):
        js, _ = process_row_stop(window, name, pid)
        if at_once:
            window.driver.execute_script(f'var b = {js}; if (b) b.click();')
        else:
            click(window, js, 'the stop button')
        try:
            window.wait("document.querySelector('.confirm-message')", 'the confirmation', timeout=15)
        except TimeoutException:
            continue
        shown = window.text('.confirm-message')
        if shown == want:
            return
        click(window, "document.querySelector('.modal-footer button:first-child')", 'Keep')
        window.wait("!document.querySelector('.confirm-message')", 'the confirmation to close')
    raise JourneyFailed(f'the confirmation names {shown!r}, expected {want!r}')


def journey_system_live(window, fixture, lang):
    window.open_page('system', lang)
    window.wait("document.querySelectorAll('.process-row').length > 0 && document.querySelectorAll('.core-bar').length > 0",
                'the first snapshot')
    facts = window.text('.gauge-facts')
    logical = os.cpu_count()
    if pick(lang, f'/ {logical} logical', f'/ {logical} 逻辑') not in facts:
        raise JourneyFailed(f'the processor facts read {facts!r}, expected {logical} logical cores')
    if window.driver.execute_script("return document.querySelectorAll('.core-bar').length") != min(logical, 16):
        raise JourneyFailed('one bar per core (at most 16) expected')
    volume = window.text('.volume-row')
    if 'Macintosh HD' not in volume or format_bytes(180_000_000_000) not in volume or format_bytes(500_000_000_000) not in volume:
        raise JourneyFailed(f'the volume row reads {volume!r}')
    uptime = window.text('.activity-uptime')
    if not uptime.startswith(pick(lang, 'Up for ', '已运行 ')):
        raise JourneyFailed(f'the uptime line reads {uptime!r}')
    # Live: the footer counts this machine's processes, and a later poll answers again.
    count = int(window.text('.system-process-count').split(' ')[0].replace(',', ''))
    running = sum(1 for entry in os.listdir('/proc') if entry.isdigit())
    if not running / 2 <= count <= running * 2:
        raise JourneyFailed(f'{count} processes shown, {running} running')
    window.wait("document.querySelector('.refresh-pill.is-busy')", 'the next poll', 20)
    window.wait("!document.querySelector('.refresh-pill.is-busy')", 'the next answer', 30)
    window.screenshot(f'page-system-{lang}')


def journey_system_stop(window, fixture, lang):
    name = f'pvj{os.getpid() % 100000}{lang}'
    proc = busy_process(fixture, name)
    window.open_page('system', lang)
    ask_to_stop(window, name, proc.pid, at_once=True)
    window.screenshot(f'page-system-stop-{lang}')
    confirm_dialog(window)
    window.wait_toast(pick(lang, f'{name} was closed', f'已结束 {name}'), 'success')
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        raise JourneyFailed('the stopped process still runs') from None
    window.wait("!document.querySelector('.confirm-message')", 'the confirmation to close')

    # A process that ended between the choice and the confirmation is refused.
    gone = busy_process(fixture, name + 'b')
    ask_to_stop(window, name + 'b', gone.pid, at_once=True)
    gone.kill()
    gone.wait()
    confirm_dialog(window)
    window.wait_toast(pick(lang, f'process {gone.pid} is no longer running', f'进程 {gone.pid} 已不再运行'), 'danger')


def page_processes(fixture):
    """Ids of the web view's page processes (WebKitWebProcess) that descend
    from this journey's palvo-e2e (found by its own fixture path)."""
    parents = {}
    names = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as stat:
                text = stat.read()
        except OSError:
            continue
        close = text.rfind(')')
        names[int(entry)] = text[text.find('(') + 1:close]
        parents[int(entry)] = int(text[close + 2:].split()[1])
    programs = set(programs_using(fixture.fixture))

    def ours(pid):
        seen = set()
        while pid > 1 and pid not in seen:
            seen.add(pid)
            pid = parents.get(pid, 0)
            if pid in programs:
                return True
        return False
    return sorted(pid for pid, name in names.items() if name.startswith('WebKitWebProces') and ours(pid))


def page_process(fixture, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = page_processes(fixture)
        if len(found) == 1:
            return found[0]
        time.sleep(0.2)
    raise JourneyFailed(f'expected one page process of palvo-e2e, found {page_processes(fixture)}')


# Keeps the page's process busy (about 85 % of one processor) until the page
# is loaded anew or `__palvoSpin` is cleared, so that it ranks among the
# busiest processes on a loaded machine.
SPIN = ("window.__palvoSpin = setInterval(function () {"
        " var until = Date.now() + 60; while (Date.now() < until) {} }, 70);")


def journey_system_own(window, fixture, lang):
    """The web view's page process, a child of Palvo, is listed but never
    stopped; killed from outside, the window comes back on the page it showed."""
    window.open_page('system', lang)
    page = page_process(fixture)
    if os.geteuid() == 0:
        os.setpriority(os.PRIO_PROCESS, page, -15)
    window.driver.execute_script(SPIN)
    name = names_of(page)
    ask_to_stop(window, name, page, attempts=10, at_once=True)
    window.driver.execute_script('clearInterval(window.__palvoSpin);')
    confirm_dialog(window)
    window.wait_toast(pick(lang, 'refused: this process belongs to palvo itself',
                           '拒绝结束：此进程属于 Palvo 自身（例如它的窗口页面）'), 'danger')
    if page_processes(fixture) != [page]:
        raise JourneyFailed(f'the page process {page} was stopped')
    window.screenshot(f'system-own-refused-{lang}')
    click(window, "document.querySelector('.modal-footer button:first-child')", 'Cancel')
    window.wait("!document.querySelector('.confirm-message')", 'the confirmation to close')

    # Killed from outside: the shell loads the page anew, on the page it
    # showed. WebDriver drops a session whose page crashed, so from here on
    # the window is looked at on the display: its top bar and page header
    # must come back as they were. A mark over them, drawn before the kill,
    # stays on the last frame of the dead page and is gone from a new one.
    window.wait("!document.querySelector('.toast')", 'the toasts to go', 30)
    before = os.path.join(fixture.root, 'before.png')
    window.x_picture(before)
    width, height, left, top = HEADER
    window.driver.execute_script(
        "var mark = document.createElement('div');"
        f" mark.style.cssText = 'position:fixed;left:{left}px;top:{top}px;width:{width}px;height:{height}px;"
        "background:#d0021b;z-index:2147483647';"
        " document.body.appendChild(mark);")
    marked = os.path.join(fixture.root, 'marked.png')
    deadline = time.time() + 30
    while time.time() < deadline:
        window.x_picture(marked)
        if (pixels_differing(before, marked, HEADER) or 0) > width * height // 2:
            break
        time.sleep(0.5)
    else:
        raise JourneyFailed('the mark over the header was never drawn')
    window.session_lost = True
    os.kill(page, signal.SIGKILL)
    deadline = time.time() + 60
    while time.time() < deadline and page_processes(fixture) in ([], [page]):
        time.sleep(0.2)
    fresh = page_processes(fixture)
    if len(fresh) != 1 or fresh[0] == page:
        raise JourneyFailed(f'no new page process after the kill: {fresh}')
    after = os.path.join(fixture.root, 'after.png')
    differing = None
    while time.time() < deadline:
        time.sleep(1)
        window.x_picture(after)
        differing = pixels_differing(before, after, HEADER)
        if differing is not None and differing < HEADER[0] * HEADER[1] // 100:
            break
    else:
        raise JourneyFailed(f'the window did not come back on the System page ({differing} pixels differ)')
    shutil.copyfile(after, os.path.join(window.artefacts, f'system-page-process-{lang}.png'))


# The top bar's title and the page header, in window coordinates: width,
# height, left, top. They read the same whenever the System page is shown.
HEADER = (640, 175, 240, 0)


def pixels_differing(first, second, region):
    """How many pixels of `region` differ between two pictures (small
    differences of colour aside); None when they cannot be compared."""
    width, height, left, top = region
    crop = f'{width}x{height}+{left}+{top}'
    result = subprocess.run(['compare', '-metric', 'AE', '-fuzz', '10%',
                             f'{first}[{crop}]', f'{second}[{crop}]', 'null:'], capture_output=True, text=True)
    try:
        return int(float(result.stderr.split()[0]))
    except (IndexError, ValueError):
        return None


def names_of(pid):
    with open(f'/proc/{pid}/stat') as stat:
        text = stat.read()
    return text[text.find('(') + 1:text.rfind(')')]


# ---------------------------------------------------------------- History

# Files for a real deletion: (path below home, bytes). Whole blocks each.
HISTORY_FILES = [
    ('Library/Caches/com.example.editor/index.db', 75 * KB),
    ('Library/Logs/Editor/editor.log', 30 * KB),
    ('.npm/_cacache/index-v5/pack', 50 * KB),
]


def prepare_history(fixture):
    for relative, size in HISTORY_FILES:
        fixture.write(relative, size)


def scan(window, job):
    state, view = window.invoke('cleanup_scan', {'jobId': job, 'categories': [], 'minAgeDays': None, 'orphans': False})
    if state != 'ok':
        raise JourneyFailed(f'the scan failed: {view}')
    return view


def journey_history_restore(window, fixture, lang):
    window.expect_page('overview', lang)
    # A real cleanup through the program: the three fixture items, to the Trash.
    before = {relative: open(os.path.join(fixture.home, relative), 'rb').read() for relative, _ in HISTORY_FILES}
    view = scan(window, 'history-scan')
    chosen = [i for i, item in enumerate(view['items'])
              if item['lock'] is None and item['category'] != 'trash' and item['path'].startswith(fixture.home + '/')]
    if len(chosen) != len(HISTORY_FILES):
        raise JourneyFailed(f'the scan found {[item["path"] for item in view["items"]]}')
    state, result = window.invoke('cleanup_delete', {'jobId': 'history-delete', 'scanId': view['scanId'],
                                                     'selected': chosen, 'mode': 'trash'})
    if state != 'ok' or result['removed'] != len(chosen) or not result['sessionId']:
        raise JourneyFailed(f'the deletion answered {state} {result}')
    for relative, _ in HISTORY_FILES:
        if os.path.exists(os.path.join(fixture.home, relative)):
            raise JourneyFailed(f'{relative} was not removed')
    # Something new now stands where the log file was.
    occupied = os.path.join(fixture.home, 'Library/Logs/Editor/editor.log')
    write_sized(occupied, 3 * KB)
    newer = open(occupied, 'rb').read()

    window.open_page('history', lang)
    window.wait("document.querySelector('.history-card')", 'the cleanup card')
    click(window, "document.querySelector('.history-card-head')", 'the card')
    window.wait("document.querySelector('.history-detail')", 'the details')
    window.screenshot(f'page-history-{lang}')
    click(window, by_text('.history-detail-head button', pick(lang, 'Restore all', '全部还原')), 'Restore all')
    window.wait("document.querySelector('.confirm-message')", 'the restore dialog')
    confirm_dialog(window)
    restored = result['removed'] - 1
    window.wait_toast(pick(lang, f'{restored} items restored, 1 skipped', f'已还原 {restored} 项，1 项跳过'), 'success')
    for relative, _ in HISTORY_FILES:
        path = os.path.join(fixture.home, relative)
        if path == occupied:
            continue
        if not os.path.isfile(path) or open(path, 'rb').read() != before[relative]:
            raise JourneyFailed(f'{relative} was not put back as it was')
    if open(occupied, 'rb').read() != newer:
        raise JourneyFailed(f'the restore changed the occupied {occupied}')
    window.wait("document.querySelector('.history-card') && !document.querySelector('.history-loading')", 'the reload')


# ---------------------------------------------------------------- Settings

def journey_settings_language(window, fixture, lang):
    window.open_page('settings', lang)
    window.screenshot(f'page-settings-{lang}')
    other = 'zh' if lang == 'en' else 'en'
    click(window, by_text('.language-picker button strong', pick(other, 'English', '简体中文')), 'the other language')
    window.wait(f"document.documentElement.lang === {pick(other, 'en', 'zh-CN')!r}", 'the language to switch')
    deadline = time.time() + 30
    while f'language = "{other}"' not in fixture.config_text():
        if time.time() > deadline:
            raise JourneyFailed('the language was not saved: ' + fixture.config_text())
        time.sleep(0.1)
    window.restart()
    window.expect_page('overview', other)
    window.open_page('settings', other)
    active = window.text('.language-picker .is-active strong')
    if active != pick(other, 'English', '简体中文'):
        raise JourneyFailed(f'after a restart the active language is {active!r}')


def save_mode(window, lang, index):
    click(window, f"document.querySelectorAll('.delete-mode-cards button')[{index}]", 'a delete-mode card')


def journey_settings_mode(window, fixture, lang):
    window.open_page('settings', lang)
    save_mode(window, lang, 1)
    window.wait("document.querySelectorAll('.delete-mode-cards button')[1].classList.contains('is-active')",
                'the permanent card to be chosen')
    if 'delete_mode = "permanent"' not in fixture.config_text():
        raise JourneyFailed('the mode was not saved: ' + fixture.config_text())
    # Daily cleanup now offers permanent removal first: its confirmation opens on it, and confirming removes.
    window.open_page('cleanup', lang)
    click(window, by_text('.cleanup-page button', pick(lang, 'Scan for junk', '扫描系统垃圾')), 'Scan for junk')
    clean_now = by_text('.floating-action button:not([disabled])', pick(lang, 'Clean now', '立即清理'))
    click(window, clean_now, 'Clean now', timeout=120)
    window.wait("document.querySelector('.mode-picker')", 'the confirmation')
    chosen = window.text('.mode-picker button[aria-pressed="true"]')
    confirm_label = window.text('.modal-footer button:last-child')
    if chosen != pick(lang, 'Permanent', '永久') or confirm_label != pick(lang, 'Remove permanently', '永久删除'):
        raise JourneyFailed(f'the confirmation offers {chosen!r} with {confirm_label!r}')
    window.screenshot(f'page-cleanup-permanent-{lang}')
    confirm_dialog(window)
    window.wait("document.querySelector('.result-eyebrow')", 'the cleanup result', 120)
    removed = [relative for relative, _ in HISTORY_FILES if not os.path.exists(os.path.join(fixture.home, relative))]
    if not removed:
        raise JourneyFailed('the permanent cleanup removed none of the fixture files')
    trashed = os.listdir(os.path.join(fixture.home, '.Trash'))
    if trashed:
        raise JourneyFailed(f'a permanent cleanup moved {trashed} to the Trash')
    window.restart()
    window.open_page('settings', lang)
    window.wait("document.querySelectorAll('.delete-mode-cards button')[1].classList.contains('is-active')",
                'the permanent card after a restart')


def locks(window, job, below):
    return sorted({item['lock'] for item in scan(window, job)['items'] if item['path'].startswith(below)}, key=str)


def journey_settings_protect(window, fixture, lang):
    window.open_page('settings', lang)
    folder = os.path.join(fixture.home, 'Library', 'Caches', 'com.example.editor')
    if locks(window, 'protect-0', folder) != [None]:
        raise JourneyFailed('the editor cache is locked before it is protected')
    window.type('.whitelist-add input', folder)
    click(window, by_text('.whitelist-add button', pick(lang, 'Add', '添加')), 'Add')
    window.wait_toast(pick(lang, 'Protection added', '已添加保护'), 'success')
    window.wait("document.querySelector('.whitelist-row code')", 'the protected row')
    if window.text('.whitelist-row code') != '~/Library/Caches/com.example.editor':
        raise JourneyFailed(f'the row lists {window.text(".whitelist-row code")!r}')
    if locks(window, 'protect-1', folder) != ['whitelisted']:
        raise JourneyFailed(f'protected items carry the locks {locks(window, "protect-1b", folder)}')
    if locks(window, 'protect-2', os.path.join(fixture.home, 'Library', 'Logs')) != [None]:
        raise JourneyFailed('an item outside the protected folder is locked')
    window.screenshot(f'page-settings-protected-{lang}')
    click(window, "document.querySelector('.whitelist-row .row-reveal')", 'Remove protection')
    window.wait("document.querySelector('.settings-empty')", 'the empty list')
    if locks(window, 'protect-3', folder) != [None]:
        raise JourneyFailed('the editor cache stays locked after the protection was removed')


def prepare_protect(fixture):
    prepare_history(fixture)


def prepare_read_only(fixture):
    """Makes the config folder unwritable. As root a folder's mode bits do not
    stop writes: the immutable flag does where the file system has it;
    elsewhere the config folder is moved below a regular file."""
    if subprocess.run(['chattr', '+i', fixture.config], capture_output=True).returncode == 0:
        fixture.read_only = 'chattr +i'
        fixture.cleanups.append(lambda: subprocess.run(['chattr', '-i', fixture.config], check=False))
        return
    blocker = os.path.join(fixture.root, 'not-a-folder')
    open(blocker, 'w').close()
    fixture.config = os.path.join(blocker, 'config')
    fixture.read_only = 'below a regular file'


def journey_settings_read_only(window, fixture, lang):
    window.open_page('settings', lang)
    save_mode(window, lang, 1)
    window.wait("document.querySelector('.settings-page .inline-error')", 'the error')
    text = window.text('.settings-page .inline-error')
    if pick(lang, 'Could not save settings: ', '无法保存设置：') not in text:
        raise JourneyFailed(f'the error reads {text!r}')
    if not window.driver.execute_script("return document.querySelectorAll('.delete-mode-cards button')[0].classList.contains('is-active')"):
        raise JourneyFailed('the failed change did not spring back')
    print(f'  (config folder made read-only with {fixture.read_only})', flush=True)


JOURNEYS = {
    'storage-explore': (journey_storage_explore, prepare_tree, True),
    'storage-missing': (journey_storage_missing, None, True),
    'storage-large': (journey_storage_large, prepare_large, True),
    'storage-folded': (journey_storage_folded, prepare_folded, True),
    'storage-cancel': (journey_storage_cancel, prepare_cancel, True),
    'system-live': (journey_system_live, None, True),
    'system-stop': (journey_system_stop, None, True),
    'system-own': (journey_system_own, None, True),
    'history-restore': (journey_history_restore, prepare_history, True),
    'settings-language': (journey_settings_language, None, True),
    'settings-mode': (journey_settings_mode, prepare_history, True),
    'settings-protect': (journey_settings_protect, prepare_protect, True),
    'settings-read-only': (journey_settings_read_only, prepare_read_only, True),
}

if __name__ == '__main__':
    sys.exit(main(JOURNEYS, SIZE))
