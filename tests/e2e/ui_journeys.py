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
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import JourneyFailed, main  # noqa: E402
from selenium.webdriver import Keys  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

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

def journey_start(window, fixture, lang):
    window.expect_page('overview', lang)
    want_lang = 'zh-CN' if lang == 'zh' else 'en'
    if window.driver.execute_script('return document.documentElement.lang') != want_lang:
        raise JourneyFailed('the document language does not follow the settings')
    if window.driver.find_elements(By.CSS_SELECTOR, '.setup-scrim'):
        raise JourneyFailed('the first-run dialog opened although it was reviewed')


def journey_navigate(window, fixture, lang):
    window.expect_page('overview', lang)
    window.driver.find_element(By.CSS_SELECTOR, '[data-page-id="cleanup"]').click()
    window.expect_page('cleanup', lang)
    window.keys(Keys.CONTROL, '3')
    window.expect_page('applications', lang)
    # The native side's navigation event, through the framework's own emit.
    window.driver.execute_async_script(
        "var done = arguments[0]; window.__WEBVIEW__.invoke('webview:event.emit',"
        " {event: 'palvo://navigate', payload: 'purge'}).then(function () { done(true); }, function (e) { done(String(e)); });")
    window.expect_page('purge', lang)
    if not window.driver.find_elements(By.CSS_SELECTOR, '[data-page-id="cleanup"] .nav-dot'):
        raise JourneyFailed('the Daily cleanup entry shows no dot on another page')


def journey_setup(window, fixture, lang):
    window.wait("document.querySelector('.setup-check.is-ok, .setup-check.is-problem')", 'the permission check')
    window.screenshot(f'setup-dialog-{lang}')
    window.driver.find_element(By.CSS_SELECTOR, '.setup-actions-primary .is-primary').click()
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
    window.driver.find_element(By.CSS_SELECTOR, '.overview-page .page-header-actions .is-primary').click()
    review = 'Review scan' if lang == 'en' else '查看扫描结果'
    window.wait(f"(document.querySelector('.overview-page .page-header-actions .is-primary') || {{}}).textContent === '{review}'",
                'the scan to answer', timeout=120)
    window.driver.find_element(By.CSS_SELECTOR, '.overview-page .page-header-actions .is-primary').click()
    window.expect_page('cleanup', lang)
    window.wait("document.querySelectorAll('.category-card').length > 0", 'the category cards')
    shown = window.driver.execute_script(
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


if __name__ == '__main__':
    sys.exit(main(JOURNEYS))
