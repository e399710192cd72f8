// Texts cut short with an ellipsis show their whole text as a tooltip. The
// title is set when the pointer comes over a text that is cut at that moment
// (window width, language and data decide that, not the markup), and taken
// away again once the same text fits. A title the markup gives stays as it is.
import { useEffect } from 'react';

/** Marks a title this hook set, so that it never touches one the markup gave. */
export const AUTO_TITLE = 'data-auto-title';
/** How far up from the element under the pointer a cut text is looked for. */
const LEVELS = 4;

/** Gives `element` its whole text as its title while its text is cut short. */
export function titleIfCut(element: HTMLElement) {
  if (element.hasAttribute('title') && !element.hasAttribute(AUTO_TITLE)) return;
  const cut = getComputedStyle(element).textOverflow === 'ellipsis' && element.scrollWidth > element.clientWidth;
  const text = element.textContent?.trim() ?? '';
  if (cut && text) {
    element.setAttribute('title', text);
    element.setAttribute(AUTO_TITLE, '');
  } else if (element.hasAttribute(AUTO_TITLE)) {
    element.removeAttribute('title');
    element.removeAttribute(AUTO_TITLE);
  }
}

export function useOverflowTitles() {
  useEffect(() => {
    const onOver = (event: MouseEvent) => {
      let node = event.target instanceof Element ? event.target : null;
      for (let level = 0; node && level < LEVELS; level++, node = node.parentElement) {
        if (node instanceof HTMLElement) titleIfCut(node);
      }
    };
    document.addEventListener('mouseover', onOver, true);
    return () => document.removeEventListener('mouseover', onOver, true);
  }, []);
}
