"""A minimal W3C WebDriver client (standard library only) for WebKitWebDriver:
one driver process and one session, the few commands the journeys use."""
import base64
import json
import os
import socket
import subprocess
import time
import urllib.request

MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class WebDriverError(RuntimeError):
    pass


class Driver:
    """One WebKitWebDriver process and one session."""

    def __init__(self, capabilities, env=None, log=None):
        """Starts WebKitWebDriver (with `env`, which the browser it launches
        inherits) and opens a session with `capabilities`."""
        self.port = free_port()
        self.proc = subprocess.Popen(['WebKitWebDriver', f'--port={self.port}'], env=env,
                                     stdout=log or subprocess.DEVNULL, stderr=log or subprocess.DEVNULL)
        deadline = time.time() + 20
        while True:
            try:
                socket.create_connection(('127.0.0.1', self.port), timeout=1).close()
                break
            except OSError:
                if time.time() > deadline:
                    raise WebDriverError('WebKitWebDriver did not start')
                time.sleep(0.1)
        try:
            answer = self._send('POST', '/session', {'capabilities': {'alwaysMatch': capabilities}})
        except Exception:
            self.proc.kill()
            self.proc.wait()
            raise
        self.session = answer['sessionId']

    def _send(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f'http://127.0.0.1:{self.port}{path}', data=data, method=method,
                                         headers={'Content-Type': 'application/json'})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b'{}').get('value')
        except urllib.error.HTTPError as error:
            raise WebDriverError(f'{method} {path}: {error.read().decode(errors="replace")}') from None

    def cmd(self, method, path, body=None, timeout=120):
        return self._send(method, f'/session/{self.session}{path}', body, timeout)

    def get(self, url):
        self.cmd('POST', '/url', {'url': url})

    def script(self, source, *args):
        return self.cmd('POST', '/execute/sync', {'script': source, 'args': list(args)})

    def async_script(self, source, *args, timeout=120):
        return self.cmd('POST', '/execute/async', {'script': source, 'args': list(args)}, timeout)

    def find(self, css):
        found = self.cmd('POST', '/elements', {'using': 'css selector', 'value': css})
        return [next(iter(element.values())) for element in found]

    def click(self, css):
        elements = self.find(css)
        if not elements:
            raise WebDriverError(f'nothing matches {css}')
        self.cmd('POST', f'/element/{elements[0]}/click', {})

    def type(self, css, text):
        """Clicks the first element matching `css` and types `text` on the
        keyboard, one key after another (ENTER presses Return)."""
        self.click(css)
        actions = []
        for ch in text:
            actions += [{'type': 'keyDown', 'value': ch}, {'type': 'keyUp', 'value': ch}]
        self.cmd('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keyboard', 'actions': actions}]})
        self.cmd('DELETE', '/actions')

    def clear(self, css):
        """Empties a text field the way a user does: select all, then delete."""
        self.click(css)
        self.keys(self.CONTROL + 'a')
        self.keys(self.BACKSPACE)

    BACKSPACE = '\ue003'
    ENTER = '\ue007'
    CONTROL = '\ue009'
    ESCAPE = '\ue00c'

    def keys(self, text):
        """Presses the keys of `text` together (a chord such as CONTROL + '3'), then lets go."""
        actions = [{'type': 'keyDown', 'value': ch} for ch in text] + [{'type': 'keyUp', 'value': ch} for ch in reversed(text)]
        self.cmd('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keyboard', 'actions': actions}]})
        self.cmd('DELETE', '/actions')

    def set_size(self, width, height):
        self.cmd('POST', '/window/rect', {'width': width, 'height': height})

    def wait(self, predicate_js, timeout=20, what=None):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if self.script(f'return Boolean({predicate_js});'):
                    return
            except WebDriverError as error:
                # A page busy with a long task answers a script with an unknown error: ask again.
                if 'unknown error' not in str(error):
                    raise
            time.sleep(0.05)
        raise WebDriverError(f'timed out waiting for {what or predicate_js}')

    def text(self, css):
        return self.script('var e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css)

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # WebKit now and then fails a snapshot taken mid-animation: try again.
        for attempt in range(5):
            try:
                picture = base64.b64decode(self.cmd('GET', '/screenshot'))
                break
            except WebDriverError:
                if attempt == 4:
                    raise
                time.sleep(0.5)
        with open(path, 'wb') as out:
            out.write(picture)

    def quit(self):
        try:
            self._send('DELETE', f'/session/{self.session}')
        except Exception:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
