// The texts the stylesheets cut short with an ellipsis, found in a drawn page
// by the rules themselves: each must carry its whole text as its tooltip.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const SOURCES = join(__dirname, '..', 'src');

/** The selectors of the rules that hold `declaration`, over every stylesheet of the interface. */
function selectorsWith(declaration: RegExp): string[] {
  const out: string[] = [];
  const files = readdirSync(SOURCES, { recursive: true, encoding: 'utf8' }).filter((name) => name.endsWith('.css'));
  for (const name of files) {
    const css = readFileSync(join(SOURCES, name), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
    for (const rule of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
      const [, selector = '', body = ''] = rule;
      if (declaration.test(body)) out.push(...selector.split(',').map((part) => part.trim()).filter(Boolean));
    }
  }
  return out;
}

const CUT = selectorsWith(/text-overflow:\s*ellipsis/);
// A later rule that lets the text wrap again: it is never cut.
const WRAPS = selectorsWith(/white-space:\s*normal/);

function matchesAny(element: Element, selectors: string[]): boolean {
  return selectors.some((selector) => {
    try {
      return element.matches(selector);
    } catch {
      return false;
    }
  });
}

/** Whether `title` is the whole of `text`: the same, or what a text shortened in its middle ("…") was cut from. */
function wholeOf(title: string, text: string): boolean {
  if (title.trim() === text) return true;
  return text.includes('…') && text.split('…').every((part) => title.includes(part.trim()));
}

/**
 * The elements under `root` that a stylesheet cuts with an ellipsis and that
 * hold a text without that whole text as their tooltip (theirs, or their
 * holder's within two levels, as the window shows it), as "class: text".
 */
export function untitledCutTexts(root: ParentNode = document): string[] {
  const out: string[] = [];
  root.querySelectorAll('*').forEach((element) => {
    if (!matchesAny(element, CUT) || matchesAny(element, WRAPS)) return;
    const text = element.textContent?.trim() ?? '';
    if (!text) return;
    let titled = false;
    for (let up: Element | null = element, level = 0; up && level < 3; up = up.parentElement, level++) {
      const title = up.getAttribute('title');
      if (title && wholeOf(title, text)) {
        titled = true;
        break;
      }
    }
    if (!titled) out.push(`${element.className || element.tagName.toLowerCase()}: ${text.slice(0, 60)}`);
  });
  return out;
}
