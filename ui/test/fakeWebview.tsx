// The page tests' view of the shared fake native side (fakeNative.ts):
// answers commands from a table of handlers, records every call, delivers
// events and opens no dialog unless told to. Pages are drawn inside the
// toast stack and the language context.
import { configure, render, type RenderResult } from '@testing-library/react';
import type { ReactElement } from 'react';
import { I18nProvider } from '../src/i18n/I18nProvider';
import { ToastProvider } from '../src/toast/ToastProvider';
import { installFakeNative, type Handler } from './fakeNative';

export { deferred } from './fakeNative';

// Other builds share this machine; give answers time to arrive.
configure({ asyncUtilTimeout: 4000 });

export type { Handler };

export interface FakeWebview {
  /** Every invocation in order, with its argument record. */
  calls: { command: string; args: Record<string, unknown> }[];
  /** The argument records of one command, in order. */
  argsOf(command: string): Record<string, unknown>[];
  /** Sends an event to every listener of it. */
  emit(event: string, payload: unknown): void;
  /** Number of listeners currently subscribed to an event. */
  listeners(event: string): number;
  /** Replaces or adds the handler of a command. */
  on(command: string, handler: Handler): void;
}

/**
 * Installs the shared fake native side (fakeNative.ts). A handler's return
 * value is the answer (a promise is awaited); a thrown value becomes the
 * command's failure. Commands without a handler fail with "no handler for
 * {command}".
 */
export function installWebview(handlers: Record<string, Handler> = {}, dialog?: () => unknown): FakeWebview {
  return installFakeNative(handlers, dialog ? { dialog } : {});
}

/** Draws a page the way the interface root does: toasts outside, language inside. */
export function renderPage(page: ReactElement, lang: 'en' | 'zh' | string = 'en'): RenderResult {
  return render(
    <ToastProvider>
      <I18nProvider lang={lang}>{page}</I18nProvider>
    </ToastProvider>,
  );
}
