#!/usr/bin/env python3
"""A cleanup whose History record could be written only in part, in the real
window (palvo-e2e over a fixture home, driven by WebKitWebDriver), at
1220 x 800, once in English and once in Chinese, to the Trash and for good.

The folder that holds History is a small tmpfs that fills while the run goes,
so the run's last write fails after part of it stood on disk. The window then
says, in its own language only:

- the summary: the warning state, "History may not list everything" with the
  coded cause (the volume that holds History, by its "~" form, is full), and
  in the Trash mode the refused moves, coded with "~" paths, and a promise of
  exactly what History's restore dialog counts;
- the toast: in the warning tone, that History may not list everything;
- History: the run with its "Incomplete record" chip, and in its details how
  many items the record lists and that more may have left.

  partial_journeys.py PALVO_E2E ARTEFACTS [--only JOURNEY] [--lang en|zh]

Mounting needs a mount namespace of its own: the file runs itself again under
`unshare --mount` (as root); where no namespace can be made it says so and
skips. Keeps a picture of each state: partial-<mode>-<state>-<lang>.png.
Needs an X display (xvfb-run).
"""
import json
import os
import re
import subprocess
import sys

# Its own mount namespace first, so that the tmpfs is seen by this process and
# the window it starts, and by nothing else; it goes with the process.
NAMESPACE_MARK = 'PALVO_PARTIAL_JOURNEYS_NAMESPACE'
UNSHARE = ['unshare', '--mount', '--propagation', 'private']
if os.environ.get(NAMESPACE_MARK) != '1':
    try:
        probe = subprocess.run(UNSHARE + ['true'], capture_output=True, text=True)
        refused = probe.returncode != 0 and (probe.stderr.strip() or f'exit status {probe.returncode}')
    except OSError as error:
        refused = str(error)
    if refused:
        print(f'partial journeys SKIPPED: no mount namespace can be made here ({refused})', flush=True)
        sys.exit(0)
    os.environ[NAMESPACE_MARK] = '1'
    os.execvp(UNSHARE[0], UNSHARE + [sys.executable, os.path.abspath(__file__)] + sys.argv[1:])

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import JourneyFailed, by_text, click, main  # noqa: E402
from cleanup_journeys import Page, cleanup_scan  # noqa: E402

SIZE = (1220, 800)
# Cache folders of one small file each: enough that their record outgrows the
# history volume part-way through the run (each entry takes a few hundred
# bytes in the journal and in every checkpoint of the history file).
ITEMS = 800
HISTORY_VOLUME = 'size=128k'
# The program's state folder where it lies on a Mac, so that causes name it from home.
STATE = 'Library/Application Support/Palvo'
HISTORY_SHOWN = f'~/{STATE}/history'
CACHES = 'Library/Caches'
# The summary names this many failures and counts the rest.
SHOWN = 5


def item_name(i):
    return f'com.example.app{i:04d}'


def prepare(mode):
    def prepare_mode(fixture):
        for i in range(ITEMS):
            fixture.write(f'{CACHES}/{item_name(i)}/cache.db', 100)
        fixture.state = os.path.join(fixture.home, STATE)  # fixture.env() reads it when the window starts
        history = os.path.join(fixture.state, 'history')
        os.makedirs(history)
        subprocess.run(['mount', '-t', 'tmpfs', '-o', HISTORY_VOLUME, 'palvo-partial-journey', history], check=True)
        fixture.cleanups.append(lambda: subprocess.run(['umount', history], check=True))
        if mode == 'permanent':
            with open(os.path.join(fixture.config, 'config.toml'), 'a') as out:
                out.write('delete_mode = "permanent"\n')
    return prepare_mode


# ---------------------------------------------------------------- the language of what is said

# Words the Chinese window may show in Latin letters: the product's name, byte units and seconds.
LATIN_KEPT = re.compile(r'Palvo|(?<![A-Za-z])[KMGTP]?B(?![A-Za-z])|(?<=\d)s(?![A-Za-z])')
CJK = re.compile(r'[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]')


def speaks_only(lang, text, shown_paths, what):
    """Fails when `text` holds words of the other language (paths left out) or an absolute path."""
    if '/tmp/' in text or '/palvo-journey-' in text:
        raise JourneyFailed(f'{what} names an absolute path: {text!r}')
    bare = text
    for path in sorted(shown_paths, key=len, reverse=True):
        bare = bare.replace(path, '')
    if lang == 'zh':
        latin = re.findall(r'[A-Za-z]+', LATIN_KEPT.sub('', bare))
        if latin:
            raise JourneyFailed(f'{what} holds English words {latin} in the Chinese window: {text!r}')
    elif CJK.search(bare):
        raise JourneyFailed(f'{what} holds Chinese in the English window: {text!r}')


# ---------------------------------------------------------------- the journey

def summary_parts(window):
    return window.driver.execute_script(
        "var s = document.querySelector('.result-summary');"
        " return {classes: s.className, eyebrow: s.querySelector('.result-eyebrow').textContent,"
        "  sentence: s.querySelector('.result-copy p').textContent,"
        "  lines: Array.from(s.querySelectorAll('.result-failures li')).map(function (e) { return e.textContent; })};")


def record_on_disk(fixture):
    """The run's history file as the program left it."""
    folder = os.path.join(fixture.state, 'history')
    runs = [name for name in os.listdir(folder) if name.endswith('.json')]
    if len(runs) != 1:
        raise JourneyFailed(f'the history folder holds {sorted(os.listdir(folder))}')
    with open(os.path.join(folder, runs[0])) as f:
        return json.load(f)


def journey(mode):
    def journey_mode(window, fixture, lang):
        page = Page(window, lang)
        cleanup_scan(page)
        page.clean(mode)
        left = [i for i in range(ITEMS) if os.path.exists(os.path.join(fixture.home, CACHES, item_name(i)))]
        removed = ITEMS - len(left)
        trash = os.path.join(fixture.home, '.Trash')
        in_trash = [name for name in os.listdir(trash) if name.startswith('com.example.app')]
        paths = [HISTORY_SHOWN] + [f'~/{CACHES}/{item_name(i)}' for i in left]

        # The summary: a warning, the coded cause, nothing promised beyond the record.
        cause = page.text(f'the volume that holds History ({HISTORY_SHOWN}) is full',
                          f'存放历史记录的卷（{HISTORY_SHOWN}）已满')
        incomplete = page.text(f'History may not list everything this cleanup removed: {cause}',
                               f'历史记录可能没有列出这次清理移除的全部项目：{cause}')
        said = summary_parts(window)
        if 'is-warning' not in said['classes']:
            raise JourneyFailed(f'the summary of a partly recorded run is not in its warning state: {said["classes"]!r}')
        if said['eyebrow'] != page.text('Cleanup finished with problems', '清理已完成，但有问题'):
            raise JourneyFailed(f'the summary is headed {said["eyebrow"]!r}')
        if not said['lines'] or said['lines'][0] != incomplete:
            raise JourneyFailed(f'the summary lists {said["lines"][:3]}, expected {incomplete!r} first')
        partly = page.text('History may not list everything this cleanup removed.',
                           '历史记录可能没有列出此次清理移除的全部项目。')
        if partly not in said['sentence']:
            raise JourneyFailed(f'the summary says {said["sentence"]!r}')
        unrecorded = page.text('could not record', '未能将此次清理记入')
        if unrecorded in said['sentence']:
            raise JourneyFailed(f'the summary calls a partly recorded run not recorded: {said["sentence"]!r}')
        refusals = said['lines'][1:]
        if mode == 'permanent':
            # A journal note that fails does not stop a removal for good.
            if left or refusals:
                raise JourneyFailed(f'{len(left)} items stayed; the summary lists {refusals[:3]}')
        else:
            # A move History cannot note first is not made, and says so in coded words with "~" paths.
            if not left or not removed or len(in_trash) != removed:
                raise JourneyFailed(f'{removed} items left their place, {len(in_trash)} are in the Trash, {len(left)} stayed')
            # The first few by name, the rest counted.
            named, more = refusals[:-1], refusals[-1] if refusals else None
            counted = page.text(f'and {len(left) - SHOWN} more', f'另有 {len(left) - SHOWN} 项')
            if len(named) != SHOWN or len(left) <= SHOWN or more != counted:
                raise JourneyFailed(f'the summary lists {len(named)} refusals and {more!r} for {len(left)} items that stayed')
            note = page.text('not moved to the Trash: History could not note it first,'
                             f' so it could not have been put back ({cause})',
                             f'未移入废纸篓：历史记录无法预先记下它，移入后将无法还原（{cause}）')
            wrong = [line for line in named if not re.fullmatch(
                re.escape(f'~/{CACHES}/') + r'com\.example\.app\d{4}' + re.escape(page.text(': ', '：') + note), line)]
            if wrong:
                raise JourneyFailed(f'{len(wrong)} refusals read otherwise, as {wrong[0]!r}')
        for text, what in [(said['eyebrow'], 'the eyebrow'), (said['sentence'], 'the sentence')] + \
                [(line, 'a line of the summary') for line in said['lines']]:
            speaks_only(lang, text, paths, what)

        # The toast, in the warning tone: what stayed, and what History lacks.
        toast = page.text(' · History may not list everything', ' · 历史记录可能不完整')
        if mode == 'trash':
            toast = page.text(f' · {len(left)} not removed', f' · {len(left)} 项未移除') + toast
        window.wait_toast(toast, 'warning')
        for _, body in window.toasts():
            speaks_only(lang, body, paths, 'the toast')
            if page.text('not recorded in History', '未记入历史记录') in body:
                raise JourneyFailed(f'the toast calls a partly recorded run not recorded: {body!r}')

        # In the Trash mode the summary promises what History's restore dialog offers.
        promised = None
        if mode == 'trash':
            pattern = page.text(r' (\d+) items? can be restored from History; any others are in the Trash,'
                                r' but cannot be restored from Palvo\.',
                                r'(\d+) 项可在历史记录中还原；其余项目在废纸篓中，但无法通过 Palvo 还原。')
            window.wait(f"new RegExp({pattern!r}).test(document.querySelector('.result-summary p').textContent)",
                        'the summary to count what History can restore')
            promised = int(re.search(pattern, window.text('.result-summary p')).group(1))
            if not 0 < promised <= removed:
                raise JourneyFailed(f'the summary promises {promised} of {removed} items moved')
        page.shot(f'partial-{mode}-summary', top='.result-summary')

        # On disk: the record that stands says it is incomplete, and holds part of the run at most.
        record = record_on_disk(fixture)
        if record.get('incomplete') is not True:
            raise JourneyFailed(f'the history file stands without its mark: incomplete={record.get("incomplete")!r}')

        # History: the run, marked, and its details say what the record lists.
        page.press_text('.result-actions button', 'View history', '查看历史')
        window.expect_page('history', lang)
        window.wait("document.querySelector('.history-card') && !document.querySelector('.history-loading')", 'the run in History')
        cards = window.driver.execute_script("return document.querySelectorAll('.history-card').length;")
        if cards != 1:
            raise JourneyFailed(f'History shows {cards} runs')
        chips = window.driver.execute_script(
            "return Array.from(document.querySelectorAll('.history-card .status-chip')).map(function (e) { return e.textContent; });")
        if chips != [page.text('Incomplete record', '记录不完整')]:
            raise JourneyFailed(f'the card carries the chips {chips}')
        click(window, "document.querySelector('.history-card-head')", 'the card')
        window.wait("document.querySelector('.history-incomplete') && document.querySelector('.history-entry')", 'the details')
        head = window.text('.history-detail-head span')
        listed = int(re.match(r'\d+', head.replace(',', '')).group(0))
        if not 0 < listed <= removed:
            raise JourneyFailed(f'the details head reads {head!r} for a run that removed {removed} items')
        details = window.text('.history-incomplete')
        items = 'items' if listed != 1 else 'item'
        want = page.text(f'History could not record this cleanup whole: it lists the first {listed} {items}'
                         ' removed, and more may have left.',
                         f'历史记录未能完整记下这次清理：这里列出了最先移除的 {listed} 项，实际移除的可能更多。')
        if details != want:
            raise JourneyFailed(f'the details say {details!r}, expected {want!r}')
        card = window.text('.history-card')
        speaks_only(lang, card, [f'~/{CACHES}/{item_name(i)}' for i in range(ITEMS)], 'the History card')
        page.shot(f'partial-{mode}-history', top='.history-card')

        if mode == 'trash':
            # The restore dialog counts what the summary promised.
            click(window, by_text('.history-detail-head button', page.text('Restore all', '全部还原')), 'Restore all')
            counting = page.text('Counting', '正在统计')
            window.wait(f"document.querySelector('.confirm-message') &&"
                        f" document.querySelector('.confirm-message').textContent.indexOf({counting!r}) < 0", 'the count')
            message = window.text('.confirm-message')
            counted = re.match(r'(\d+) ', message.replace(',', ''))
            if not counted or int(counted.group(1)) != promised:
                raise JourneyFailed(f'the restore dialog reads {message!r}; the summary promised {promised}')
            speaks_only(lang, message, paths, 'the restore dialog')
            page.shot(f'partial-{mode}-restore')
            click(window, by_text('.modal-footer button', page.text('Cancel', '取消')), 'Cancel')
            window.wait("!document.querySelector('.confirm-message')", 'the dialog to close')
        print(f'  ({mode}, {lang}: {removed} of {ITEMS} removed, History lists {listed}'
              + (f', {promised} restorable' if promised is not None else '') + ')', flush=True)
    return journey_mode


JOURNEYS = {
    'partial-trash': (journey('trash'), prepare('trash'), True),
    'partial-permanent': (journey('permanent'), prepare('permanent'), True),
}

if __name__ == '__main__':
    sys.exit(main(JOURNEYS, SIZE))
