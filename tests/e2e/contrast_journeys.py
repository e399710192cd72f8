#!/usr/bin/env python3
"""Contrast journeys in the real window (palvo-e2e over a fixture home, driven
by WebKitWebDriver), once in English and once in Chinese: every text that
axe-core cannot judge (it lies over a gradient, an image or a pseudo-element)
is measured from the pixels under it. The texts are hidden, a picture is
taken, and each text's colour is compared with the worst pixel under its box:
at least 4.5:1, or 3:1 for large text (24 px, or 18.66 px bold). Texts known
to sit over gradients are measured even when axe-core judges them. Each
screen is measured with the window 1000 and 1400 pixels wide, and there
every text cut short with an ellipsis must give its whole text as a tooltip.

Screens: Overview, Daily cleanup with a result, its confirmation and its
summary, History with that run open, its restore dialog and the run
restored, Uninstall apps with a removal plan, Deep Clean, Storage, System,
Settings at its top and its end. The measures are kept in
ARTEFACTS/contrast-<screen>-<width>-<lang>.json, the pictures with the
texts hidden as contrast-<screen>-<width>-<lang>.png.

  contrast_journeys.py PALVO_E2E ARTEFACTS [--only JOURNEY] [--lang en|zh]

Needs an X display (xvfb-run), ImageMagick's convert and axe-core (npm ci in
this folder).
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journey_harness import AXE_SCRIPT, JourneyFailed, by_text, click, main, pick, settle  # noqa: E402

SIZE = (1280, 860)
# The window widths every screen is measured at: the narrowest the program allows and a wide one.
WIDTHS = (1000, 1400)
HEIGHT = 900
BLOCK = 4096
JUNK = ['Library/Caches/com.example.editor/index.db', 'Library/Logs/Editor/editor.log', '.npm/_cacache/index-v5/pack']
BUNDLE = 'Applications/Editor.app'
# Leftovers of the application with long names, so that their paths are cut in a narrow window.
LEFTOVERS = ['Library/Application Support/com.example.editor/Workspace Storage/a-rather-long-project-folder-name/state.vscdb',
             'Library/Preferences/com.example.editor.plist']
NORMAL, LARGE = 4.5, 3.0

# Texts over gradients and rings, measured whether or not axe-core decides them.
ALWAYS = ['.gauge-caption', '.gauge-number', '.gauge-sub', '.overview-hero h2', '.overview-hero-copy p',
          '.hero-assurances span', '.hero-device', '.settings-footer', '.scan-result-hero h2',
          '.scan-result-hero p', '.result-kicker', '.result-summary h2', '.result-summary p', '.result-eyebrow',
          '.sidebar-meta', '.brand-tagline',
          # Small texts in states that dim or tint: a restored run, its entries, a failed update, a removal plan.
          '.history-main small', '.history-count', '.history-time', '.status-chip', '.history-entry-copy small',
          '.history-detail-head', '.update-message', '.plan-item-copy span', '.plan-item-copy small',
          '.confirm-message', '.confirm-note']

# The page's texts as measured: for each text node in view whose element axe-core
# could not judge (or that ALWAYS names), its colour, whether it counts as large,
# and the boxes of its lines in picture pixels. A text covered by another element
# at its middle, an invisible one and a disabled control's are left out, as
# WCAG leaves them.
COLLECT = r"""
var done = arguments[arguments.length - 1], always = arguments[0];
window.axe.run(document, {runOnly: ['color-contrast'], resultTypes: ['incomplete']}).then(function (result) {
  var chosen = new Set();
  result.incomplete.forEach(function (rule) {
    rule.nodes.forEach(function (node) {
      var target = node.target[0], el = null;
      try { el = typeof target === 'string' ? document.querySelector(target) : null; } catch (e) { el = null; }
      if (el) chosen.add(el);
    });
  });
  always.forEach(function (css) {
    document.querySelectorAll(css).forEach(function (el) { chosen.add(el); });
  });
  var ratio = window.devicePixelRatio || 1, out = [];
  chosen.forEach(function (el) {
    var walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT), text;
    while ((text = walker.nextNode())) {
      if (!text.textContent.trim()) continue;
      var owner = text.parentElement, style = getComputedStyle(owner);
      if (owner.closest('[aria-hidden="true"], :disabled, [aria-disabled="true"]')) continue;
      if (style.visibility !== 'visible') continue;
      var opacity = 1;
      for (var up = owner; up; up = up.parentElement) opacity *= parseFloat(getComputedStyle(up).opacity);
      if (opacity < 0.05) continue;
      var range = document.createRange();
      range.selectNodeContents(text);
      var boxes = Array.from(range.getClientRects()).filter(function (r) {
        return r.width >= 2 && r.height >= 2 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
      }).filter(function (r) {
        var hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return hit && (owner.contains(hit) || hit.contains(owner));
      });
      if (!boxes.length) continue;
      var size = parseFloat(style.fontSize), weight = parseInt(style.fontWeight, 10) || 400;
      out.push({
        text: text.textContent.trim().slice(0, 80),
        where: owner.className && typeof owner.className === 'string' ? owner.className : owner.tagName.toLowerCase(),
        colour: style.webkitTextFillColor && style.webkitTextFillColor !== style.color ? style.webkitTextFillColor : style.color,
        opacity: opacity,
        large: size >= 24 || (size >= 18.66 && weight >= 700),
        boxes: boxes.map(function (r) {
          return [Math.ceil(r.left * ratio), Math.ceil(r.top * ratio), Math.floor(r.right * ratio), Math.floor(r.bottom * ratio)];
        }),
      });
    }
  });
  done({texts: out, width: Math.round(innerWidth * ratio), height: Math.round(innerHeight * ratio)});
}).catch(function (error) { done({error: String(error)}); });
"""

# Every text drawn in no colour, without shadows or transitions: what is left is what lies under the texts.
# The rule goes into the page's own style sheet through the CSSOM, which the window's content policy allows
# where it refuses a style element of a script's making.
HIDE = ("var sheet = Array.from(document.styleSheets).filter(function (s) {"
        "  try { return s.cssRules !== null; } catch (e) { return false; } })[0];"
        " sheet.insertRule('*, *::before, *::after, *::placeholder { color: transparent !important;"
        " -webkit-text-fill-color: transparent !important; text-shadow: none !important;"
        " transition: none !important; caret-color: transparent !important; }', sheet.cssRules.length);"
        " window.__contrastSheet = sheet; return sheet.cssRules.length;")
SHOW = ("var sheet = window.__contrastSheet; if (sheet) { sheet.deleteRule(sheet.cssRules.length - 1);"
        " window.__contrastSheet = null; }")


# Texts cut short with an ellipsis in view, after the pointer came over each
# (the page gives a cut text its whole text as a tooltip then): those that
# still have no tooltip on them or on an element holding them.
UNTITLED = r"""
var out = [];
document.querySelectorAll('body *').forEach(function (el) {
  var style = getComputedStyle(el);
  if (style.textOverflow !== 'ellipsis' || el.scrollWidth <= el.clientWidth + 1) return;
  if (style.visibility !== 'visible' || !el.textContent.trim()) return;
  var r = el.getBoundingClientRect();
  if (r.width < 2 || r.bottom < 0 || r.top > innerHeight) return;
  el.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));
  for (var up = el, level = 0; up && level < 3; up = up.parentElement, level++) if (up.title) return;
  out.push((el.className && typeof el.className === 'string' ? el.className : el.tagName.toLowerCase()) + ': ' +
           el.textContent.trim().slice(0, 80));
});
return out;
"""


def parse_colour(css):
    """'rgb(r, g, b)' or 'rgba(r, g, b, a)' as (r, g, b, a)."""
    inside = css[css.index('(') + 1:css.rindex(')')].replace('/', ',')
    parts = [p.strip() for p in inside.replace(' ', ',').split(',') if p.strip()]
    r, g, b = (float(v) for v in parts[:3])
    a = float(parts[3]) if len(parts) > 3 else 1.0
    return r, g, b, a


def channel(v):
    c = v / 255
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


LINEAR = [channel(v) for v in range(256)]


def luminance(r, g, b):
    """WCAG relative luminance of an sRGB colour (0-255 channels, rounded)."""
    return (0.2126 * LINEAR[int(round(r))] + 0.7152 * LINEAR[int(round(g))] + 0.0722 * LINEAR[int(round(b))])


def ratio(a, b):
    hi, lo = max(a, b), min(a, b)
    return (hi + 0.05) / (lo + 0.05)


def pixels(png):
    """The picture as (width, height, RGB bytes), through ImageMagick."""
    size = subprocess.run(['identify', '-format', '%w %h', 'png:-'], input=png, capture_output=True, check=True).stdout
    width, height = (int(v) for v in size.split())
    raw = subprocess.run(['convert', 'png:-', '-depth', '8', 'rgb:-'], input=png, capture_output=True, check=True).stdout
    return width, height, raw


def worst(text, picture):
    """The lowest contrast of the text's colour against a pixel under its boxes, with that pixel."""
    width, height, raw = picture
    r, g, b, a = parse_colour(text['colour'])
    alpha = a * text['opacity']
    lowest, at = None, None
    for left, top, right, bottom in text['boxes']:
        # A pixel in from each edge: the neighbour's border or focus ring is not under the text.
        for y in range(max(top + 1, 0), min(bottom - 1, height)):
            row = y * width * 3
            for x in range(max(left + 1, 0), min(right - 1, width)):
                i = row + x * 3
                br, bg, bb = raw[i], raw[i + 1], raw[i + 2]
                # A see-through text is drawn over the pixel.
                fr, fg, fb = (alpha * r + (1 - alpha) * br, alpha * g + (1 - alpha) * bg, alpha * b + (1 - alpha) * bb)
                value = ratio(luminance(fr, fg, fb), luminance(br, bg, bb))
                if lowest is None or value < lowest:
                    lowest, at = value, (x, y, '#%02x%02x%02x' % (br, bg, bb))
    return lowest, at


class Measure:
    """Measures the texts of each screen; collects the failures so that one run names every text below its bar."""

    def __init__(self, window, lang):
        self.window = window
        self.driver = window.driver
        self.lang = lang
        self.failures = []
        self.counted = 0

    def text(self, en, zh):
        return pick(self.lang, en, zh)

    def screen(self, label, minimum=1, then=None):
        """Measures what the window shows now at each width, the wide one last (as the journey goes on);
        `then`, a script run after each change of width (a scroll that the new layout undid)."""
        for width in WIDTHS:
            self.driver.set_window_size(width, HEIGHT)
            if then:
                self.driver.execute_script(then)
            self.measure(f'{label}-{width}', minimum)

    def measure(self, label, minimum):
        driver = self.driver
        if not driver.execute_script('return Boolean(window.axe);'):
            with open(AXE_SCRIPT) as source:
                driver.execute_script(source.read() + '\n;return true;')
        # The screen as people see it, to be looked at beside the measures; taken first, so that what is
        # measured next is what the picture with the texts hidden shows (a toast may go meanwhile).
        self.window.shoot(os.path.join(self.window.artefacts, f'screen-{label}-{self.lang}.png'))
        settle(self.window)
        found = driver.execute_async_script(COLLECT, ALWAYS)
        if 'error' in found:
            raise JourneyFailed(f'axe-core did not run on {label}: {found["error"]}')
        path = os.path.join(self.window.artefacts, f'contrast-{label}-{self.lang}')
        driver.execute_script(HIDE)
        try:
            # The harness's picture: it keeps frames coming, so that the engine draws the hidden texts' page.
            self.window.shoot(path + '.png')
        finally:
            driver.execute_script(SHOW)
        with open(path + '.png', 'rb') as picture_file:
            png = picture_file.read()
        picture = pixels(png)
        if (picture[0], picture[1]) != (found['width'], found['height']):
            raise JourneyFailed(f'{label}: the picture is {picture[:2]}, the view {found["width"]} x {found["height"]}')
        measured = []
        for text in found['texts']:
            lowest, at = worst(text, picture)
            if lowest is None:
                continue
            need = LARGE if text['large'] else NORMAL
            measured.append({**text, 'ratio': round(lowest, 2), 'need': need, 'worst': at})
            if lowest < need:
                self.failures.append(f'{label}-{self.lang}: "{text["text"]}" ({text["where"]}, {text["colour"]})'
                                     f' is {lowest:.2f}:1 over {at[2]} at {at[0]},{at[1]}; needs {need}:1')
        with open(path + '.json', 'w') as out:
            json.dump(measured, out, indent=1, ensure_ascii=False)
        for cut in driver.execute_script(UNTITLED):
            self.failures.append(f'{label}-{self.lang}: cut short without a tooltip: {cut}')
        if len(measured) < minimum:
            self.failures.append(f'{label}-{self.lang}: only {len(measured)} texts measured, expected {minimum} or more')
        self.counted += len(measured)

    def press(self, js, what, timeout=60):
        click(self.window, js, what, timeout, center=True)

    def finish(self):
        if self.failures:
            raise JourneyFailed('\n'.join(self.failures))


def prepare(fixture):
    for relative in JUNK:
        fixture.write(relative, 20 * BLOCK)
    fixture.write(f'{BUNDLE}/Contents/MacOS/Editor', 40 * BLOCK)
    for relative in LEFTOVERS:
        fixture.write(relative, 3 * BLOCK)
    with open(fixture.fixture) as f:
        described = json.load(f)
    described['apps'][0].update(size=41 * BLOCK, version='2.4.1', path=f'~/{BUNDLE}')
    described['leftover_roots'] = [
        {'path': '~/Library/Preferences', 'match_by': 'bundle-id', 'tag': 'leftovers'},
        {'path': '~/Library/Application Support', 'match_by': 'bundle-id-or-name', 'tag': 'leftovers'},
    ]
    with open(fixture.fixture, 'w') as out:
        json.dump(described, out)


def measured(window, label, lang, where):
    """The texts measured on a screen (at the wide width) whose class names `where`."""
    with open(os.path.join(window.artefacts, f'contrast-{label}-{WIDTHS[-1]}-{lang}.json')) as f:
        return [t for t in json.load(f) if where in t['where']]


def journey_screens(window, fixture, lang):
    """Every page, the cleanup's dialog and summary, History's states and the removal plan, measured from their
    pixels at two widths."""
    measure = Measure(window, lang)
    window.expect_page('overview', lang)
    window.wait("document.querySelector('.gauge-sub') && /[0-9]/.test(document.querySelector('.gauge-sub').textContent)",
                'the disk figures')
    measure.screen('overview', minimum=3)
    if len(measured(window, 'overview', lang, 'gauge')) < 3:
        raise JourneyFailed('the disk ring labels were not measured')

    window.open_page('cleanup', lang)
    measure.press(by_text('.empty-state button', measure.text('Scan for junk', '扫描系统垃圾')), 'Scan for junk')
    window.wait("document.querySelector('.cleanup-row')", 'the scan results', timeout=120)
    measure.screen('cleanup')
    clean_now = by_text('.floating-actions button', measure.text('Clean now', '立即清理'))
    measure.press(clean_now, 'Clean now')
    window.wait("document.querySelector('.mode-picker .is-active')", 'the confirmation')
    measure.screen('cleanup-confirm')
    confirm = measure.text('Move to Trash', '移入废纸篓')
    measure.press(by_text('.modal-footer button', confirm), confirm)
    window.wait("document.querySelector('.result-summary') && !document.querySelector('.modal-backdrop')",
                'the summary', timeout=120)
    # A toast goes after its time, maybe between the measures and their picture on a busy machine.
    window.wait("!document.querySelector('.toast')", 'the toast to go', timeout=30)
    measure.screen('cleanup-summary')

    window.open_page('history', lang)
    window.wait("document.querySelector('.history-card') && !document.querySelector('.history-loading')", 'the run')
    measure.press("document.querySelector('.history-card-head')", 'the card')
    window.wait("document.querySelector('.history-entry small')", 'the entries')
    measure.screen('history', minimum=0)
    measure.press(by_text('.history-detail-head button', measure.text('Restore all', '全部还原')), 'Restore all')
    window.wait("document.querySelector('.modal-footer button:last-child:not([disabled])')", 'the count of the dialog')
    measure.screen('history-restore', minimum=0)
    measure.press("document.querySelector('.modal-footer button:last-child:not([disabled])')", 'Restore files')
    window.wait("document.querySelector('.history-card.is-restored') && !document.querySelector('.history-loading')"
                " && !document.querySelector('.modal-backdrop')", 'the restored run')
    if not window.driver.execute_script("return Boolean(document.querySelector('.history-detail'));"):
        measure.press("document.querySelector('.history-card-head')", 'the restored card')
    window.wait("document.querySelector('.history-entry small')", 'the entries of the restored run')
    # The toast goes first: it would cover the card.
    window.wait("!document.querySelector('.toast')", 'the toast to go', timeout=30)
    measure.screen('history-restored', minimum=0)

    window.open_page('applications', lang)
    measure.press("document.querySelector('.apps-page .page-header-actions button')", 'Find applications')
    measure.press("document.querySelector('.app-row')", 'the Editor row', timeout=60)
    window.wait("document.querySelector('.plan-item')", 'the removal plan', timeout=120)
    measure.screen('apps-plan', minimum=0)

    for page in ('purge', 'storage', 'system'):
        window.open_page(page, lang)
        window.wait("document.querySelector('.page') && !document.querySelector('.progress-card')", page, timeout=120)
        measure.screen(page, minimum=0)

    window.open_page('settings', lang)
    window.wait("document.querySelector('.settings-footer')", 'the settings')
    measure.screen('settings', minimum=0)
    measure.screen('settings-end', minimum=1,
                   then="document.querySelector('.settings-footer').scrollIntoView({block: 'end'});")
    if not measured(window, 'settings-end', lang, 'settings-footer'):
        raise JourneyFailed('the privacy line at the end of Settings was not measured')
    measure.finish()


JOURNEYS = {
    'screens': (journey_screens, prepare, True),
}

if __name__ == '__main__':
    sys.exit(main(JOURNEYS, SIZE))
