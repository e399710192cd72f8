// What every dialog does to the window while it is open: the rest of the
// document becomes inert (no clicks, no Tab stops, hidden from assistive
// technology), Tab and Shift+Tab cycle inside the dialog, the first enabled
// control takes a visible focus shortly after opening, and the control that
// opened the dialog gets the focus back when it closes.
import { createFocusTrap, type FocusTrap } from 'focus-trap';
import { useEffect, type RefObject } from 'react';

export const FIRST_FOCUS = 'button:not([disabled]), input:not([disabled]), select:not([disabled])';
export const FIRST_FOCUS_DELAY_MS = 30;

/** Body children marked with this attribute stay live under a dialog (the toast stack). */
export const LIVE_LAYER = 'data-live-layer';
/** Set on the element a dialog focused by itself, so its ring shows even after a mouse click. */
export const FOCUS_RING = 'data-focus-ring';

function hostOf(node: Element): Element {
  let host = node;
  while (host.parentElement && host.parentElement !== document.body) host = host.parentElement;
  return host;
}

/**
 * Makes every other child of the body inert and answers those it changed. A
 * dialog opened over another one makes the first one inert too, and gives it
 * back when it closes; what was inert already stays as it was.
 */
function makeBackgroundInert(host: Element): Element[] {
  const madeInert = Array.from(document.body.children).filter(
    (child) => child !== host && !child.hasAttribute(LIVE_LAYER) && !child.hasAttribute('inert'),
  );
  for (const element of madeInert) element.setAttribute('inert', '');
  return madeInert;
}

/** Marks `element` as focused by the dialog itself until it loses the focus. */
function focusWithRing(element: HTMLElement) {
  element.setAttribute(FOCUS_RING, '');
  element.addEventListener('blur', () => element.removeAttribute(FOCUS_RING), { once: true });
  element.focus();
}

/**
 * While `open`, makes the element of `dialog` the window's only live part.
 * The element must be rendered straight into the document body (a portal),
 * so that nothing else it needs is made inert with the page.
 */
export function useDialogLayer(open: boolean, dialog: RefObject<HTMLElement | null>) {
  useEffect(() => {
    const container = dialog.current;
    if (!open || !container) return;
    const opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    const madeInert = makeBackgroundInert(hostOf(container));

    let trap: FocusTrap | null = null;
    const timer = window.setTimeout(() => {
      const first = container.querySelector<HTMLElement>(FIRST_FOCUS);
      if (first) focusWithRing(first);
      trap = createFocusTrap(container, {
        initialFocus: false,
        fallbackFocus: container,
        escapeDeactivates: false,
        allowOutsideClick: true,
        returnFocusOnDeactivate: false,
        // Tab order is the document's; the page's rows and buttons are never hidden by display tricks.
        tabbableOptions: { displayCheck: 'none' },
      });
      trap.activate();
    }, FIRST_FOCUS_DELAY_MS);

    return () => {
      window.clearTimeout(timer);
      for (const element of madeInert) element.removeAttribute('inert');
      trap?.deactivate();
      if (opener?.isConnected && !opener.closest('[inert]')) opener.focus();
    };
  }, [open, dialog]);
}
