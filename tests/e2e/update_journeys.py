#!/usr/bin/env python3
"""Journeys through the self-updater in the real window (palvo-e2e over a
fixture home, driven by WebKitWebDriver), once in English and once in Chinese.
Each journey serves its own release feed on 127.0.0.1 and points
PALVO_UPDATE_URL at it; signed feeds use a key pair made here, whose public
half reaches palvo-e2e through PALVO_E2E_RELEASE_KEY.

  update_journeys.py PALVO_E2E ARTEFACTS [--only JOURNEY] [--lang en|zh]

Besides each journey's last screen it keeps pictures of the update card and
pill (update-card-<lang>.png) and of the section in its states
(update-<state>-<lang>.png). Needs an X display (xvfb-run).
"""
import base64
import functools
import hashlib
import http.server
import json
import os
import re
import sys
import threading
import time

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

sys.dont_write_bytecode = True  # the imported journey files leave no __pycache__ in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import JourneyFailed, by_text, click, main, pick, programs_using  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

SIZE = (1220, 800)

VERSION = '0.2.0'
ARTIFACT = f'Palvo {VERSION}.dmg'
ARTIFACT_SIZE = 1_500_000


class PacedHandler(http.server.SimpleHTTPRequestHandler):
    """Serves the feed folder; the artifact in pieces with short pauses, so
    that the download's progress can be seen."""

    piece = 100_000

    def log_message(self, *args):
        pass

    def copyfile(self, source, outputfile):
        if not self.path.endswith('.dmg'):
            return super().copyfile(source, outputfile)
        while True:
            piece = source.read(self.piece)
            if not piece:
                return
            try:
                outputfile.write(piece)
                outputfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                return  # the download was stopped
            time.sleep(0.2)


class SlowHandler(PacedHandler):
    """The artifact at 50 kB a second: a download of half a minute."""

    piece = 10_000


class Feed:
    """A release feed in the fixture's folder, served on 127.0.0.1 until the
    journey ends: the manifest, its signature when a key signs it, and the
    artifact (or other bytes of the same size, for a tampered feed)."""

    def __init__(self, fixture, signed=True, tampered=False, publish=True, slow=False):
        self.folder = os.path.join(fixture.root, 'feed')
        os.makedirs(self.folder)
        self.key = Ed25519PrivateKey.generate() if signed else None
        if publish:
            payload = os.urandom(ARTIFACT_SIZE)
            manifest = json.dumps({
                'schema': 1, 'version': VERSION, 'date': '2026-12-01',
                'notes': 'Faster scans.\nA calmer overview.',
                'artifacts': {'macos': {'file': ARTIFACT, 'sha256': hashlib.sha256(payload).hexdigest(),
                                        'size': ARTIFACT_SIZE}},
            }, indent=2).encode()
            self._put('palvo-update.json', manifest)
            if self.key:
                self._put('palvo-update.sig', base64.b64encode(self.key.sign(manifest)))
            self._put(ARTIFACT, os.urandom(ARTIFACT_SIZE) if tampered else payload)
        handler = functools.partial(SlowHandler if slow else PacedHandler, directory=self.folder)
        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        fixture.cleanups.append(self.stop)
        # The window's environment: this feed, and the key its manifests must be signed with.
        extra = {'PALVO_UPDATE_URL': f'http://127.0.0.1:{self.server.server_port}/palvo-update.json'}
        if self.key:
            extra['PALVO_E2E_RELEASE_KEY'] = self.key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw).hex()
        base_env = fixture.env
        fixture.env = lambda: {**base_env(), **extra}

    def _put(self, name, data):
        with open(os.path.join(self.folder, name), 'wb') as out:
            out.write(data)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def update_folder(fixture):
    return os.path.join(fixture.tmp, 'Palvo Updates')


def status(window):
    state, value = window.invoke('update_status', {})
    if state != 'ok':
        raise JourneyFailed(f'update_status failed: {value}')
    return value


def section_text(window, css):
    return window.text(f'.update-section {css}')


def wait_offer(window, lang):
    """The automatic check finds the release: the pill and the card announce it."""
    pill = pick(lang, f'Update {VERSION}', f'更新 {VERSION}')
    window.wait(f"document.querySelector('.topbar-update') && document.querySelector('.topbar-update').textContent === {pill!r}",
                'the update pill', timeout=30)
    card = window.text('.sidebar-update')
    if card != pick(lang, 'Update available', '有可用更新') + f'Palvo {VERSION}':
        raise JourneyFailed(f'the update card reads {card!r}')
    if not window.driver.find_elements(By.CSS_SELECTOR, '[data-page-id="settings"] .nav-dot'):
        raise JourneyFailed('the Settings entry has no dot')
    return pill


def expect_no_offer(window):
    for css in ('.topbar-update', '.sidebar-update', '[data-page-id="settings"] .nav-dot'):
        if window.driver.find_elements(By.CSS_SELECTOR, css):
            raise JourneyFailed(f'{css} is still drawn')


def scroll_to_section(window):
    window.driver.execute_script("document.querySelector('.update-section').scrollIntoView({block: 'center'});")
    # A snapshot taken before the next frames are drawn may show an older picture.
    window.driver.execute_async_script("var done = arguments[0];"
                                       " requestAnimationFrame(function () { requestAnimationFrame(function () { done(null); }); });")
    time.sleep(0.3)


def handed_off(fixture):
    return os.path.exists(os.path.join(update_folder(fixture), 'Palvo-update.sh'))


def opened(fixture):
    try:
        with open(fixture.calls) as f:
            return [line for line in f if line.startswith('open ')]
    except FileNotFoundError:
        return []


# ---------------------------------------------------------------- journeys

def prepare_signed(fixture):
    Feed(fixture, signed=True)


def journey_signed_offer(window, fixture, lang):
    """A newer signed release: the offer, the pill, download, verified, discard."""
    window.wait("document.querySelector('.app')", 'the shell')
    pill = wait_offer(window, lang)
    window.screenshot(f'update-card-{lang}')
    known = status(window)
    if not known or known['state'] != 'available' or not known['signed']:
        raise JourneyFailed(f'the stored status is {known}')

    click(window, by_text('.topbar-update', pill), 'the update pill')
    window.expect_page('settings', lang)
    window.wait("document.querySelector('.update-section .update-state.is-available')", 'the offer')
    if section_text(window, '.update-state') != pick(lang, 'Update available', '发现新版本'):
        raise JourneyFailed(f'the state reads {section_text(window, ".update-state")!r}')
    if section_text(window, '.update-version-line') != f'Palvo 0.1.3→{VERSION}':
        raise JourneyFailed(f'the versions read {section_text(window, ".update-version-line")!r}')
    if section_text(window, '.update-notes') != 'Faster scans.\nA calmer overview.':
        raise JourneyFailed(f'the notes read {section_text(window, ".update-notes")!r}')
    scroll_to_section(window)
    window.screenshot(f'update-available-{lang}')

    click(window, by_text('.update-actions button', pick(lang, 'Download and verify', '下载并校验')), 'the download button')
    window.wait("document.querySelector('.update-progress [role=progressbar]')", 'the download progress')
    if section_text(window, '.update-actions') != pick(lang, 'Downloading…', '下载中…'):
        raise JourneyFailed(f'the actions read {section_text(window, ".update-actions")!r}')
    window.snapshot(os.path.join(window.artefacts, f'update-downloading-{lang}.png'))

    window.wait("document.querySelector('.update-section .update-state.is-ready')", 'the verified download', timeout=60)
    if section_text(window, '.update-state') != pick(lang, 'Downloaded and verified', '已下载并校验'):
        raise JourneyFailed(f'the state reads {section_text(window, ".update-state")!r}')
    if window.driver.find_elements(By.CSS_SELECTOR, '.update-progress'):
        raise JourneyFailed('the progress stays after the download')
    buttons = window.driver.execute_script("return Array.from(document.querySelectorAll('.update-actions button')).map(function (b) { return b.textContent; });")
    if buttons != [pick(lang, 'Install and restart', '安装并重启'), pick(lang, 'Discard', '放弃')]:
        raise JourneyFailed(f'the actions are {buttons}')
    image = os.path.join(update_folder(fixture), ARTIFACT)
    if not os.path.isfile(image) or os.path.getsize(image) != ARTIFACT_SIZE:
        raise JourneyFailed(f'no verified download at {image}')
    wait_offer(window, lang)  # a ready release is still announced
    scroll_to_section(window)
    window.screenshot(f'update-ready-{lang}')

    click(window, by_text('.update-actions button', pick(lang, 'Discard', '放弃')), 'the discard button')
    window.wait("!document.querySelector('.update-section .update-status')", 'the discarded offer')
    window.wait("!document.querySelector('.topbar-update')", 'the pill to go')
    expect_no_offer(window)
    if status(window) is not None:
        raise JourneyFailed('the status is still stored after discard')
    if os.path.exists(image):
        raise JourneyFailed('the discarded download is still on disk')
    if handed_off(fixture) or opened(fixture):
        raise JourneyFailed('something was installed')


def prepare_missing(fixture):
    Feed(fixture, publish=False)


def journey_missing_feed(window, fixture, lang):
    """A feed without a manifest: the check's failure in the window's language,
    curl's own words only in the disclosure under it, no offer anywhere."""
    window.open_page('settings', lang)
    window.wait("document.querySelector('.update-section .update-message.is-error')", 'the check error', timeout=30)
    text = section_text(window, '.update-message.is-error')
    sentence = window.driver.execute_script(
        "return document.querySelector('.update-section .update-message.is-error').firstChild.textContent;")
    if sentence != pick(lang, 'Could not reach the update server.', '无法连接更新服务器。'):
        raise JourneyFailed(f'the error reads {sentence!r}')
    detail = window.driver.execute_script(
        "var d = document.querySelector('.update-message.is-error .message-detail code'); return d ? d.textContent : '';")
    if '404' not in detail:
        raise JourneyFailed(f'the detail reads {detail!r}')
    known = status(window)
    if not known or known['state'] != 'error' or (known.get('failure') or {}).get('code') != 'update-unreachable':
        raise JourneyFailed(f'the stored status is {known}')
    expect_no_offer(window)

    # Asked again by hand: the same answer, the button back once it is in.
    check = pick(lang, 'Check now', '立即检查')
    click(window, by_text('.settings-section-head button', check), 'the check button')
    window.wait(f"Array.from(document.querySelectorAll('.update-section button')).some(function (b) {{"
                f" return b.textContent === {check!r} && !b.disabled; }})", 'the check to end')
    if section_text(window, '.update-message.is-error') != text:
        raise JourneyFailed(f'the error now reads {section_text(window, ".update-message.is-error")!r}')
    scroll_to_section(window)
    window.screenshot(f'update-error-{lang}')


def prepare_tampered(fixture):
    Feed(fixture, tampered=True)


def journey_tampered_artifact(window, fixture, lang):
    """The served file is not the one the signed manifest describes: the
    download fails, said in the window's language, nothing is kept or installed."""
    pill = wait_offer(window, lang)
    click(window, by_text('.topbar-update', pill), 'the update pill')
    window.expect_page('settings', lang)
    download = pick(lang, 'Download and verify', '下载并校验')
    click(window, by_text('.update-actions button', download), 'the download button')
    window.wait("document.querySelector('.update-section .update-message.is-error')", 'the download error', timeout=60)
    text = section_text(window, '.update-message.is-error')
    mismatch = re.fullmatch(r'SHA256 mismatch: expected [0-9a-f]{64}, got [0-9a-f]{64}\. The download was discarded\.', text)
    if lang == 'zh':
        mismatch = re.fullmatch(r'下载的文件与其校验值不符：应为 [0-9a-f]{64}，实际为 [0-9a-f]{64}。已丢弃下载。', text)
    if not mismatch:
        raise JourneyFailed(f'the error reads {text!r}')
    window.wait(f"Array.from(document.querySelectorAll('.update-actions button')).some(function (b) {{"
                f" return b.textContent === {download!r} && !b.disabled; }})", 'the download button back')
    if window.driver.find_elements(By.CSS_SELECTOR, '.update-state.is-ready') or window.driver.find_elements(By.CSS_SELECTOR, '.update-progress'):
        raise JourneyFailed('the section shows a download')
    known = status(window)
    if not known or known['state'] != 'available' or known['path'] is not None:
        raise JourneyFailed(f'the stored status is {known}')
    state, message = window.invoke('update_install', {})
    if state != 'error' or message != 'Download and verify an update first.':
        raise JourneyFailed(f'update_install answered {state} {message!r}')
    if os.path.exists(os.path.join(update_folder(fixture), ARTIFACT)):
        raise JourneyFailed('the tampered file was kept')
    if handed_off(fixture) or opened(fixture):
        raise JourneyFailed('something was installed')
    scroll_to_section(window)
    window.screenshot(f'update-tampered-{lang}')


def prepare_unsigned(fixture):
    Feed(fixture, signed=False)


def journey_unsigned_install(window, fixture, lang):
    """An unsigned release is never swapped in: Install opens the image for
    the user, and the program goes on with the install button back."""
    pill = wait_offer(window, lang)
    if status(window)['signed']:
        raise JourneyFailed('an unsigned feed reads as signed')
    click(window, by_text('.topbar-update', pill), 'the update pill')
    window.expect_page('settings', lang)
    click(window, by_text('.update-actions button', pick(lang, 'Download and verify', '下载并校验')), 'the download button')
    install = pick(lang, 'Install and restart', '安装并重启')
    window.wait(f"Array.from(document.querySelectorAll('.update-actions button')).some(function (b) {{"
                f" return b.textContent === {install!r}; }})", 'the install button', timeout=60)
    click(window, by_text('.update-actions button', install), 'the install button')
    window.wait(f"Array.from(document.querySelectorAll('.update-actions button')).some(function (b) {{"
                f" return b.textContent === {install!r} && !b.disabled; }})", 'the install button back', timeout=30)
    image = os.path.join(update_folder(fixture), ARTIFACT)
    if opened(fixture) != [f'open {image}\n']:
        raise JourneyFailed(f'the system programs ran {opened(fixture)}')
    if handed_off(fixture):
        raise JourneyFailed('an unsigned release was handed over')
    if section_text(window, '.update-message.is-error'):
        raise JourneyFailed(f'an error is shown: {section_text(window, ".update-message.is-error")!r}')
    # The page says what became of the install instead of going quiet.
    said = section_text(window, '.update-message[role="status"]')
    if said != pick(lang, 'Palvo opened the update; drag Palvo to Applications to finish, then open it again.',
                    'Palvo 已打开更新，请将 Palvo 拖到“应用程序”文件夹完成安装，然后重新打开。'):
        raise JourneyFailed(f'after the install the page says {said!r}')
    window.screenshot(f'update-unsigned-opened-{lang}')
    if status(window)['state'] != 'ready':
        raise JourneyFailed('the ready status was lost')


def prepare_slow(fixture):
    Feed(fixture, slow=True)


def journey_discard_while_downloading(window, fixture, lang):
    """Discard (update_clear) while a slow download runs: the transfer stops
    at once, no file stays in the update folder, and nothing lands later."""
    pill = wait_offer(window, lang)
    click(window, by_text('.topbar-update', pill), 'the update pill')
    window.expect_page('settings', lang)
    click(window, by_text('.update-actions button', pick(lang, 'Download and verify', '下载并校验')), 'the download button')
    window.wait("document.querySelector('.update-progress [role=progressbar]')", 'the download progress')
    folder = update_folder(fixture)
    image = os.path.join(folder, ARTIFACT)
    deadline = time.time() + 30
    while not (os.path.exists(image) and os.path.getsize(image) > 0) and time.time() < deadline:
        time.sleep(0.1)
    if not os.path.exists(image):
        raise JourneyFailed('the download wrote nothing')

    asked = time.time()
    state, value = window.invoke('update_clear', {})
    if state != 'ok':
        raise JourneyFailed(f'update_clear answered {state} {value!r}')
    if time.time() - asked > 5:
        raise JourneyFailed('Discard waited for the download')
    if os.listdir(folder):
        raise JourneyFailed(f'the update folder still holds {os.listdir(folder)}')
    window.wait("!document.querySelector('.update-progress')", 'the progress to go', timeout=10)
    time.sleep(2)
    if os.listdir(folder):
        raise JourneyFailed(f'the stopped download wrote {os.listdir(folder)} afterwards')
    # The page checks again once nothing is stored: the offer may come back, never a file.
    known = status(window)
    if known is not None and (known['state'] != 'available' or known['path'] is not None):
        raise JourneyFailed(f'the stored status after discard is {known}')
    # curl's command line is the only one that names the artifact's address.
    if programs_using(ARTIFACT.replace(' ', '%20')):
        raise JourneyFailed('curl still runs')
    scroll_to_section(window)
    window.screenshot(f'update-discarded-{lang}')


JOURNEYS = {
    'update-signed-offer': (journey_signed_offer, prepare_signed, True),
    'update-missing-feed': (journey_missing_feed, prepare_missing, True),
    'update-tampered': (journey_tampered_artifact, prepare_tampered, True),
    'update-unsigned-install': (journey_unsigned_install, prepare_unsigned, True),
    'update-discard-while-downloading': (journey_discard_while_downloading, prepare_slow, True),
}

if __name__ == '__main__':
    sys.exit(main(JOURNEYS, SIZE))
