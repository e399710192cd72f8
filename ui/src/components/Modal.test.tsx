import { act, fireEvent, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderIn } from '../../test/render';
import { ConfirmDialog, Modal } from './Modal';
import { ToastProvider } from '../toast/ToastProvider';
import { FOCUS_RING } from './useDialogLayer';

function Page({ confirmInside = false }: { confirmInside?: boolean }) {
  const [open, setOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  return (
    <main>
      <button type="button" onClick={() => setOpen(true)}>
        Open details
      </button>
      <button type="button">Elsewhere</button>
      <Modal
        open={open}
        onClose={() => setOpen(false)}
        title="Details"
        footer={
          <button type="button" onClick={() => setAsking(true)}>
            Remove
          </button>
        }
      >
        <input aria-label="name" />
      </Modal>
      {confirmInside && (
        <ConfirmDialog
          open={asking}
          title="Sure?"
          message="Gone for good"
          confirmLabel="Yes"
          cancelLabel="No"
          onConfirm={() => undefined}
          onClose={() => setAsking(false)}
        />
      )}
    </main>
  );
}

const focused = () => document.activeElement as HTMLElement;
const button = (name: string) => screen.getByRole('button', { name });
const pageRoot = () => document.querySelector('main')?.parentElement as HTMLElement;

/** Opens the dialog from `name` as a keyboard user would, and waits for its first focus. */
function openFrom(name: string) {
  button(name).focus();
  fireEvent.click(button(name));
  act(() => vi.advanceTimersByTime(30));
}

describe('dialog layer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('renders over the whole window: in the body, outside the page, the page inert while open', () => {
    renderIn('en', <Page />);
    openFrom('Open details');
    const backdrop = document.querySelector('.modal-backdrop') as HTMLElement;
    expect(backdrop.parentElement).toBe(document.body);
    expect(pageRoot().contains(backdrop)).toBe(false);
    expect(pageRoot().hasAttribute('inert')).toBe(true);
    expect(backdrop.hasAttribute('inert')).toBe(false);
    expect(screen.getByRole('dialog', { name: 'Details' })).toBeTruthy();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(pageRoot().hasAttribute('inert')).toBe(false);
  });

  it('focuses the first control with a visible ring, keeps Tab inside, and gives the focus back on close', () => {
    renderIn('en', <Page />);
    openFrom('Open details');
    expect(focused()).toBe(button('Close'));
    expect(focused().hasAttribute(FOCUS_RING)).toBe(true);

    fireEvent.keyDown(focused(), { key: 'Tab', shiftKey: true });
    expect(focused()).toBe(button('Remove'));
    expect(button('Close').hasAttribute(FOCUS_RING)).toBe(false);
    fireEvent.keyDown(focused(), { key: 'Tab' });
    expect(focused()).toBe(button('Close'));
    // Focus that escapes anyway (a click on the page's edge) is pulled back in.
    act(() => button('Elsewhere').focus());
    expect(screen.getByRole('dialog').contains(focused())).toBe(true);

    fireEvent.keyDown(document, { key: 'Escape' });
    expect(document.querySelector('.modal-backdrop')).toBeNull();
    expect(focused()).toBe(button('Open details'));
  });

  it('a dialog over a dialog makes the first one inert and gives it back, focus included', () => {
    renderIn('en', <Page confirmInside />);
    openFrom('Open details');
    act(() => button('Remove').focus());
    fireEvent.click(button('Remove'));
    act(() => vi.advanceTimersByTime(30));
    const [details, confirm] = Array.from(document.querySelectorAll('.modal-backdrop'));
    expect(details?.hasAttribute('inert')).toBe(true);
    expect(confirm?.hasAttribute('inert')).toBe(false);
    expect(focused().getAttribute('aria-label')).toBe('Close');
    expect(confirm?.contains(focused())).toBe(true);

    fireEvent.click(button('No'));
    expect(details?.hasAttribute('inert')).toBe(false);
    expect(pageRoot().hasAttribute('inert')).toBe(true);
    expect(focused()).toBe(button('Remove'));
  });

  it('leaves the toast stack live under a dialog', () => {
    renderIn(
      'en',
      <ToastProvider>
        <Page />
      </ToastProvider>,
    );
    openFrom('Open details');
    const stack = document.querySelector('.toast-stack') as HTMLElement;
    expect(stack.parentElement).toBe(document.body);
    expect(stack.hasAttribute('inert')).toBe(false);
    expect(pageRoot().hasAttribute('inert')).toBe(true);
  });
});
