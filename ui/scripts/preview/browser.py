"""WebKitGTK's MiniBrowser driven through WebKitWebDriver with selenium, as
the journeys' window (tests/e2e/journey_harness.py, whose waits and settled
pictures it shares), for the preview scripts of this folder."""
import glob
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'tests', 'e2e'))
from journey_harness import By, Options, Service, WebDriver, Window  # noqa: E402


def minibrowser():
    found = sorted(glob.glob('/usr/lib/*/webkit2gtk-4.*/MiniBrowser') + glob.glob('/usr/libexec/webkit2gtk-4.*/MiniBrowser'))
    if not found:
        raise SystemExit('MiniBrowser not found (Debian package webkit2gtk-driver)')
    return found[-1]


class Browser(Window):
    """One MiniBrowser window of `size` (width, height) on no fixture."""

    def __init__(self, size=(1280, 860)):
        super().__init__(minibrowser(), None, None, size)

    def _open(self):
        options = Options()
        options.binary_location = self.app
        options.add_argument('--automation')
        # WebKitWebDriver matches the browser name against the program it launches.
        options.set_capability('browserName', os.path.basename(self.app))
        # No GPU compositing on a virtual display, as the journeys' window.
        self.service = Service(env=dict(os.environ, WEBKIT_DISABLE_COMPOSITING_MODE='1'))
        self.service.start()
        try:
            self.driver = WebDriver(self.service.service_url, options=options)
        except BaseException:
            self.service.stop()
            raise
        self.driver.set_window_size(*self.size)

    def get(self, url):
        self.driver.get(url)

    def click(self, css):
        self.driver.find_element(By.CSS_SELECTOR, css).click()

    def screenshot(self, path):
        """A picture of the window in `path`, once what the page shows is drawn."""
        self.shoot(path)

    def run_async(self, script, timeout):
        """Runs `script`, whose last argument is the function that answers."""
        self.driver.set_script_timeout(timeout)
        return self.driver.execute_async_script(script)

    def quit(self):
        self._quit()
