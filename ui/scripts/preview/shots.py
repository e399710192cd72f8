"""Screenshots of the built interface (dist/, from `npm run build`) in
WebKitGTK's MiniBrowser with the preview's sample native side, for design
review before the real window is at hand.

    xvfb-run -a -s "-screen 0 1400x1000x24" python3 ui/scripts/preview/shots.py [OUT]

Writes OUT/<scene>-<lang>.png (default build/test/artefacts/ui/preview).
"""
import functools
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
UI = os.path.dirname(os.path.dirname(HERE))
OUT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(UI, '..', 'build/test/artefacts/ui/preview'))


def stage(root):
    shutil.copytree(os.path.join(UI, 'dist'), root, dirs_exist_ok=True)
    # bridge.js: the sample native side (src/preview/windowNative.ts) as one classic script.
    subprocess.run(['node', os.path.join(HERE, 'build-bridge.mjs'), root], check=True)
    page = open(os.path.join(root, 'index.html')).read()
    page = re.sub(r'(<script type="module")', r'<script src="./bridge.js"></script>\n    \1', page, count=1)
    open(os.path.join(root, 'preview.html'), 'w').write(page)


def serve(root):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = functools.partial(Quiet, directory=root)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    root = tempfile.mkdtemp(prefix='palvo-preview-')
    stage(root)
    server = serve(root)
    base = f'http://127.0.0.1:{server.server_address[1]}/preview.html'
    driver = Browser((1280, 860))
    try:
        for lang in ('en', 'zh'):
            driver.get(f'{base}?lang={lang}&setup=1')
            driver.wait("document.querySelector('.setup-check.is-problem')", what='the setup dialog')
            driver.screenshot(f'{OUT}/setup-{lang}.png')
            driver.click('.setup-actions-primary .is-primary')
            driver.wait("!document.querySelector('.setup-scrim')")
            driver.screenshot(f'{OUT}/overview-{lang}.png')
            driver.click('.page-header-actions .is-primary')
            driver.wait("document.querySelector('.overview-page .page-header-actions button:not([disabled])')")
            driver.click('[data-page-id="cleanup"]')
            driver.wait("document.querySelector('.category-card')")
            driver.screenshot(f'{OUT}/cleanup-{lang}.png')
        driver.get(f'{base}?fail=1')
        driver.wait("document.querySelector('.app-loading.is-error')")
        driver.screenshot(f'{OUT}/start-failure-en.png')
    finally:
        driver.quit()
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)
    print(f'screenshots in {OUT}')


if __name__ == '__main__':
    main()
